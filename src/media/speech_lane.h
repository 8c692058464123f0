#pragma once
// The voice-activity model (its download and status) and the speech lane: the timeline's strip of
// speech levels, built from the same stretches a transcription uses.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "media/speech_segments.h"
#include "media/vad.h"
#include "shell/ffmpeg_tools.h"

namespace qv {

/// Which detector speech detection tries first, and why.
struct VadStatus {
  std::string engine;  // "silero" or "energy"
  bool model_installed = false;
  bool sidecar_available = false;
  std::string message;
};
void to_json(Json& out, const VadStatus& status);

/// One level per bucket from the start of the media: the largest confidence of the stretches
/// that reach the bucket, else 0.
struct SpeechActivity {
  std::uint32_t bucket_ms = 0;
  std::vector<float> levels;
  std::optional<std::uint64_t> first_speech_ms;
};
void to_json(Json& out, const SpeechActivity& activity);

inline constexpr std::uint32_t kDefaultBucketMs = 50;
inline constexpr std::uint32_t kSmallestBucketMs = 20;
inline constexpr std::uint32_t kLargestBucketMs = 200;
/// The lane holds at most this many levels (more than 27 hours at the default width): a huge or
/// bogus duration from the probe must not allocate without bound. Buckets past it are left out.
inline constexpr std::uint64_t kMaxSpeechLevels = 2'000'000;

/// The model's path, downloading it when no file of that name is there. The download is written
/// under a temporary name and moved into place, so a failure never leaves a file that would count
/// as installed.
Result<std::filesystem::path> ensure_silero_model();

/// The media duration in whole milliseconds, rounded up; 0 for none, negative or NaN, the largest
/// value for anything too large.
std::uint64_t duration_ms_from_secs(std::optional<double> seconds);

/// The levels of `segments` over `duration_ms` in buckets of `bucket_ms` (already in range).
std::vector<float> speech_levels(const std::vector<SidecarSegment>& segments, std::uint64_t duration_ms,
                                 std::uint32_t bucket_ms);

/// How long the lane's children may go without an answer.
struct SpeechLaneLimits {
  std::chrono::milliseconds probe = kProbeTimeLimit;
  std::chrono::milliseconds decode_quiet = kDecodeQuietLimit;
};

/// The lane of the video. Media the detector cannot read gives an empty lane; a decode that
/// stalls (a file that leads FFmpeg into a FIFO, a hung mount) fails with decode_stalled_text.
Result<SpeechActivity> build_speech_activity(const std::string& video_path, std::optional<std::uint32_t> bucket_ms,
                                             const SpeechLaneLimits& limits = {});

// Commands.
VadStatus get_vad_status();
Result<std::string> download_vad_model();
Result<SpeechActivity> generate_speech_activity(const std::string& video_path, std::optional<std::uint32_t> bucket_ms);

}  // namespace qv
