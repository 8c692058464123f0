#include "media/transcribe_job.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <system_error>
#include <utility>

#include "core/text.h"
#include "core/utf8.h"
#include "media/cjk_cleanup.h"
#include "media/model_delete.h"
#include "media/energy_detector.h"
#include "media/model_resolution.h"
#include "media/pcm_wav.h"
#include "media/region_mode.h"
#include "media/run_options.h"
#include "media/srt.h"
#include "media/transcribe_progress.h"
#include "media/vad.h"
#include "media/whisper_discovery.h"
#include "platform/paths.h"
#include "shell/app_paths.h"
#include "shell/ffmpeg_tools.h"

namespace qv {

namespace {

constexpr const char* kPoisonedLock = kPoisonedLockText;
constexpr const char* kCancelled = "Transcription cancelled.";
constexpr std::size_t kMostRegions = 80;
constexpr std::uint64_t kEarliestRegionSpeechMs = 500;
constexpr float kLeastRegionCoverage = 0.7f;
// Cues that end this long (or longer) before the first speech are words the recogniser heard in the
// silence before anybody spoke.
constexpr std::uint64_t kEarlyCueMarginMs = 200;

std::uint32_t saturating_decrement(std::uint32_t value) { return value == 0 ? 0 : value - 1; }

/// Changes the state and sends the event that shows the change, under one hold of the lock.
template <class Change>
Status update(SharedJobState& shared, const AppHandle& app, Change&& change) {
  auto guard = shared.lock.lock();
  if (guard.poisoned()) return fail(kPoisonedLock);
  change(shared.state);
  emit_transcribe_progress(app, shared.state, shared.state.message);
  return {};
}

Status enter_phase(SharedJobState& shared, const AppHandle& app, const char* phase, std::string message) {
  return update(shared, app, [&](TranscribeJobState& state) {
    state.phase = phase;
    state.message = std::move(message);
  });
}

std::vector<SidecarSegment> detect_or_nothing(const TranscriptionSteps& steps, const std::string& media,
                                              const CancelFlag& cancel) {
  // Without speech detection the job still runs: one pass over the whole file.
  auto segments = steps.detect_speech(media, cancel);
  return segments ? std::move(*segments) : std::vector<SidecarSegment>{};
}

/// Whether the audio under a cue holds any sound the speech detector would follow, measured once
/// and only when a cue needs it.
class SoundUnderCues {
 public:
  explicit SoundUnderCues(fs::path wav) : wav_(std::move(wav)) {}

  bool operator()(const SrtCue& cue) {
    if (!loudness_) loudness_ = measure();
    // Audio that cannot be measured is no proof of silence.
    return !*loudness_ || (*loudness_)->sounds_between(cue.start_ms, cue.end_ms);
  }

 private:
  std::optional<FrameLoudness> measure() const {
    EnergyDetector detector;
    auto fed = feed_mono_pcm16_wav(wav_, kDetectorSampleRate,
                                   [&detector](std::span<const float> samples) { detector.feed_samples(samples); });
    if (!fed || !*fed) return std::nullopt;
    return detector.finish_loudness();
  }

