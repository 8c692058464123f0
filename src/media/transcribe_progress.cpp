#include "media/transcribe_progress.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

namespace qv {

namespace {

// Before the recogniser runs, the percentage creeps to this value over the first seconds.
constexpr float kPrePassCeiling = 8.0f;
constexpr float kPrePassRampSecs = 12.0f;
// The pass fills the range from 10 % by 88 points; the guess from the media duration stops at
// 95 % of the pass so it never promises an end it cannot see.
constexpr float kPassStartPercent = 10.0f;
constexpr float kPassSpanPercent = 88.0f;
constexpr float kGuessedShareCeiling = 0.95f;

float pass_share(const TranscribeJobState& state, float elapsed) {
  if (state.pass_fraction > 0.02f) return std::min(state.pass_fraction, 1.0f);
  if (state.media_duration_secs > 0) {
    // Roughly three times real time after ten seconds of model loading, never under 30 s.
    const float expected = std::max(3.0f * static_cast<float>(state.media_duration_secs), 30.0f);
    return std::min(kGuessedShareCeiling, std::max(elapsed - 10.0f, 0.0f) / expected);
  }
  return 0.0f;
}

}  // namespace

float progress_percent(const TranscribeJobState& state, double elapsed_secs) {
  const auto elapsed = static_cast<float>(elapsed_secs);
  if (!state.whisper_started) return std::min(elapsed / kPrePassRampSecs * kPrePassCeiling, kPrePassCeiling);
  return std::min(kPassStartPercent + kPassSpanPercent * pass_share(state, elapsed), 99.0f);
}

std::optional<double> eta_secs(const TranscribeJobState& state, float percent, double elapsed_secs) {
  const double done = static_cast<double>(percent) / 100.0;
  if (done < 0.03) return std::nullopt;
  const double by_rate = std::max(elapsed_secs / done - elapsed_secs, 0.0);
  if (done >= 0.12) return by_rate;
  // Early on the rate says little; the media duration is the better guess when known.
  if (state.media_duration_secs > 0) return std::max(state.media_duration_secs * 2.5 + 12.0 - elapsed_secs, 0.0);
  return by_rate;
}

std::string_view pass_label(std::string_view phase) {
  if (phase == "vad") return "Detecting speech";
  if (phase == "extract") return "Extracting audio";
  if (phase == "primary") return "Transcribing";
  if (phase == "sanitize") return "Cleaning cues";
  if (phase == "translate") return "Translating";
  if (phase == "done") return "Done";
  return "Starting";
}

double seconds_since_start(const TranscribeJobState& state, JobClock::time_point now) {
  return std::chrono::duration<double>(now - state.started_at).count();
}

Json transcribe_progress_payload(const TranscribeJobState& state, const std::string& message, double elapsed_secs) {
  const float percent = std::max(progress_percent(state, elapsed_secs), state.shown_percent);
  state.shown_percent = percent;
  Json payload = Json::object();
  payload["phase"] = state.phase;
  payload["message"] = message;
  payload["progressPercent"] = json_f32(percent);
  payload["elapsedSecs"] = elapsed_secs;
  payload["etaSecs"] = json_or_null(eta_secs(state, percent, elapsed_secs));
  payload["backend"] = state.backend;
  payload["gpuUsed"] = state.gpu_used;
  payload["gpuLabel"] = json_or_null(state.gpu_label);
  payload["threads"] = state.threads;
  payload["beamSize"] = state.beam_size;
  payload["speedPreset"] = state.speed_preset;
  payload["twoPass"] = false;
  payload["modelLabel"] = state.model_label;
  payload["passLabel"] = std::string(pass_label(state.phase));
  return payload;
}

void emit_transcribe_progress(const AppHandle& app, const TranscribeJobState& state, const std::string& message) {
  // An exception here would leave the lock poisoned and fail the job over a lost event.
  try {
    app.emit(kTranscribeProgressEvent, transcribe_progress_payload(state, message, seconds_since_start(state)));
  } catch (...) {
  }
}

ProgressHeartbeat::ProgressHeartbeat(std::shared_ptr<SharedJobState> shared, AppHandle app,
                                     std::chrono::milliseconds period)
    : thread_([shared = std::move(shared), app = std::move(app), period](std::stop_token stop) {
        std::mutex sleep_lock;
        std::condition_variable_any wake;
        while (!stop.stop_requested()) {
          {
            auto guard = shared->lock.lock();
            if (!guard.poisoned()) emit_transcribe_progress(app, shared->state, shared->state.message);
          }
          // Sleeps the period, but wakes at once when the job ends.
          std::unique_lock sleeping(sleep_lock);
          wake.wait_for(sleeping, stop, period, [] { return false; });
        }
      }) {}

WhisperProgressCallback on_pass_progress(std::shared_ptr<SharedJobState> shared) {
  return [shared = std::move(shared)](float fraction) {
    auto guard = shared->lock.lock();
    if (!guard.poisoned()) shared->state.pass_fraction = fraction;
  };
}

WhisperProgressCallback on_region_progress(std::shared_ptr<SharedJobState> shared, std::size_t regions) {
  return [shared = std::move(shared), regions](float fraction) {
    auto guard = shared->lock.lock();
    if (guard.poisoned()) return;
    shared->state.pass_fraction = fraction;
    const double scaled = std::floor(static_cast<double>(fraction) * static_cast<double>(regions));
    const std::size_t last = regions == 0 ? 0 : regions - 1;
    // NaN and negative products count as the first region.
    const std::size_t index = scaled > 0 ? std::min(static_cast<std::size_t>(std::min(scaled, 1e18)), last) : 0;
    shared->state.message =
        "Transcribing region " + std::to_string(index + 1) + "/" + std::to_string(regions) + "\u2026";
  };
}

}  // namespace qv
