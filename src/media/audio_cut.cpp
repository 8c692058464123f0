/*
 * Checks a request to cut a stretch from a WAV, then has an FFmpeg process write it. The source
 * and the length are tested before anything is created or started, and a start and a length in
 * seconds go on the command line. Each failure comes back as a message.
 */
#include "media/audio_cut.h"

#include "core/utf8.h"
#include "media/ffmpeg_access.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace qv {
namespace fs = std::filesystem;
namespace {

// A name with bytes that are not UTF-8 changes in the conversion, so it fails the comparison.
bool is_valid_text(const fs::path& path) { return platform::lossy_utf8(path.native()) == path.native(); }

}  // namespace

std::string seconds_text(std::uint64_t ms) {
  // The remainder is padded on the left, or 1005 ms would read as 1.5 instead of 1.005.
  std::string fraction = std::to_string(ms % 1000);
  fraction.insert(0, 3 - fraction.size(), '0');
  return std::to_string(ms / 1000) + "." + fraction;
}

Status cut_audio_segment(const fs::path& wav, std::uint64_t start_ms, std::uint64_t end_ms, const fs::path& out) {
  std::error_code error;
  if (!fs::is_regular_file(wav, error)) return fail("WAV not found: " + platform::path_to_text(wav));
  // An end at or before the start gives 0 instead of wrapping round, so the length test refuses
  // it.
  const std::uint64_t length_ms = end_ms > start_ms ? end_ms - start_ms : 0;
  if (length_ms < kShortestCutMs) return fail("Audio segment too short to re-translate.");
  if (out.has_parent_path()) {
    fs::create_directories(out.parent_path(), error);
    if (error) return fail("Could not create output dir: " + error.message());
  }
  auto ffmpeg = locate_media_ffmpeg();
  if (!ffmpeg) return fail(ffmpeg.error());
  if (!is_valid_text(wav)) return fail("Invalid WAV path");
  if (!is_valid_text(out)) return fail("Invalid segment output path");
  // Absolute, so neither name can read as an option or a protocol.
  const fs::path input = fs::absolute(wav, error);
  const fs::path output = fs::absolute(out, error);

  // -ss before -i seeks in the input, and -t takes a length, not an end: 1000 to 2500 ms becomes
  // 1.000 and 1.500.
  auto run = platform::run_to_end({.program = *ffmpeg,
                                   .args = {"-y", "-ss", seconds_text(start_ms), "-i", input.string(), "-t",
                                            seconds_text(length_ms), "-acodec", "pcm_s16le", "-ar", "16000", "-ac",
                                            "1", output.string()}});
  if (!run) {
    return fail("Failed to run ffmpeg (" + platform::path_to_text(*ffmpeg) +
                "): " + start_failure_reason(*ffmpeg, run.error()));
  }
  if (!run->status.success()) return fail("ffmpeg segment extract failed: " + log_tail(run->stderr_text));
  return {};
}

}  // namespace qv
