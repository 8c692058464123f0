#pragma once
// The transcription job: one media file in, timed subtitle text out.
//
// The job runs its stages in order on one worker thread: acceleration check, job folder, audio
// extraction, speech detection, one recogniser pass over the whole file or region by region,
// the cut of cues before the first speech, the clean-up of English output, the translation into
// the secondary language, and the result. It reports every phase and, through its heartbeat,
// once a second. Its folder is removed and its heartbeat stopped on every way out.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/registries.h"
#include "core/result.h"
#include "media/audio_tracks.h"
#include "media/speech_segments.h"
#include "media/transcribe_accel.h"
#include "media/transcribe_result.h"
#include "media/whisper_run.h"

namespace qv {

namespace fs = std::filesystem;

/// The arguments of `transcribe`, with the command's defaults applied.
struct TranscribeArgs {
  std::string path;
  std::string primary_language;
  std::optional<std::string> secondary_language;
  std::vector<std::string> input_languages;
  std::string model_relative_path;
  std::optional<double> audio_duration_secs;
  std::string speed_preset = "fast";
  bool precise_timing = false;
};

enum class SpeedPreset { Fast, Balanced, Quality };

/// Trimmed and ASCII lower-cased: "fast" is fast, "quality" and "best" are quality, anything
/// else is balanced.
SpeedPreset parse_speed_preset(std::string_view text);
std::string_view speed_preset_label(SpeedPreset preset);

/// The recogniser options of a preset: threads and beam by preset, DTW alignment and one-word
/// segments when timing must be precise (asked for, the quality preset, or a balanced preset
/// with a model that has an alignment preset).
WhisperOptions transcribe_options(SpeedPreset preset, const TranscribeAccel& accel, bool precise_timing,
                                  std::string_view model_relative_path);

/// The last component of the model text, with "/" and "\" both separating; the whole text when
/// there is none.
std::string model_label(std::string_view model_relative_path);
/// "fast · CPU · 8 threads · beam 1 (no GPU libraries)" and its GPU form.
std::string backend_line(SpeedPreset preset, const TranscribeAccel& accel, const WhisperOptions& options);

/// Exactly "en" in any case; not trimmed.
bool is_english_output(std::string_view primary_language);
/// The secondary language asks for a translation: not empty, not "none", not the primary.
bool needs_translation(std::string_view primary_language, std::string_view secondary_language);

/// Region by region only for precise timing or the quality preset, with 1 to 80 segments, first
/// speech after 500 ms, and speech covering at least 70 % from there to the last segment's end.
bool use_region_mode(bool precise_timing, SpeedPreset preset, const std::vector<SidecarSegment>& segments,
                     std::optional<std::uint64_t> first_speech);

/// "Pass 1 · en · 3 regions · first speech 12.3s", "Pass 1 · en · first speech 12.3s" or
/// "Pass 1 · en".
std::string first_pass_message(std::string_view primary_language, std::optional<std::uint64_t> first_speech,
                               bool region_mode, std::size_t regions);

/// What the steps that repair cues after the pass are given.
struct CueRepairRequest {
  fs::path wav;
  std::string srt_text;
  fs::path model;
  WhisperOptions options;
  fs::path job_dir;
  std::vector<std::string> input_languages;
  CancelFlag cancel;
  WhisperRunServices whisper;
};
/// The repaired SRT text, or the error that ends the job.
using CueRepair = std::function<Result<std::string>(const CueRepairRequest&)>;
/// The cleaned SRT text and what the user must know of what could not be cleaned.
struct CleanedCues {
  std::string srt;
  std::optional<std::string> warning{};
};
/// The cleaned SRT text, or the error that ends the job.
using CueCleanUp = std::function<Result<CleanedCues>(const CueRepairRequest&)>;
/// The SRT text translated from the first language into the second; it reads the cancel flag.
using SrtTranslation = std::function<Result<std::string>(const std::string& srt, const std::string& from,
                                                         const std::string& to, const CancelFlag& cancel)>;

/// The stages the job runs, each replaceable so tests can provoke what the real ones only do by
/// accident. A repair or translation step left empty is a step this build does not have: the job
/// then goes on exactly as when the step does not apply (no phase, text unchanged). The
/// translation and the offline translator of the clean-up belong to the translation subsystem,
/// which the app hands in.
struct TranscriptionSteps {
  std::function<Result<TranscribeAccel>()> prepare_accel;
  std::function<Result<fs::path>(const std::string& prefix)> make_job_dir;
  /// Both end their child at the job's cancel.
  std::function<Result<ExtractedAudio>(const std::string& media, const fs::path& wav, const CancelFlag& cancel)>
      extract_wav;
  std::function<Result<std::vector<SidecarSegment>>(const std::string& media, const CancelFlag& cancel)> detect_speech;
  std::function<Result<fs::path>(std::string_view model)> resolve_model;
  WhisperRunServices whisper;
  CueCleanUp clean_english_cues;
  CueRepair retranscribe_cjk_cues;
  SrtTranslation translate_srt;
  /// The processor build, run when a GPU run fails; none (no locator) runs nothing more.
  WhisperRunServices cpu_whisper{};
};

/// The real stages of the transcription subsystem: the clean-up without an offline translator
/// and no translation into a secondary language.
TranscriptionSteps default_transcription_steps();

/// Runs the whole job on the calling thread. The error texts are those of the failing stage,
/// "Transcription cancelled." and "poisoned lock: another task failed inside". A translation that
/// fails does not throw the transcription away: the result then has no secondary text and its
/// warning (and the final message) says why.
Result<TranscribeResult> run_transcription_job(const AppHandle& app, const CancelFlag& cancel,
                                               const TranscribeArgs& args,
                                               const TranscriptionSteps& steps = default_transcription_steps());

}  // namespace qv
