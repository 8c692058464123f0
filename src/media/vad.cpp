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
#include "shell/child_watch.h"

namespace qv {
namespace fs = std::filesystem;
namespace {

constexpr const char* kDetectionCancelled = "Speech detection cancelled.";
// The Silero program answers only at its end; it runs far faster than real time, so even hours of
// media take a few minutes at most.
constexpr std::chrono::milliseconds kSileroTimeLimit{10 * 60'000};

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
                                                      const std::string& media_path, const CancelFlag& cancel) {
  std::error_code error;
  const fs::path input = fs::absolute(media_path, error);
  if (error) return std::nullopt;
  auto child = platform::ChildProcess::spawn({.program = program,
                                              .args = {"--input", platform::path_to_text(input), "--model",
                                                       platform::path_to_text(model), "--json"},
                                              .keep_stdout = true});
  if (!child) return std::nullopt;
  const WatchedEnd ended = watch_child(*child, cancel, kSileroTimeLimit);
  if (ended.end != ChildEnd::Exited || !ended.status.success()) return std::nullopt;
  return read_silero_output(platform::lossy_utf8(child->take_stdout_bytes()));
}

std::optional<std::vector<SidecarSegment>> silero_segments(const std::string& media_path, const CancelFlag& cancel) {
  const fs::path model = silero_model_path();
  if (!is_existing_file(model)) return std::nullopt;
  auto program = find_silero_sidecar();
  if (!program) return std::nullopt;
  return run_silero(*program, model, media_path, cancel);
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

std::vector<std::string> energy_decode_args(const fs::path& input, std::optional<std::size_t> audio_track) {
  std::vector<std::string> args = {"-v", "error", "-i", platform::path_to_text(input)};
  if (audio_track) args.insert(args.end(), {"-map", audio_track_map(*audio_track)});
  // "-flush_packets 0" lets FFmpeg fill the pipe in large blocks; flushing every packet made the
  // decode of a whole video 1.7 times slower.
  args.insert(args.end(), {"-vn", "-af", kAudioOnFileTimeLine, "-ac", "1", "-ar", std::to_string(kDetectorSampleRate),
                           "-f", "f32le", "-flush_packets", "0", "-"});
  return args;
}

std::string decode_stalled_text(std::chrono::milliseconds quiet_limit) {
  return "ffmpeg audio extract failed: " + quiet_limit_text("ffmpeg", quiet_limit);
}

namespace {

/// The energy detector's stretches over one decode, with how many samples it gave and whether
/// any of them sounded.
struct EnergyDecode {
  std::vector<SidecarSegment> segments;
  std::uint64_t samples = 0;
  bool heard_sound = false;
};

Result<EnergyDecode> decode_energy(const std::string& media_path, std::optional<std::size_t> audio_track,
                                   const CancelFlag& cancel, std::chrono::milliseconds quiet_limit) {
  if (auto media = check_media_file(media_path); !media) return Error{media.error()};
  auto ffmpeg = locate_media_ffmpeg();
  if (!ffmpeg) return fail(ffmpeg.error());
  // Absolute, so a file name can never read as an option or a protocol.
  std::error_code error;
  const fs::path input = fs::absolute(media_path, error);

  EnergyDetector detector;
  ChildActivity activity;
  auto log = std::make_shared<LogTail>();
  auto child = platform::ChildProcess::spawn(
      {.program = *ffmpeg,
       .args = energy_decode_args(input, audio_track),
       .on_stderr_line = [log](std::string_view line) { log->append_line(line); },
       .on_stdout_chunk =
           [&detector, &activity](std::string_view bytes) {
             activity.touch();
             detector.feed_bytes(bytes);
           }});
  if (!child) {
    return fail("Failed to run ffmpeg (" + platform::path_to_text(*ffmpeg) +
                "): " + start_failure_reason(*ffmpeg, child.error()));
  }
  // The watch ends with wait(), which joins the reader thread, so the detector is ours alone again
  // afterwards.
  const WatchedEnd ended = watch_child(*child, cancel, quiet_limit, &activity);
  if (ended.end == ChildEnd::Cancelled) return fail(kDetectionCancelled);
  if (ended.end == ChildEnd::TimedOut) return fail(decode_stalled_text(quiet_limit));
  if (!ended.status.success()) return fail(audio_extract_failure(media_path, ended.status, log->text()));
  EnergyDecode decoded{.segments = detector.finish()};
  decoded.samples = detector.sample_count();
  decoded.heard_sound = detector.heard_sound();
  return decoded;
}

}  // namespace

Result<std::vector<SidecarSegment>> detect_speech_energy(const std::string& media_path, const CancelFlag& cancel) {
  auto decoded = decode_energy(media_path, std::nullopt, cancel, kDecodeQuietLimit);
  if (!decoded) return fail(decoded.error());
  return std::move(decoded->segments);
}

namespace {

using EnergyDetection = Result<std::vector<SidecarSegment>> (*)(const std::string&, const CancelFlag&);

Result<std::vector<SidecarSegment>> detect_speech_with(const std::string& media_path, const CancelFlag& cancel,
                                                       EnergyDetection energy_detection) {
  auto found = silero_segments(media_path, cancel);
  if (is_cancelled(cancel)) return fail(kDetectionCancelled);
  if (!found || found->empty()) {
    auto energy = energy_detection(media_path, cancel);
    if (!energy) return energy;
    found = std::move(*energy);
  }
  return merge_speech_segments(keep_speech(*found));
}

// The job's own extraction is read directly: FFmpeg would only turn its samples into floats, at
// the cost of a process and every sample through a pipe.
Result<std::vector<SidecarSegment>> detect_speech_energy_in_wav(const std::string& wav_path,
                                                                const CancelFlag& cancel) {
  EnergyDetector detector;
  auto fed = feed_mono_pcm16_wav(wav_path, kDetectorSampleRate,
                                 [&detector](std::span<const float> samples) { detector.feed_samples(samples); });
  // Another form, or a file that cannot be read here: FFmpeg decodes it or says what is wrong.
  if (!fed || !*fed) return detect_speech_energy(wav_path, cancel);
  return detector.finish();
}

}  // namespace

Result<std::vector<SidecarSegment>> detect_speech_segments(const std::string& media_path, const CancelFlag& cancel) {
  return detect_speech_with(media_path, cancel, detect_speech_energy);
}

Result<std::vector<SidecarSegment>> detect_speech_in_wav(const std::string& wav_path, const CancelFlag& cancel) {
  return detect_speech_with(wav_path, cancel, detect_speech_energy_in_wav);
}

Result<MediaSpeech> detect_media_speech(const std::string& media_path, const std::vector<std::size_t>& tracks,
                                        const CancelFlag& cancel, std::chrono::milliseconds quiet_limit) {
  auto found = silero_segments(media_path, cancel);
  if (is_cancelled(cancel)) return fail(kDetectionCancelled);
  if (found && !found->empty()) return MediaSpeech{.segments = merge_speech_segments(keep_speech(*found))};

  std::vector<std::optional<std::size_t>> candidates(tracks.begin(), tracks.end());
  if (candidates.empty()) candidates.emplace_back();
  std::optional<EnergyDecode> heard;
  for (const std::optional<std::size_t>& track : candidates) {
    auto decoded = decode_energy(media_path, track, cancel, quiet_limit);
    if (!decoded) {
      // Only the track a player plays must decode; another one is only a candidate.
      if (!heard) return fail(decoded.error());
      if (is_cancelled(cancel)) return fail(decoded.error());
      continue;
    }
    const bool sounds = decoded->heard_sound;
    if (!heard || sounds) heard = std::move(*decoded);
    if (sounds) break;
  }
  return MediaSpeech{.segments = merge_speech_segments(keep_speech(heard->segments)),
                     .decoded_ms = heard->samples * 1000 / kDetectorSampleRate};
}

}  // namespace qv
