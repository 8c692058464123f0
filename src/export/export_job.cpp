#include "export/export_job.h"

#include <optional>
#include <system_error>

#include "platform/file_access.h"
#include "shell/app_paths.h"
#include "shell/ffmpeg_tools.h"

namespace qv {
namespace fs = std::filesystem;
namespace {

// The job folder is private to this job and removed at its end, so the file is written as it is,
// without the flush to disk that state files get.
Status write_input(const fs::path& file, const std::string& content, const char* failure) {
  auto created = platform::DownloadFile::create_empty(file);
  if (!created) return fail(failure + created.error());
  if (auto written = created->write_all(content); !written) return fail(failure + written.error());
  return {};
}

Result<std::vector<std::string>> run_in_job_folder(const AppHandle& app, const CancelFlag& cancel,
                                                   const std::string& video_path, const ExportSteps& steps) {
  // A missing video fails before the export starts; anything else the probe finds comes while
  // the job prepares, and the soft mux's FFmpeg may run beside it.
  if (auto media = check_media_file(video_path); !media) return Error{media.error()};
  const SourceProbe source(video_path, cancel, app.registries().probes);
  const auto started = ExportProgressReporter::Clock::now();
  app.emit(kExportProgressEvent, Json(export_start(steps.kind)));

  auto folder = JobFolder::make(steps.kind == ExportKind::BurnIn ? "export" : "export_soft");
  if (!folder) return Error{folder.error()};
  if (auto written = steps.write_inputs(folder->path()); !written) return Error{written.error()};

  // Positions count once the probe has given the duration.
  std::optional<ExportProgressReporter> reporter;
  auto on_progress = [&](double position) {
    if (!reporter) {
      const Result<ProbeResult>* probed = source.ready();
      if (probed == nullptr || !probed->ok()) return;
      reporter.emplace(app, steps.kind, progress_duration_secs((*probed)->duration_secs), started);
    }
    reporter->report(position);
  };
  auto outcome = steps.run(folder->path(), source, cancel, on_progress);
  const Result<ProbeResult>& probed = source.wait();
  if (!probed) return Error{is_cancelled(cancel) ? std::string(kExportCancelled) : probed.error()};
  return outcome;
}

}  // namespace

Result<std::string> run_export_job(const AppHandle& app, ExportRegistry& registry, const std::string& video_path,
                                   const std::string& output_path, const ExportSteps& steps) {
  auto cancel = begin_export(registry.slot);
  if (!cancel) return Error{cancel.error()};

  Result<std::vector<std::string>> outcome = fail("Export failed");
  try {
    outcome = run_in_job_folder(app, *cancel, video_path, steps);
  } catch (const std::exception& error) {
    outcome = fail(std::string("Export failed: ") + error.what());
  }
  clear_job(registry.slot, *cancel);
  app.emit(kExportProgressEvent, Json(export_outcome(outcome.ok(), is_cancelled(*cancel))));
  if (!outcome) return Error{outcome.error()};
  // What was left out of the source follows the path, a line each.
  std::string answer = output_path;
  for (const auto& line : *outcome) answer += "\n" + line;
  return answer;
}

ExportSteps burn_in_steps(std::string ass_content, BurnInOptions options) {
  return ExportSteps{
      .kind = ExportKind::BurnIn,
      .write_inputs = [ass = std::move(ass_content)](const fs::path& job_dir) {
        return write_input(job_dir / "burn.ass", ass, "Could not write temp ASS: ");
      },
      .run = [options = std::move(options)](const fs::path& job_dir, const SourceProbe& source,
                                            const CancelFlag& cancel, const ExportProgressCallback& on_progress)
          -> Result<std::vector<std::string>> {
        // The burn-in's progress needs the duration, its command the streams, and an encode lasts
        // long beside the probe.
        const auto& probed = source.wait();
        if (!probed) return Error{probed.error()};
        BurnInOptions job = options;
        job.source_streams = probed->streams;
        return run_burn_in(job, job_dir / "burn.ass", cancel, on_progress);
      },
  };
}

ExportSteps soft_mux_steps(std::string primary_srt, std::optional<std::string> secondary_srt, SoftMuxOptions options) {
  const bool with_secondary = secondary_srt.has_value();
  return ExportSteps{
      .kind = ExportKind::SoftMux,
      .write_inputs =
          [primary = std::move(primary_srt), secondary = std::move(secondary_srt)](const fs::path& job_dir) {
            if (auto written = write_input(job_dir / "primary.srt", primary, "Could not write primary SRT: "); !written) {
              return written;
            }
            if (!secondary) return Status{};
            return write_input(job_dir / "secondary.srt", *secondary, "Could not write secondary SRT: ");
          },
      .run = [options = std::move(options), with_secondary](const fs::path& job_dir, const SourceProbe& source,
                                                            const CancelFlag& cancel,
                                                            const ExportProgressCallback& on_progress) {
        SoftMuxOptions job = options;
        job.primary_path = job_dir / "primary.srt";
        if (with_secondary) job.secondary_path = job_dir / "secondary.srt";
        return run_soft_mux(job, source, cancel, on_progress);
      },
  };
}

}  // namespace qv