  fs::path wav_;
  std::optional<std::optional<FrameLoudness>> loudness_;
};

// A cue before the first speech goes only when the audio under it is quiet: the words the
// recogniser heard in the silence before anybody spoke. Detection may find speech late (under a
// bed of music), and a cue over sound is never thrown away on its word.
std::string without_early_cues(std::string srt, std::optional<std::uint64_t> first_speech, bool english_output,
                               const fs::path& wav) {
  SoundUnderCues sounds(wav);
  const auto keep_early = [&sounds](const SrtCue& cue) { return sounds(cue); };
  if (first_speech) {
    const std::uint64_t limit = *first_speech >= kEarlyCueMarginMs ? *first_speech - kEarlyCueMarginMs : 0;
    return drop_cues_before(srt, limit, keep_early);
  }
  // English output is read and written again even without a first speech, which drops cues that
  // end at 0 ms and renumbers the rest.
  if (english_output) return drop_cues_before(srt, 0, keep_early);
  return srt;
}

/// Fills in what the events show of this run before the first one goes out.
Status fill_in_run_facts(SharedJobState& shared, const TranscribeAccel& accel, SpeedPreset preset,
                         const WhisperOptions& options, const TranscribeArgs& args, const std::string& message) {
  auto guard = shared.lock.lock();
  if (guard.poisoned()) return fail(kPoisonedLock);
  TranscribeJobState& state = shared.state;
  state.backend = accel.backend;
  state.gpu_used = accel.gpu_available;
  state.gpu_label = accel.gpu_label;
  state.threads = options.threads;
  state.beam_size = options.beam_size;
  state.speed_preset = std::string(speed_preset_label(preset));
  state.model_label = model_label(args.model_relative_path);
  state.message = message;
  return {};
}

/// What the recogniser itself said it ran on: a run that found no GPU, or the processor build
/// after a failed GPU run, is the CPU, whatever detection expected.
Status record_backend_used(SharedJobState& shared, const AppHandle& app, const std::optional<std::string>& gpu_device) {
  return update(shared, app, [&](TranscribeJobState& state) {
    state.gpu_used = gpu_device.has_value();
    state.backend = gpu_device ? backend_of_device(*gpu_device) : "CPU";
  });
}

// The recogniser's failure text ends with its own last words, which name the cause.
std::string last_line(std::string_view text) {
  text = trim_ascii(text);
  const std::size_t start = text.rfind('\n');
  return std::string(trim_ascii(start == std::string_view::npos ? text : text.substr(start + 1)));
}

Status begin_pass(SharedJobState& shared, const AppHandle& app, std::string message) {
  return update(shared, app, [&](TranscribeJobState& state) {
    state.whisper_started = true;
    state.phase = "primary";
    state.message = std::move(message);
  });
}

struct PassRequest {
  fs::path wav;
  fs::path job_dir;
  const std::vector<SidecarSegment>& segments;
  bool region_mode = false;
  std::optional<std::string> language;
  fs::path model;
  CancelFlag cancel;
  WhisperOptions options;
};

/// The recogniser pass: region by region, or over the whole file under the base name
/// "transcript"; either reports its progress into the job state.
Result<WhisperRunResult> recognise(const TranscriptionSteps& steps, const std::shared_ptr<SharedJobState>& shared,
                                   const PassRequest& pass) {
  if (pass.region_mode) {
    return transcribe_regions(pass.wav, pass.job_dir, pass.segments, pass.language, pass.model, pass.cancel,
                              on_region_progress(shared, pass.segments.size()), pass.options, steps.whisper);
  }
  return run_whisper_with_retry({.wav = pass.wav,
                                 .output_dir = pass.job_dir,
                                 .language = pass.language,
                                 .base = "transcript",
                                 .model = pass.model,
                                 .cancel = pass.cancel,
                                 .on_progress = on_pass_progress(shared),
                                 .options = pass.options},
                                steps.whisper);
}

/// English output is cleaned of cues in Chinese, Japanese or Korean; output the recogniser
/// translated into English has such cues transcribed again. Only the clean-up is a phase.
Result<CleanedCues> repair_cues(const TranscriptionSteps& steps, SharedJobState& shared, const AppHandle& app,
                                bool english_output, bool translated_into_english, CueRepairRequest request) {
  if (english_output) {
    if (!steps.clean_english_cues) return CleanedCues{.srt = std::move(request.srt_text)};
    if (auto sent = enter_phase(shared, app, "sanitize", "Cleaning English cues\u2026"); !sent) {
      return fail(sent.error());
    }
    return steps.clean_english_cues(request);
  }
  if (translated_into_english && steps.retranscribe_cjk_cues) {
    auto repaired = steps.retranscribe_cjk_cues(request);
    if (!repaired) return fail(repaired.error());
    return CleanedCues{.srt = std::move(*repaired)};
  }
  return CleanedCues{.srt = std::move(request.srt_text)};
}

/// The secondary language's SRT text, or why there is none.
struct SecondaryText {
  std::optional<std::string> srt{};
  std::optional<std::string> failure{};
};

/// The secondary language's SRT text, or none when no translation applies. Only a failed lock or
/// a cancel ends the job; a translation that fails leaves the primary text standing.
Result<SecondaryText> translate_cues(const TranscriptionSteps& steps, SharedJobState& shared, const AppHandle& app,
                                     const TranscribeArgs& args, const std::string& srt, const CancelFlag& cancel) {
  const std::optional<std::string>& secondary = args.secondary_language;
  if (!secondary || !needs_translation(args.primary_language, *secondary) || !steps.translate_srt) {
    return SecondaryText{};
  }
  if (auto sent = update(shared, app,
                         [&](TranscribeJobState& state) {
                           state.pass_fraction = 1.0f;
                           state.phase = "translate";
                           state.message = "Translating cues to " + *secondary + "\u2026";
                         });
      !sent) {
    return fail(sent.error());
  }
  auto translated = steps.translate_srt(srt, args.primary_language, *secondary, cancel);
  if (translated) return SecondaryText{.srt = std::move(*translated)};
  if (is_cancelled(cancel)) return fail(kCancelled);
  return SecondaryText{.failure = "No " + *secondary + " subtitles: " + translated.error()};
}

/// The notes present, joined with blanks into one text; none when there is none.
std::optional<std::string> joined_notes(std::initializer_list<const std::optional<std::string>*> notes) {
  std::optional<std::string> joined;
  for (const std::optional<std::string>* note : notes) {
    if (!*note) continue;
    joined = joined ? *joined + " " + **note : **note;
  }
  return joined;
}

}  // namespace

SpeedPreset parse_speed_preset(std::string_view text) {
  const std::string word = ascii_lower(trim_ascii(text));
  if (word == "fast") return SpeedPreset::Fast;
  if (word == "quality" || word == "best") return SpeedPreset::Quality;
  return SpeedPreset::Balanced;
}

std::string_view speed_preset_label(SpeedPreset preset) {
  switch (preset) {
    case SpeedPreset::Fast: return "fast";
    case SpeedPreset::Balanced: return "balanced";
    case SpeedPreset::Quality: return "quality";
  }
  return "balanced";
}

WhisperOptions transcribe_options(SpeedPreset preset, const TranscribeAccel& accel, bool precise_timing,
                                  std::string_view model_relative_path) {
  WhisperOptions options;
  switch (preset) {
    case SpeedPreset::Fast:
      options.threads = std::max<std::uint32_t>(accel.cpu_threads, 2);
      options.beam_size = 1;
      options.best_of = 1;
      break;
    case SpeedPreset::Balanced:
      // One processor is left for the window and the job's own threads.
      options.threads = std::max<std::uint32_t>(saturating_decrement(accel.cpu_threads), 4);
      options.beam_size = 3;
      options.best_of = 3;
      break;
    case SpeedPreset::Quality:
      options.threads = std::max<std::uint32_t>(saturating_decrement(accel.cpu_threads), 4);
      options.beam_size = 5;
      options.best_of = 5;
      break;
  }
  // The presets' floors are wishes: more threads than free processors make the recogniser crawl.
  const std::uint32_t free_cpus = std::max<std::uint32_t>(std::min(accel.cpu_threads, accel.free_cpus.value_or(accel.cpu_threads)), 1);
  options.threads = std::min(options.threads, free_cpus);
  const auto dtw_preset = dtw_preset_for_model(fs::path(model_label(model_relative_path)));
  // Balanced keeps its one-word cues with every model; DTW timing comes on top where the model
  // has a preset for it.
  const bool precise = precise_timing || preset != SpeedPreset::Fast;
  options.dtw_preset = precise ? dtw_preset : std::nullopt;
  options.max_len = precise ? 1 : 0;
  options.use_gpu = accel.gpu_available;
  // The recogniser turns DTW off, silently, when flash attention is on.
  options.flash_attn = !options.dtw_preset.has_value();
  options.split_on_word = true;
  options.translate = false;
  return options;
}

std::string model_label(std::string_view model_relative_path) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= model_relative_path.size()) {
    const std::size_t end = model_relative_path.find_first_of("/\\", start);
    const std::string_view part = model_relative_path.substr(start, end == std::string_view::npos ? end : end - start);
    if (!part.empty() && part != ".") last = part;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // "..", a lone drive ("C:") and invalid UTF-8 name no file.
  const bool names_a_file = !last.empty() && last != ".." &&
                            !(last.size() == 2 && last[1] == ':' && last.data() == model_relative_path.data()) &&
                            is_valid_utf8(last);
  return std::string(names_a_file ? last : model_relative_path);
}

