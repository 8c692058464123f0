/*
 * Turns positions in the output into the payloads of the progress event. The reporter drops calls
 * that come too soon, then derives percentage, remaining time and message from the position, the
 * duration and the start time, and emits the result as JSON. The start and outcome payloads are
 * only built here; sending them is up to the caller. The duration should come from
 * progress_duration_secs, which keeps the division in running_percent away from zero.
 */
#include "export/export_progress.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace qv {
namespace {

constexpr double kShortestDurationSecs = 0.1;
constexpr auto kEventSpacing = std::chrono::milliseconds(200);

Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace

void to_json(Json& out, const ExportProgress& progress) {
  const std::map<std::string, Json> fields{
      {"phase", progress.phase},
      {"message", progress.message},
      {"progressPercent", finite_or_null(progress.progress_percent)},
      {"elapsedSecs", finite_or_null(progress.elapsed_secs)},
      {"etaSecs", progress.eta_secs ? finite_or_null(*progress.eta_secs) : Json(nullptr)},
  };
  out = sorted_object(fields);
}

// A missing, zero, negative or NaN duration fails the comparison and becomes the shortest one.
double progress_duration_secs(std::optional<double> probed_secs) {
  if (probed_secs && *probed_secs > kShortestDurationSecs) return *probed_secs;
  return kShortestDurationSecs;
}

// 90 s of 120 s gives 75. The cap at 99 leaves 100 to the outcome of a successful export, even
// when the position runs past the probed duration.
double running_percent(double position_secs, double duration_secs) {
  return std::clamp(position_secs / duration_secs * 100.0, 0.0, 99.0);
}

// 25 % after 30 s means 120 s in all, so 90 s remain. The negated condition also turns NaN into no
// estimate.
std::optional<double> remaining_secs(double position_secs, double percent, double elapsed_secs) {
  if (!(position_secs > 0.5 && percent > 1.0)) return std::nullopt;
  return std::max(elapsed_secs / (percent / 100.0) - elapsed_secs, 0.0);
}

std::string position_text(double position_secs) {
  // Also a NaN position counts as the start.
  const auto whole = position_secs > 0 ? static_cast<unsigned long long>(position_secs) : 0ULL;
  const auto seconds = whole % 60;
  // 3725 s gives "62:05"; the zero is added only for seconds below 10.
  return std::to_string(whole / 60) + ":" + (seconds < 10 ? "0" : "") + std::to_string(seconds);
}

ExportProgress export_start(ExportKind kind) {
  if (kind == ExportKind::BurnIn) return {.phase = "encoding", .message = "Encoding video\u2026"};
  return {.phase = "muxing", .message = "Muxing soft subtitles\u2026"};
}

// Success is tested first: a cancel that arrives when the export has already succeeded still
// reports "done".
ExportProgress export_outcome(bool succeeded, bool cancelled) {
  if (succeeded) return {.phase = "done", .message = "Export complete", .progress_percent = 100};
  if (cancelled) return {.phase = "cancelled", .message = "Export cancelled"};
  return {.phase = "error", .message = "Export failed"};
}

ExportProgressReporter::ExportProgressReporter(AppHandle app, ExportKind kind, double duration_secs,
                                               Clock::time_point started)
    : app_(std::move(app)),
      kind_(kind),
      duration_secs_(duration_secs),
      started_(started),
      // So that the first report always goes out.
      last_emit_(started - std::chrono::seconds(1)) {}

void ExportProgressReporter::report(double position_secs, Clock::time_point now) {
  // Early positions are dropped, not kept for later. With calls at 0, 150 and 210 ms, the first
  // and third go out, since last_emit_ moves only when an event is sent.
  if (now - last_emit_ < kEventSpacing) return;
  last_emit_ = now;
  const double elapsed = std::chrono::duration<double>(now - started_).count();
  const double percent = running_percent(position_secs, duration_secs_);
  const bool burning = kind_ == ExportKind::BurnIn;
  const ExportProgress progress{
      .phase = burning ? "encoding" : "muxing",
      .message = std::string(burning ? "Encoding\u2026 " : "Muxing\u2026 ") + position_text(position_secs),
      .progress_percent = percent,
      .elapsed_secs = elapsed,
      .eta_secs = remaining_secs(position_secs, percent, elapsed),
  };
  app_.emit(kExportProgressEvent, Json(progress));
}

}  // namespace qv
