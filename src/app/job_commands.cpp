/*
 * Runs a transcription inside a cancellable frame and binds the job commands to their names.
 * `transcribe` packs its arguments and hands the job to `run_transcribe_frame`, which takes a
 * cancel flag from the registry's slot and passes it on. `cancel_transcribe` reaches the job
 * through that slot, so both need the same registry.
 */
#include "app/job_commands.h"

#include "app/transcription_steps.h"

namespace qv {

Result<Json> run_transcribe_frame(const AppHandle& app, TranscribeRegistry& registry, const TranscribeArgs& args,
                                  const TranscriptionJob& job) {
  CancelFlag cancel = begin_job(registry.slot);
  std::optional<Result<Json>> outcome;
  try {
    outcome.emplace(job(app, cancel, args));
  } catch (const std::exception& error) {
    return fail(std::string("Transcribe task failed: ") + error.what());
  } catch (...) {
    return fail("Transcribe task failed: unknown failure");
  }
  // The job's own flag is passed along so that the slot can be told apart from one a newer job has
  // taken.
  clear_job(registry.slot, cancel);
  return std::move(*outcome);
}

Result<Json> transcribe(const AppHandle& app, TranscribeRegistry& registry, std::string path,
                        std::string primary_language, std::optional<std::string> secondary_language,
                        std::optional<std::vector<std::string>> input_languages, std::string model_relative_path,
                        std::optional<double> audio_duration_secs, std::optional<std::string> speed_preset,
                        std::optional<bool> precise_timing) {
  // Absent options get their defaults here: no input languages, the "fast" preset and no precise
  // timing. A missing duration stays empty.
  TranscribeArgs args{.path = std::move(path),
                      .primary_language = std::move(primary_language),
                      .secondary_language = std::move(secondary_language),
                      .input_languages = std::move(input_languages).value_or(std::vector<std::string>{}),
                      .model_relative_path = std::move(model_relative_path),
                      .audio_duration_secs = audio_duration_secs,
                      .speed_preset = std::move(speed_preset).value_or("fast"),
                      .precise_timing = precise_timing.value_or(false)};
  const TranscriptionJob job = [](const AppHandle& handle, const CancelFlag& cancel,
                                  const TranscribeArgs& job_args) -> Result<Json> {
    // The job answers a typed record, so success is converted to JSON and an error is wrapped
    // again for the other result type.
    auto result = run_transcription_job(handle, cancel, job_args, app_transcription_steps());
    if (!result) return fail(result.error());
    return Json(*result);
  };
  return run_transcribe_frame(app, registry, args, job);
}

Status cancel_transcribe(TranscribeRegistry& registry) {
  if (!cancel_job(registry.slot)) return fail("No transcription is running.");
  return {};
}

Status cancel_export(ExportRegistry& registry) {
  if (!cancel_or_remember_job(registry.slot)) return fail("No export is running.");
  return {};
}

std::string get_distribution_channel() { return "direct"; }

void add_job_commands(CommandTable& table) {
  // The eight names match, in order, the parameters after `app` and `registry`; keep both lists in
  // step. The handler returns only when the job has ended, hence the blocking pool.
  table.add("transcribe", transcribe,
            {"path", "primaryLanguage", "secondaryLanguage", "inputLanguages", "modelRelativePath",
             "audioDurationSecs", "speedPreset", "preciseTiming"},
            Runs::OnBlockingPool);
  table.add("cancel_transcribe", cancel_transcribe);
  table.add("cancel_export", cancel_export);
  table.add("get_distribution_channel", get_distribution_channel);
}

}  // namespace qv