std::string backend_line(SpeedPreset preset, const TranscribeAccel& accel, const WhisperOptions& options) {
  const std::string label(speed_preset_label(preset));
  const std::string threads = std::to_string(options.threads) + " threads";
  const std::string beam = "beam " + std::to_string(options.beam_size);
  if (accel.gpu_available) return label + " \u00b7 GPU (" + accel.backend + ") \u00b7 " + threads + " \u00b7 " + beam;
  return label + " \u00b7 CPU \u00b7 " + threads + " \u00b7 " + beam + " (no GPU libraries)";
}

bool is_english_output(std::string_view primary_language) {
  return equals_ignoring_ascii_case(primary_language, "en");
}

bool needs_translation(std::string_view primary_language, std::string_view secondary_language) {
  return !secondary_language.empty() && !equals_ignoring_ascii_case(secondary_language, "none") &&
         !equals_ignoring_ascii_case(secondary_language, primary_language);
}

bool use_region_mode(bool precise_timing, SpeedPreset preset, const std::vector<SidecarSegment>& segments,
                     std::optional<std::uint64_t> first_speech) {
  if (!precise_timing && preset != SpeedPreset::Quality) return false;
  if (segments.empty() || segments.size() > kMostRegions) return false;
  if (!first_speech || *first_speech <= kEarliestRegionSpeechMs) return false;
  // Sparse speech is better served by one pass: region cuts would lose the context between.
  return speech_coverage(segments, *first_speech, segments.back().end_ms) >= kLeastRegionCoverage;
}

