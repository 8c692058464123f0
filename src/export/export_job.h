#pragma once
// The frame both exports run in: one export at a time, a probe for the duration and the source's
// streams, a job folder for the subtitle files, "export-progress" events, and the outcome event at
// the end.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/result.h"
#include "export/burn_in.h"
#include "export/export_progress.h"
#include "export/soft_mux.h"
#include "export/source_probe.h"
#include "shell/ffmpeg_tools.h"

namespace qv {

/// What differs between the two exports.
struct ExportSteps {
  ExportKind kind = ExportKind::BurnIn;
  /// Writes the subtitle files into the job folder.
  std::function<Status(const std::filesystem::path& job_dir)> write_inputs{};
  /// Runs FFmpeg over them and the source, whose probe may still run; answers a line for each
  /// part of the source the output could not take.
  std::function<Result<std::vector<std::string>>(const std::filesystem::path& job_dir, const SourceProbe& source,
                                                 const CancelFlag& cancel, const ExportProgressCallback& on_progress)>
      run{};
};

/// Takes the export slot (refusing a second export at once, without an event), fails at once for
/// a missing video, starts the video's probe (which, like FFmpeg, ends at the cancel), sends the
/// start event, makes the job folder, writes the inputs and runs; a failed probe's error is the
/// job's, whatever the run answered. On every way out after the slot was taken: the slot is emptied,
/// the job folder removed, and the outcome event sent ("cancelled" exactly when the job failed
/// after its cancel flag was set). Answers `output_path` as given, followed by a line for each
/// part of the source left out, or the error text.
Result<std::string> run_export_job(const AppHandle& app, ExportRegistry& registry, const std::string& video_path,
                                   const std::string& output_path, const ExportSteps& steps);

/// The burn-in job: `assContent` goes to `burn.ass` as given.
ExportSteps burn_in_steps(std::string ass_content, BurnInOptions options);
/// The soft-mux job: `primary.srt`, and `secondary.srt` whenever a secondary text is given (also
/// an empty one).
ExportSteps soft_mux_steps(std::string primary_srt, std::optional<std::string> secondary_srt, SoftMuxOptions options);

}  // namespace qv
