#include "app/job_commands.h"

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
  clear_job(registry.slot, cancel);
  return std::move(*outcome);
}

Status cancel_transcribe(TranscribeRegistry& registry) {
  if (!cancel_job(registry.slot)) return fail("No transcription is running.");
  return {};
}

Status cancel_export(ExportRegistry& registry) {
  if (!cancel_job(registry.slot)) return fail("No export is running.");
  return {};
}

std::string get_distribution_channel() { return "direct"; }

void add_job_commands(CommandTable& table) {
  table.add("cancel_transcribe", cancel_transcribe);
  table.add("cancel_export", cancel_export);
  table.add("get_distribution_channel", get_distribution_channel);
}

}  // namespace qv