std::string first_pass_message(std::string_view primary_language, std::optional<std::uint64_t> first_speech,
                               bool region_mode, std::size_t regions) {
  std::string message = "Pass 1 \u00b7 " + std::string(primary_language);
  if (!first_speech) return message;
  if (region_mode) message += " \u00b7 " + std::to_string(regions) + " regions";
  return message + " \u00b7 first speech " + std::to_string(*first_speech / 1000) + "." +
         std::to_string(*first_speech % 1000 / 100) + "s";
}

TranscriptionSteps default_transcription_steps() {
  return TranscriptionSteps{
      .prepare_accel = prepare_job_accel,
      .make_job_dir = make_job_temp_dir,
      .extract_wav = extract_heard_audio,
      .detect_speech = [](const std::string& wav, const CancelFlag& cancel) { return detect_speech_in_wav(wav, cancel); },
      .resolve_model = [](std::string_view model) { return resolve_model_path(model); },
      .whisper = default_whisper_run_services(),
      .clean_english_cues = [](const CueRepairRequest& request) { return clean_english_cues(request, {}); },
      .retranscribe_cjk_cues = retranscribe_cjk_cues,
      .translate_srt = {},
      .cpu_whisper = {.locate_recogniser = locate_cpu_whisper_cli, .probe_model = probe_model_file},
  };
}

