#pragma once
// "export-progress": the start event, throttled progress while FFmpeg runs, and the outcome.
#include <chrono>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/json.h"

namespace qv {

inline constexpr const char* kExportProgressEvent = "export-progress";

/// The payload of "export-progress". Written with sorted keys; a number that is not finite is
/// written as null.
struct ExportProgress {
  std::string phase{};  // "encoding", "muxing", "done", "cancelled", "error"
  std::string message{};
  double progress_percent = 0;
  double elapsed_secs = 0;
  std::optional<double> eta_secs{};
};
void to_json(Json& out, const ExportProgress& progress);

enum class ExportKind { BurnIn, SoftMux };

/// The length that counts as 100 %: the probed duration when above 0.1 s, else 0.1 s.
double progress_duration_secs(std::optional<double> probed_secs);
/// position / duration as a percentage, held between 0 and 99 while the export runs.
double running_percent(double position_secs, double duration_secs);
/// What is left at the pace so far; none until 0.5 s are written and 1 % is done.
std::optional<double> remaining_secs(double position_secs, double percent, double elapsed_secs);
/// Whole minutes (not limited to 59), a colon and two-digit seconds: 75.9 s gives "1:15".
std::string position_text(double position_secs);

/// The first event of a job: "Encoding video…" or "Muxing soft subtitles…" at 0 %.
ExportProgress export_start(ExportKind kind);
/// The last event of a job.
ExportProgress export_outcome(bool succeeded, bool cancelled);

/// Turns FFmpeg's output positions into events, at most one per 200 ms. Lives on the job's
/// thread only, so it needs no lock.
class ExportProgressReporter {
 public:
  using Clock = std::chrono::steady_clock;

  ExportProgressReporter(AppHandle app, ExportKind kind, double duration_secs, Clock::time_point started);

  /// Sends an event for `position_secs`, unless one went out less than 200 ms before `now`.
  void report(double position_secs, Clock::time_point now = Clock::now());

 private:
  AppHandle app_;
  ExportKind kind_;
  double duration_secs_;
  Clock::time_point started_;
  Clock::time_point last_emit_;
};

}  // namespace qv
