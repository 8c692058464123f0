#pragma once
// How a running transcription tells the page where it stands: the state the job shares with its
// heartbeat and the recogniser's progress callbacks, the "transcribe-progress" payload built from
// it, and the rules that turn elapsed time and pass progress into a percentage and an estimate.
//
// Events go out at every phase change (sent by the job) and once a second (sent by the
// heartbeat). The callbacks only store what they are told, so a recogniser that reports often
// does not flood the page.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/app_handle.h"
#include "core/json.h"
#include "core/poisonable_mutex.h"
#include "media/whisper_run.h"

namespace qv {

using JobClock = std::chrono::steady_clock;

inline constexpr const char* kTranscribeProgressEvent = "transcribe-progress";

/// The running transcription as the page sees it. The placeholders below are replaced by the
/// job before the first event goes out.
struct TranscribeJobState {
  std::string phase = "start";  // start, extract, vad, primary, sanitize, translate, done
  std::string backend = "CPU";
  std::string speed_preset = "fast";
  std::string model_label;
  std::string message = "Starting\u2026";
  std::optional<std::string> gpu_label;
  std::uint32_t threads = 4;
  std::uint32_t beam_size = 1;
  bool gpu_used = false;
  JobClock::time_point started_at = JobClock::now();
  double media_duration_secs = 0;  // 0 when the page sent no duration
  bool whisper_started = false;    // the recogniser pass has begun
  float pass_fraction = 0;         // share of the recogniser pass done, as last reported
  // The highest percentage sent so far: a guess overtaken by a lower reported share (region
  // mode reports per region) must not make the bar go back. Only events change it.
  mutable float shown_percent = 0;
};

/// The state behind the job-state lock. Every event is built and sent while the lock is held,
/// so each payload is one consistent snapshot; nothing slow ever runs under it.
struct SharedJobState {
  explicit SharedJobState(double media_duration_secs) { state.media_duration_secs = media_duration_secs; }
  PoisonableMutex lock;
  TranscribeJobState state;
};

/// The percentage, 0 to 99: up to 8 over the first 12 s before the recogniser pass, then
/// 10 + 88 × the pass's share (reported, else guessed from the media duration).
float progress_percent(const TranscribeJobState& state, double elapsed_secs);
/// The remaining seconds; none below 3 %.
std::optional<double> eta_secs(const TranscribeJobState& state, float percent, double elapsed_secs);
/// "Extracting audio", "Transcribing", ... by phase; "Starting" for any other.
std::string_view pass_label(std::string_view phase);

double seconds_since_start(const TranscribeJobState& state, JobClock::time_point now = JobClock::now());

/// The "transcribe-progress" payload, keys in the order the page reads them.
Json transcribe_progress_payload(const TranscribeJobState& state, const std::string& message, double elapsed_secs);
/// Sends one event built from the state. The caller holds the job-state lock. Sending never
/// fails the job.
void emit_transcribe_progress(const AppHandle& app, const TranscribeJobState& state, const std::string& message);

/// Sends the state once at start and then once per period, until it is destroyed. The
/// destructor stops and joins the thread, so no event of a job follows the job's end by more
/// than the one that may be in flight.
class ProgressHeartbeat {
 public:
  ProgressHeartbeat(std::shared_ptr<SharedJobState> shared, AppHandle app,
                    std::chrono::milliseconds period = std::chrono::seconds(1));
  ProgressHeartbeat(const ProgressHeartbeat&) = delete;
  ProgressHeartbeat& operator=(const ProgressHeartbeat&) = delete;
  ~ProgressHeartbeat() = default;  // the jthread requests stop and joins

 private:
  std::jthread thread_;
};

/// The whole-file pass's callback: stores the fraction; sends nothing.
WhisperProgressCallback on_pass_progress(std::shared_ptr<SharedJobState> shared);
/// Region mode's callback over `regions` regions: stores the fraction and names the region
/// about to run ("Transcribing region 2/5…"); sends nothing.
WhisperProgressCallback on_region_progress(std::shared_ptr<SharedJobState> shared, std::size_t regions);

}  // namespace qv