Result<TranscribeResult> run_transcription_job(const AppHandle& app, const CancelFlag& cancel,
                                               const TranscribeArgs& args, const TranscriptionSteps& steps) {
  auto shared = std::make_shared<SharedJobState>(args.audio_duration_secs.value_or(0.0));

  auto accel = steps.prepare_accel();
  if (!accel) return fail(accel.error());
  const SpeedPreset preset = parse_speed_preset(args.speed_preset);
  const WhisperOptions options = transcribe_options(preset, *accel, args.precise_timing, args.model_relative_path);
  const std::string starting = "Starting \u2014 " + backend_line(preset, *accel, options);
  if (auto filled = fill_in_run_facts(*shared, *accel, preset, options, args, starting); !filled) {
    return fail(filled.error());
  }

  // A language the recogniser does not know fails before any audio is extracted.
  const LanguageChoice language = choose_whisper_language(args.primary_language, args.input_languages);
  if (auto checked = check_language(language.language); !checked) return fail(checked.error());

  // Declared before the folder, so the folder is removed before the heartbeat stops.
  ProgressHeartbeat heartbeat(shared, app);
  if (auto sent = enter_phase(*shared, app, "start", starting); !sent) return fail(sent.error());

  auto made = steps.make_job_dir("transcribe");
  if (!made) return fail(made.error());
  const JobFolder folder(std::move(*made));

  if (auto sent = enter_phase(*shared, app, "extract", "Extracting audio with FFmpeg\u2026"); !sent) {
    return fail(sent.error());
  }
  const fs::path wav = folder.path() / "audio.wav";
  auto extracted = steps.extract_wav(args.path, wav, cancel);
  if (!extracted) return fail(is_cancelled(cancel) ? std::string(kCancelled) : extracted.error());
  if (is_cancelled(cancel)) return fail(kCancelled);

  // The estimates follow the audio as decoded: a container's duration may be a guess (a raw AAC
  // stream's comes from the bit rate of its first packets).
  const std::optional<std::uint64_t> decoded_ms = mono_pcm16_wav_duration_ms(wav, kDetectorSampleRate);
  if (auto sent = update(*shared, app,
                         [&](TranscribeJobState& state) {
                           state.phase = "vad";
                           state.message = "Detecting speech regions\u2026";
                           if (decoded_ms) state.media_duration_secs = static_cast<double>(*decoded_ms) / 1000.0;
                         });
      !sent) {
    return fail(sent.error());
  }
  // The extracted audio is what the recogniser hears; detecting speech on it spares a second
  // decode of the media (the detector resamples to the same 16 kHz mono either way).
  std::vector<SidecarSegment> segments = detect_or_nothing(steps, wav.string(), cancel);
  if (is_cancelled(cancel)) return fail(kCancelled);
  const std::optional<std::uint64_t> first_speech = first_speech_ms(segments);
  const bool region_mode = use_region_mode(args.precise_timing, preset, segments, first_speech);
  if (auto sent = begin_pass(*shared, app, first_pass_message(args.primary_language, first_speech, region_mode,
                                                              segments.size()));
      !sent) {
    return fail(sent.error());
  }

  auto model = steps.resolve_model(args.model_relative_path);
  if (!model) return fail(model.error());
  WhisperOptions pass_options = options;
  pass_options.translate = language.translate;
  const PassRequest pass_request{.wav = wav,
                                 .job_dir = folder.path(),
                                 .segments = segments,
                                 .region_mode = region_mode,
                                 .language = language.language,
                                 .model = *model,
                                 .cancel = cancel,
                                 .options = pass_options};
  auto pass = recognise(steps, shared, pass_request);
  // A GPU run that fails (a lost device, no memory left on it) does not cost the user the
  // transcription: the processor build runs it once more.
  std::optional<std::string> backend_note;
  TranscriptionSteps used_steps = steps;
  if (!pass && pass_options.use_gpu && !is_cancelled(cancel) && steps.cpu_whisper.locate_recogniser) {
    backend_note = "The GPU run failed, so this transcription ran on the CPU: " + last_line(pass.error());
    used_steps.whisper = steps.cpu_whisper;
    pass_options.use_gpu = false;
    PassRequest on_cpu = pass_request;
    on_cpu.options = pass_options;
    pass = recognise(used_steps, shared, on_cpu);
  }
  if (!pass) return fail(pass.error());
  if (pass_options.use_gpu && !pass->gpu_device) {
    backend_note = "The GPU build found no usable GPU device and ran on the CPU.";
  }
  if (auto sent = record_backend_used(*shared, app, pass->gpu_device); !sent) return fail(sent.error());
  if (backend_note) pass->warning = pass->warning ? *pass->warning + " " + *backend_note : *backend_note;

  const bool english_output = is_english_output(args.primary_language);
  CueRepairRequest repair{.wav = wav,
                          .srt_text = without_early_cues(std::move(pass->srt_text), first_speech, english_output, wav),
                          .model = *model,
                          .options = pass_options,
                          .job_dir = folder.path(),
                          .input_languages = args.input_languages,
                          .cancel = cancel,
                          .whisper = used_steps.whisper};
  auto srt = repair_cues(used_steps, *shared, app, english_output, language.translate, std::move(repair));
  if (!srt) return fail(srt.error());

  TranscribeResult result;
  auto secondary = translate_cues(steps, *shared, app, args, srt->srt, cancel);
  if (!secondary) return fail(secondary.error());
  result.srt_body_secondary = std::move(secondary->srt);
  set_srt_body(result, std::move(srt->srt));
  result.model_used = args.model_relative_path;
  result.timing_used_dtw = pass->dtw_used;
  result.timing_retried_without_dtw = pass->retried_without_dtw;
  // What the user must know beside the text; the recogniser's own words come first.
  const std::optional<std::string> told = joined_notes({&extracted->note, &srt->warning, &secondary->failure});
  result.warning = joined_notes({&pass->warning, &told});
  result.first_speech_ms = first_speech;
  result.speech_segments = std::move(segments);

  if (auto sent = update(*shared, app,
                         [&](TranscribeJobState& state) {
                           state.phase = "done";
                           state.pass_fraction = 1.0f;
                           state.message =
                               "Transcription finished \u2014 " + std::to_string(result.cue_count) + " cues.";
                           if (told) state.message += " " + *told;
                         });
      !sent) {
    return fail(sent.error());
  }
  return result;
}

}  // namespace qv
