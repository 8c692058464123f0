#include "media/vad.h"

#include <cmath>

#include "core/json.h"
#include "core/utf8.h"
#include "media/energy_detector.h"
#include "media/ffmpeg_access.h"
#include "media/pcm_wav.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "shell/app_paths.h"
#include "shell/ffmpeg_tools.h"

namespace qv {
namespace fs = std::filesystem;
namespace {

bool is_existing_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::optional<SidecarSegment> read_silero_segment(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  const Json* start = json_find(element, "startMs");
  const Json* end = json_find(element, "endMs");
  if (start == nullptr || end == nullptr) return std::nullopt;
  auto start_ms = json_u64(*start);
  auto end_ms = json_u64(*end);
  if (!start_ms || !end_ms) return std::nullopt;
  SidecarSegment segment{.start_ms = *start_ms, .end_ms = *end_ms, .confidence = kSileroDefaultConfidence};
  const Json* confidence = json_find(element, "confidence");
  if (confidence != nullptr && !confidence->is_null()) {
    auto value = json_number(*confidence);
    if (!value) return std::nullopt;
    segment.confidence = static_cast<float>(*value);
  }
  return segment;
}

// Any way the Silero path can fail is quiet: the caller falls back to the energy detector.
std::optional<std::vector<SidecarSegment>> run_silero(const fs::path& program, const fs::path& model,
                                                      const std::string& media_path) {
  std::error_code error;
  const fs::path input = fs::absolute(media_path, error);
  if (error) return std::nullopt;
  auto run = platform::run_to_end({.program = program,
                                   .args = {"--input", platform::path_to_text(input), "--model",
                                            platform::path_to_text(model), "--json"}});
  if (!run || !run->status.success()) return std::nullopt;
  return read_silero_output(run->stdout_text);
}

std::optional<std::vector<SidecarSegment>> silero_segments(const std::string& media_path) {
  const fs::path model = silero_model_path();
  if (!is_existing_file(model)) return std::nullopt;
  auto program = find_silero_sidecar();
  if (!program) return std::nullopt;
  return run_silero(*program, model, media_path);
}

}  // namespace

fs::path silero_model_path() { return resolve_app_data_dir() / "vad" / kSileroModelName; }

std::optional<fs::path> find_silero_sidecar() {
  // Taken as it stands (not trimmed); a value naming nothing falls through to the next places.
  if (auto configured = platform::env_var(kSileroVariable); configured && is_existing_file(*configured)) {
    return fs::path(*configured);
  }
  if (fs::path in_runtime = resolve_app_data_dir() / "runtime" / kSileroProgramName; is_existing_file(in_runtime)) {
    return in_runtime;
  }
  if (auto executable = platform::executable_path()) {
    fs::path shipped = executable->parent_path() / "vendor" / "vad" / kSileroProgramName;
    if (is_existing_file(shipped)) return shipped;
  }
  return std::nullopt;
}

std::optional<std::vector<SidecarSegment>> read_silero_output(std::string_view text) {
  auto root = parse_json_strict(text);
  if (!root || !root->is_array()) return std::nullopt;
  std::vector<SidecarSegment> segments;
  segments.reserve(root->size());
  for (const Json& element : *root) {
    auto segment = read_silero_segment(element);
    if (!segment) return std::nullopt;
    segments.push_back(*segment);
  }
  return segments;
}

std::vector<std::string> energy_decode_args(const fs::path& input) {
  // "-flush_packets 0" lets FFmpeg fill the pipe in large blocks; flushing every packet made the
  // decode of a whole video 1.7 times slower.
  return {"-v", "error", "-i", platform::path_to_text(input), "-vn", "-ac", "1", "-ar",
          std::to_string(kDetectorSampleRate), "-f", "f32le", "-flush_packets", "0", "-"};
}

Result<std::vector<SidecarSegment>> detect_speech_energy(const std::string& media_path) {
  if (!is_existing_file(media_path)) return fail("File not found: " + media_path);
  auto ffmpeg = locate_media_ffmpeg();
  if (!ffmpeg) return fail(ffmpeg.error());
  // Absolute, so a file name can never read as an option or a protocol.
  std::error_code error;
  const fs::path input = fs::absolute(media_path, error);

  EnergyDetector detector;
  auto child = platform::ChildProcess::spawn(
      {.program = *ffmpeg,
       .args = energy_decode_args(input),
       .on_stdout_chunk = [&detector](std::string_view bytes) { detector.feed_bytes(bytes); },
       .keep_stderr = true});
  if (!child) {
    return fail("Failed to run ffmpeg (" + platform::path_to_text(*ffmpeg) +
                "): " + start_failure_reason(*ffmpeg, child.error()));
  }
  // wait() joins the reader thread, so the detector is ours alone again afterwards.
  const auto status = child->wait();
  if (!status.success()) {
    return fail(audio_extract_failure(media_path, status, child->take_stderr_bytes()));
  }
  return detector.finish();
}

namespace {

using EnergyDetection = Result<std::vector<SidecarSegment>> (*)(const std::string&);

Result<std::vector<SidecarSegment>> detect_speech_with(const std::string& media_path, EnergyDetection energy_detection) {
  auto found = silero_segments(media_path);
  if (!found || found->empty()) {
    auto energy = energy_detection(media_path);
    if (!energy) return energy;
    found = std::move(*energy);
  }
  return merge_speech_segments(keep_speech(*found));
}

// The job's own extraction is read directly: FFmpeg would only turn its samples into floats, at
// the cost of a process and every sample through a pipe.
Result<std::vector<SidecarSegment>> detect_speech_energy_in_wav(const std::string& wav_path) {
  EnergyDetector detector;
  auto fed = feed_mono_pcm16_wav(wav_path, kDetectorSampleRate,
                                 [&detector](std::span<const float> samples) { detector.feed_samples(samples); });
  // Another form, or a file that cannot be read here: FFmpeg decodes it or says what is wrong.
  if (!fed || !*fed) return detect_speech_energy(wav_path);
  return detector.finish();
}

}  // namespace

Result<std::vector<SidecarSegment>> detect_speech_segments(const std::string& media_path) {
  return detect_speech_with(media_path, detect_speech_energy);
}

Result<std::vector<SidecarSegment>> detect_speech_in_wav(const std::string& wav_path) {
  return detect_speech_with(wav_path, detect_speech_energy_in_wav);
}

}  // namespace qv
