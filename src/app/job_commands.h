#pragma once
// The commands the dispatcher answers itself: the cancel commands, the distribution channel and
// the frame around a transcription job.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/command_table.h"
#include "media/transcribe_job.h"

namespace qv {

/// The transcription job itself; answers the result record or an error text
/// ("Transcription cancelled." when `cancel` was set).
using TranscriptionJob = std::function<Result<Json>(const AppHandle&, const CancelFlag& cancel, const TranscribeArgs&)>;

/// Begins the job's cancel slot, runs the job, and clears the slot unless a newer job took it.
/// A job that fails by an exception answers "Transcribe task failed: {}" and leaves its flag
/// stored, so a cancel right after it still answers success.
Result<Json> run_transcribe_frame(const AppHandle& app, TranscribeRegistry& registry, const TranscribeArgs& args,
                                  const TranscriptionJob& job);

/// Command: transcribes the media file at `path` on the blocking pool and answers the
/// `TranscribeResult` or the job's error text.
Result<Json> transcribe(const AppHandle& app, TranscribeRegistry& registry, std::string path,
                        std::string primary_language, std::optional<std::string> secondary_language,
                        std::optional<std::vector<std::string>> input_languages, std::string model_relative_path,
                        std::optional<double> audio_duration_secs, std::optional<std::string> speed_preset,
                        std::optional<bool> precise_timing);

Status cancel_transcribe(TranscribeRegistry& registry);
Status cancel_export(ExportRegistry& registry);
std::string get_distribution_channel();

void add_job_commands(CommandTable& table);

}  // namespace qv
