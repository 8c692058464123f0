#include "media/speech_lane.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/http.h"
#include "media/audio_tracks.h"
#include "media/ffmpeg_access.h"
#include "media/vad.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "shell/endpoints.h"
#include "shell/ffmpeg_tools.h"

namespace qv {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::seconds kModelDownloadLimit{120};
// The model is a few megabytes; a body far beyond that is not the model and is not held.
constexpr std::uint64_t kMaxModelBytes = 256ull << 20;

bool is_existing_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

Result<std::string> fetch_silero_model() {
  // An unreadable endpoints file stops the download like any other failure to set up the client.
  auto endpoints = load_endpoints();
  if (!endpoints) return fail("HTTP client: " + endpoints.error());
  auto client = HttpClient::create({.time_limit = kModelDownloadLimit, .trust = endpoints->trust});
  if (!client) return fail("HTTP client: " + client.error());
  HttpOutcome outcome = client->fetch({.url = endpoints->vad_model_url}, kMaxModelBytes);
  if (!outcome.response) return fail("Download Silero VAD: " + outcome.error);
  if (!outcome.response->success()) return fail("Silero download failed: " + outcome.response->status_text());
  if (outcome.end != TransferEnd::complete) return fail("Read Silero model: " + outcome.error);
  return std::move(outcome.response->body);
}

}  // namespace

void to_json(Json& out, const VadStatus& status) {
  out = Json::object();
  out["engine"] = status.engine;
  out["modelInstalled"] = status.model_installed;
  out["sidecarAvailable"] = status.sidecar_available;
  out["message"] = status.message;
}

void to_json(Json& out, const SpeechActivity& activity) {
  out = Json::object();
  out["bucketMs"] = activity.bucket_ms;
  Json levels = Json::array();
  for (float level : activity.levels) levels.push_back(json_f32(level));
  out["levels"] = std::move(levels);
  out["firstSpeechMs"] = activity.first_speech_ms ? Json(*activity.first_speech_ms) : Json(nullptr);
}

Result<fs::path> ensure_silero_model() {
  const fs::path model = silero_model_path();
  std::error_code error;
  fs::create_directories(model.parent_path(), error);
  if (error) return fail("Could not create vad dir: " + error.message());
  if (is_existing_file(model)) return model;
  auto body = fetch_silero_model();
  if (!body) return fail(body.error());
  // A temporary file in the same folder, renamed into place when whole.
  if (auto written = platform::write_file_atomic(model, *body); !written) {
    return fail("Write Silero model: " + written.error());
  }
  return model;
}

std::uint64_t duration_ms_from_secs(std::optional<double> seconds) {
  if (!seconds || std::isnan(*seconds) || *seconds <= 0.0) return 0;
  const double ms = std::ceil(*seconds * 1000.0);
  // 2^64 is the first double beyond the range.
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

std::vector<float> speech_levels(const std::vector<SidecarSegment>& segments, std::uint64_t duration_ms,
                                 std::uint32_t bucket_ms) {
  if (duration_ms == 0) return {};
  const float buckets = std::ceil(static_cast<float>(duration_ms) / static_cast<float>(bucket_ms));
  const std::uint64_t count =
      buckets >= static_cast<float>(kMaxSpeechLevels) ? kMaxSpeechLevels
                                                      : std::max<std::uint64_t>(1, static_cast<std::uint64_t>(buckets));
  std::vector<float> levels(count, 0.0f);
  for (const auto& segment : segments) {
    const std::uint64_t first = segment.start_ms / bucket_ms;
    // The bucket the end falls into, rounded up, so an end exactly on a border still raises
    // the bucket after it.
    const std::uint64_t end_bucket = segment.end_ms / bucket_ms + (segment.end_ms % bucket_ms != 0 ? 1 : 0);
    const std::uint64_t last = std::min(end_bucket, count - 1);
    for (std::uint64_t bucket = first; bucket <= last; ++bucket) {
      levels[bucket] = std::max(levels[bucket], segment.confidence);
    }
  }
  return levels;
}

Result<SpeechActivity> build_speech_activity(const std::string& video_path, std::optional<std::uint32_t> bucket_ms,
                                             const SpeechLaneLimits& limits) {
  SpeechActivity activity;
  activity.bucket_ms = bucket_ms ? std::clamp(*bucket_ms, kSmallestBucketMs, kLargestBucketMs) : kDefaultBucketMs;
  auto probe = probe_media_file(video_path, {}, limits.probe);
  std::vector<std::size_t> tracks;
  if (probe) {
    for (const AudioTrack& track : audio_tracks_in_play_order(*probe)) tracks.push_back(track.position);
  }
  auto speech = detect_media_speech(video_path, tracks, {}, limits.decode_quiet);
  // Media without sound, or that FFmpeg cannot read, has no lane; a read that hangs is a fault
  // the user must hear of, not silence.
  if (!speech && speech.error() == decode_stalled_text(limits.decode_quiet)) return Error{speech.error()};
  if (!speech) return activity;
  // A container's duration is at times only an estimate (a raw AAC stream's, from its bit rate):
  // the lane covers the audio as decoded when that lasts longer. A file that tells no duration (a
  // live stream) keeps its empty lane.
  const std::uint64_t probed_ms = duration_ms_from_secs(probe ? probe->duration_secs : std::nullopt);
  const std::uint64_t duration_ms = probed_ms == 0 ? 0 : std::max(probed_ms, speech->decoded_ms.value_or(0));
  activity.levels = speech_levels(speech->segments, duration_ms, activity.bucket_ms);
  activity.first_speech_ms = first_speech_ms(speech->segments);
  return activity;
}

VadStatus get_vad_status() {
  const bool model = is_existing_file(silero_model_path());
  const bool sidecar = find_silero_sidecar().has_value();
  if (model && sidecar) return {"silero", true, true, "Silero ready"};
  if (model) return {"energy", true, false, "Model downloaded — using energy fallback (sidecar not installed)"};
  return {"energy", false, sidecar, "Using energy fallback"};
}

Result<std::string> download_vad_model() {
  auto model = ensure_silero_model();
  if (!model) return fail(model.error());
  return platform::path_to_text(*model);
}

Result<SpeechActivity> generate_speech_activity(const std::string& video_path, std::optional<std::uint32_t> bucket_ms) {
  // The lane works without the model; fetching it here only readies Silero for later requests.
  [[maybe_unused]] auto ignored = ensure_silero_model();
  return build_speech_activity(video_path, bucket_ms);
}

}  // namespace qv
