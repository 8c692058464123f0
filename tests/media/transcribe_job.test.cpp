/*
 * Checks the decisions of a transcription job as plain functions first, then runs whole jobs. The
 * fixture fills a table of steps and the arguments, a test replaces the steps it cares about, and
 * `run()` hands both to the job together with the event sink and the cancel flag. What happened is
 * read from three places: the returned result, the progress events collected by the sink, and the
 * list of job folders that must be gone. Steps, arguments and segments have to be set before
 * `run()`, and events pile up in the same sink over several runs of one test.
 */
#include "media/transcribe_job.h"

#include <thread>

#include <gtest/gtest.h>

#include "media/test_media.h"
#include "shell/app_paths.h"
#include "support/dispatch_harness.h"
#include "support/sandbox.h"
#include "support/whisper_fixtures.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(TranscribeJobRules, SpeedPresetReadsTrimmedWordsInAnyCase) {
  // "best" is a second word for Quality. Empty or unknown words fall back to Balanced and raise no
  // error.
  const std::pair<const char*, SpeedPreset> cases[] = {
      {"fast", SpeedPreset::Fast},       {" Fast\t", SpeedPreset::Fast},     {"Best", SpeedPreset::Quality},
      {" QUALITY ", SpeedPreset::Quality}, {"", SpeedPreset::Balanced},       {"turbo", SpeedPreset::Balanced},
      {"balanced", SpeedPreset::Balanced},
  };
  for (const auto& [text, preset] : cases) EXPECT_EQ(parse_speed_preset(text), preset) << '"' << text << '"';
  EXPECT_EQ(speed_preset_label(SpeedPreset::Quality), "quality");
}

TEST(TranscribeJobRules, OptionsFollowThePresetTheProcessorAndTheTimingWish) {
  // With 16 threads Fast takes all 16, while Balanced and Quality take 15. `free_cpus` then caps
  // the number, so 16 threads with 3 free give 3, and the result never drops below 1 even when 0
  // are free. The beam depends on the preset alone: 1, 3 or 5.
  const struct {
    SpeedPreset preset;
    std::uint32_t cpu_threads;
    std::optional<std::uint32_t> free_cpus;
    bool precise;
    const char* model;
    std::uint32_t threads, beam;
    // The DTW preset is derived from the model's file name, with the quantisation suffix left out:
    // "ggml-large-v3-turbo-q5_0.bin" gives "large.v3.turbo". Fast asks for it only when precise
    // timing is wanted.
    std::optional<std::string> dtw;
    std::uint32_t max_len;
  } cases[] = {
      // The presets' floors never ask for more threads than there are free processors.
      {SpeedPreset::Fast, 1, std::nullopt, false, "vendor/models/ggml-small.bin", 1, 1, std::nullopt, 0},
      {SpeedPreset::Fast, 16, std::nullopt, false, "vendor/models/ggml-small.bin", 16, 1, std::nullopt, 0},
      {SpeedPreset::Fast, 0, std::nullopt, true, "vendor/models/ggml-small.bin", 1, 1, "small", 1},
      {SpeedPreset::Fast, 4, 2, false, "vendor/models/ggml-small.bin", 2, 1, std::nullopt, 0},
      {SpeedPreset::Balanced, 1, std::nullopt, false, "vendor/models/ggml-small.bin", 1, 3, "small", 1},
      {SpeedPreset::Balanced, 2, 2, false, "vendor/models/ggml-small.bin", 2, 3, "small", 1},
      {SpeedPreset::Balanced, 16, std::nullopt, false, "vendor\\models\\ggml-base.bin", 15, 3, "base", 1},
      {SpeedPreset::Balanced, 16, 3, false, "vendor\\models\\ggml-base.bin", 3, 3, "base", 1},
      // Balanced keeps one-word cues for a model without a DTW preset.
      {SpeedPreset::Balanced, 16, std::nullopt, false, "vendor/models/ggml-distil-large-v3.5.bin", 15, 3, std::nullopt, 1},
      {SpeedPreset::Quality, 0, std::nullopt, false, "vendor/models/ggml-distil-large-v3.5.bin", 1, 5, std::nullopt, 1},
      {SpeedPreset::Quality, 16, 0, false, "vendor/models/ggml-large-v3-turbo-q5_0.bin", 1, 5, "large.v3.turbo", 1},
      {SpeedPreset::Quality, 16, std::nullopt, false, "vendor/models/ggml-large-v3-turbo-q5_0.bin", 15, 5, "large.v3.turbo", 1},
  };
  for (const auto& c : cases) {
    TranscribeAccel accel;
    accel.cpu_threads = c.cpu_threads;
    accel.free_cpus = c.free_cpus;
    const WhisperOptions options = transcribe_options(c.preset, accel, c.precise, c.model);
    SCOPED_TRACE(std::string(speed_preset_label(c.preset)) + " " + std::to_string(c.cpu_threads) + " " + c.model);
    EXPECT_EQ(options.threads, c.threads);
    EXPECT_EQ(options.beam_size, c.beam);
    EXPECT_EQ(options.best_of, c.beam);
    EXPECT_EQ(options.dtw_preset, c.dtw);
    EXPECT_EQ(options.max_len, c.max_len);
    EXPECT_FALSE(options.use_gpu);
    EXPECT_EQ(options.flash_attn, !c.dtw.has_value()) << "DTW runs only without flash attention";
    EXPECT_TRUE(options.split_on_word);
    EXPECT_FALSE(options.translate);
  }
  TranscribeAccel gpu{.backend = "CUDA", .gpu_available = true, .gpu_label = "RTX", .cpu_threads = 8};
  EXPECT_TRUE(transcribe_options(SpeedPreset::Fast, gpu, false, "ggml-tiny.bin").use_gpu);
}

TEST(TranscribeJobRules, LabelsAndTheBackEndLine) {
  // The label is the last path part, with either kind of slash as separator and with trailing
  // slashes and "." parts skipped. A text whose last part is no usable name, such as "..", a bare
  // drive or invalid UTF-8, comes back whole.
  const std::pair<std::string, std::string> labels[] = {
      {"vendor/models/ggml-small.bin", "ggml-small.bin"},
      {"vendor\\models\\ggml-base.bin", "ggml-base.bin"},
      {"vendor/models/", "models"},
      {"a/./b/.", "b"},
      {"ggml-tiny.bin", "ggml-tiny.bin"},
      {"", ""},
      {"a/..", "a/.."},
      {"C:", "C:"},
      {"models/\xff.bin", "models/\xff.bin"},
  };
  for (const auto& [text, label] : labels) EXPECT_EQ(model_label(text), label) << text;

  TranscribeAccel cpu;
  const WhisperOptions fast = transcribe_options(SpeedPreset::Fast, cpu, false, "ggml-tiny.bin");
  EXPECT_EQ(backend_line(SpeedPreset::Fast, cpu, fast), "fast \u00b7 CPU \u00b7 4 threads \u00b7 beam 1 (no GPU libraries)");
  // Without a device label the line shows just the back end's name. Quality leaves one of the 8
  // threads free, hence 7.
  TranscribeAccel gpu{.backend = "Vulkan", .gpu_available = true, .gpu_label = std::nullopt, .cpu_threads = 8};
  const WhisperOptions quality = transcribe_options(SpeedPreset::Quality, gpu, false, "ggml-tiny.bin");
  EXPECT_EQ(backend_line(SpeedPreset::Quality, gpu, quality),
            "quality \u00b7 GPU (Vulkan) \u00b7 7 threads \u00b7 beam 5");
}

TEST(TranscribeJobRules, EnglishOutputAndTranslationAreDecidedWithoutTrimming) {
  EXPECT_TRUE(is_english_output("en"));
  EXPECT_TRUE(is_english_output("EN"));
  EXPECT_FALSE(is_english_output(" en"));
  EXPECT_FALSE(is_english_output("eng"));

  // An empty secondary language or "none" in any case means no second text, and so does the
  // primary language again in another case. Blanks count as part of the code, so " en" differs
  // from "en" and asks for a translation.
  const struct {
    const char* primary;
    const char* secondary;
    bool needed;
  } cases[] = {{"en", "", false},   {"en", "none", false}, {"en", "None", false}, {"en", "EN", false},
               {"en", "zh", true},  {"en", " en", true},   {"ja", "en", true}};
  for (const auto& c : cases) EXPECT_EQ(needs_translation(c.primary, c.secondary), c.needed) << c.secondary;
}

TEST(TranscribeJobRules, RegionModeNeedsPreciseTimingFewSegmentsLateSpeechAndDenseCoverage) {
  // Coverage is speech time over the span from the first start to the last end: 600 + 100 of 1000
  // ms is 0.7 and passes, 500 + 100 is 0.6 and fails. `many` and `early` cover their span fully,
  // so what refuses them is the count and the start at 500 ms.
  const std::vector<SidecarSegment> dense = {{1000, 1600, 0.9f}, {1900, 2000, 0.9f}};  // covers exactly 70 %
  const std::vector<SidecarSegment> sparse = {{1000, 1500, 0.9f}, {1900, 2000, 0.9f}};
  const std::vector<SidecarSegment> many(81, SidecarSegment{1000, 1600, 0.9f});
  const std::vector<SidecarSegment> early = {{500, 1600, 0.9f}};
  const struct {
    const char* name;
    bool precise;
    SpeedPreset preset;
    // A reference to one of the vectors above, which must outlive the table.
    const std::vector<SidecarSegment>& segments;
    bool regions;
  } cases[] = {
      {"precise timing, coverage exactly 0.7", true, SpeedPreset::Fast, dense, true},
      {"quality without the switch", false, SpeedPreset::Quality, dense, true},
      {"balanced without the switch", false, SpeedPreset::Balanced, dense, false},
      {"sparse speech", true, SpeedPreset::Fast, sparse, false},
      {"81 segments", true, SpeedPreset::Fast, many, false},
      {"first speech exactly at 500 ms", true, SpeedPreset::Fast, early, false},
  };
  for (const auto& c : cases) {
    // `front()` needs at least one segment, so the empty list is checked apart from the table,
    // below.
    EXPECT_EQ(use_region_mode(c.precise, c.preset, c.segments, c.segments.front().start_ms), c.regions) << c.name;
  }
  EXPECT_FALSE(use_region_mode(true, SpeedPreset::Quality, {}, std::nullopt));
  EXPECT_FALSE(use_region_mode(true, SpeedPreset::Quality, dense, std::nullopt));
}

TEST(TranscribeJobRules, FirstPassMessageNamesTheLanguageRegionsAndFirstSpeech) {
  EXPECT_EQ(first_pass_message("en", std::nullopt, false, 0), "Pass 1 \u00b7 en");
  // Tenths of a second are cut off, not rounded: 12,345 ms shows as 12.3 and 1,099 ms as 1.0. The
  // region count of 4 is left out here because region mode is off.
  EXPECT_EQ(first_pass_message("en", 12'345, false, 4), "Pass 1 \u00b7 en \u00b7 first speech 12.3s");
  EXPECT_EQ(first_pass_message("ja", 1'099, true, 3), "Pass 1 \u00b7 ja \u00b7 3 regions \u00b7 first speech 1.0s");
}

// The job with the real FFmpeg and recogniser but a scripted model handed over directly, so
// each case picks the speech segments and the steps that are not part of this build.
class TranscriptionJob : public ::testing::Test {
 protected:
  // The bar separates cues: the scripted model yields "hello there" and "general kenobi", at the
  // same times whatever audio it is given.
  static constexpr const char* kScript = "hello there|general kenobi";

  // GoogleTest calls this before each test, and the failure test calls it again for each of its
  // cases. It rebuilds the steps and the media but leaves `events`, `cancel`, `segments`,
  // `job_dirs` and the secondary language as they are.
  void SetUp() override {
    testing::prepare_recogniser_env(sandbox);
    media = testing::make_speech_wav(sandbox.root() / "media" / "talk.wav", "hello there general kenobi", 6);
    steps = default_transcription_steps();
    steps.prepare_accel = [] {
      TranscribeAccel accel;
      accel.cpu_threads = 2;
      return Result<TranscribeAccel>(accel);
    };
    // Makes the folder with the real function and notes its path, so that a test can later check
    // that the job removed it.
    steps.make_job_dir = [this](const std::string& prefix) {
      auto made = make_job_temp_dir(prefix);
      if (made) job_dirs.push_back(*made);
      return made;
    };
    // Reads `segments` when the job calls it, not when the step is set, so a test may change the
    // member at any time before `run()`.
    steps.detect_speech = [this](const std::string&, const CancelFlag&) {
      return Result<std::vector<SidecarSegment>>(segments);
    };
    const fs::path model = testing::scripted_model(kScript);
    // Ignores the model asked for and returns the scripted one. The path from `args` still decides
    // the options and the label shown in the progress events.
    steps.resolve_model = [model](std::string_view) { return Result<fs::path>(model); };
    steps.whisper = testing::services_for(testing::real_recogniser());
    args.path = media.string();
    args.primary_language = "en";
    args.input_languages = {"en"};
    args.model_relative_path = "vendor/models/ggml-small.bin";
  }

  Result<TranscribeResult> run() { return run_transcription_job(app, cancel, args, steps); }

  // The phases in the order they were sent, with neighbouring repeats folded into one, since a
  // phase may send several events. It covers all runs made so far with the current sink.
  std::vector<std::string> phases() const {
    std::vector<std::string> seen;
    for (const auto& payload : events->payloads("transcribe-progress")) {
      const std::string phase = payload["phase"];
      if (seen.empty() || seen.back() != phase) seen.push_back(phase);
    }
    return seen;
  }
  // Also true when no folder was made, as for a job refused before that step.
  bool job_dirs_gone() const {
    return std::all_of(job_dirs.begin(), job_dirs.end(), [](const fs::path& dir) { return !fs::exists(dir); });
  }

  testing::Sandbox sandbox;
  // Must stay declared above `app`, which is initialised from it; members are initialised in the
  // order of their declaration.
  std::shared_ptr<testing::RecordingEventSink> events = std::make_shared<testing::RecordingEventSink>();
  AppHandle app{events};
  CancelFlag cancel = make_cancel_flag();
  fs::path media;
  std::vector<SidecarSegment> segments = {{1000, 2400, 0.85f}};
  TranscriptionSteps steps;
  TranscribeArgs args;
  std::vector<fs::path> job_dirs;
};

TEST_F(TranscriptionJob, RunsEveryStepThatAppliesInOrderAndEndsWithItsFolderAndHeartbeat) {
  std::vector<std::string> calls;
  steps.clean_english_cues = [&](const CueRepairRequest& request) -> Result<CleanedCues> {
    calls.push_back("clean");
    EXPECT_TRUE(fs::exists(request.wav)) << "the clean-up runs inside the job folder";
    EXPECT_EQ(request.job_dir, request.wav.parent_path());
    EXPECT_EQ(request.input_languages, std::vector<std::string>{"en"});
    return CleanedCues{.srt = request.srt_text};
  };
  // Must not be called here. If it were, the extra entry in `calls` and the failed step would both
  // show it.
  steps.retranscribe_cjk_cues = [&](const CueRepairRequest&) -> Result<std::string> {
    calls.push_back("cjk");
    return fail("not for English output");
  };
  steps.translate_srt = [&](const std::string& srt, const std::string& from, const std::string& to,
                           const CancelFlag&) {
    calls.push_back("translate " + from + " " + to);
    return Result<std::string>("translated\n" + srt);
  };
  args.secondary_language = "de";

  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(calls, (std::vector<std::string>{"clean", "translate en de"}));
  EXPECT_EQ(phases(), (std::vector<std::string>{"start", "extract", "vad", "primary", "sanitize", "translate", "done"}));
  // The first cue starts before the detected speech at 1000 ms but survives, because it ends at
  // 2000, well after that point.
  EXPECT_EQ(result->srt_body,
            "1\n00:00:00,000 --> 00:00:02,000\nhello there\n\n2\n00:00:02,500 --> 00:00:04,500\ngeneral kenobi\n");
  EXPECT_EQ(result->srt_body_secondary, "translated\n" + result->srt_body);
  EXPECT_EQ(result->cue_count, 2U);
  EXPECT_EQ(result->first_speech_ms, 1000U);
  EXPECT_EQ(result->speech_segments, segments);

  const auto sent = events->payloads("transcribe-progress");
  EXPECT_EQ(sent.back()["message"], "Transcription finished \u2014 2 cues.");
  EXPECT_EQ(sent.back()["progressPercent"], 98.0);
  for (const auto& payload : sent) {
    EXPECT_EQ(payload["threads"], 2);
    EXPECT_EQ(payload["modelLabel"], "ggml-small.bin");
    EXPECT_NE(payload["message"], "Starting\u2026") << "placeholders are never sent";
  }
  EXPECT_TRUE(job_dirs_gone());
  // Gives a heartbeat that is still running time to send another event, which would make the count
  // differ from the one taken before the wait.
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(events->payloads("transcribe-progress").size(), sent.size()) << "the heartbeat ended with the job";
}

TEST_F(TranscriptionJob, StepsThisBuildLacksAreSkippedAsWhenTheyDoNotApply) {
  // No translation step is set here, so the wish for German leads to a finished job without a
  // "translate" phase and without a second text, not to an error.
  args.secondary_language = "de";
  auto english = run();
  ASSERT_TRUE(english) << english.error();
  // The pipeline's own steps clean English output; the translation is the app's to hand in.
  EXPECT_EQ(phases(), (std::vector<std::string>{"start", "extract", "vad", "primary", "sanitize", "done"}));
  EXPECT_EQ(english->srt_body_secondary, std::nullopt);

  // " en" turns on the recogniser's translation into English but is not English output: the
  // repair of CJK cues runs, without a phase of its own.
  bool repaired = false;
  // The flag is needed because the check inside the step proves nothing if the step is never
  // called.
  steps.retranscribe_cjk_cues = [&](const CueRepairRequest& request) -> Result<std::string> {
    repaired = true;
    EXPECT_TRUE(request.options.translate);
    return request.srt_text;
  };
  args.primary_language = " en";
  args.input_languages = {};
  auto translated = run();
  ASSERT_TRUE(translated) << translated.error();
  EXPECT_TRUE(repaired);
}

// Cues before the first speech go only over quiet audio: the recogniser hears words in silence, and
// a detection that finds speech late under a bed of music must not delete the words before it.
TEST_F(TranscriptionJob, CutsCuesThatEndBeforeTheFirstSpeechOnlyOverQuietAudio) {
  const std::string both =
      "1\n00:00:00,000 --> 00:00:02,000\nhello there\n\n2\n00:00:02,500 --> 00:00:04,500\ngeneral kenobi\n";
  const std::string second_only = "1\n00:00:02,500 --> 00:00:04,500\ngeneral kenobi\n";
  const fs::path talk = media;  // speech from the first moment
  // The words start after 2.2 seconds of silence, so the first scripted cue, from 0 to 2000 ms,
  // lies over silence in this clip and over speech in `talk`.
  const fs::path late = testing::spoken_text(sandbox.root() / "media" / "late.wav", "hello there general kenobi", 2.2);
  // The limit is the first speech less 200 ms. Speech at 2100 gives 1900, and the cue ending at
  // 2000 stays; speech at 2200 gives 2000, and a cue ending exactly there goes. For speech at 150
  // the limit stops at 0, where nothing can be cut. The same 2200 over `talk` cuts nothing, since
  // the audio under the cue is not quiet.
  const struct {
    const char* name;
    fs::path audio;
    std::vector<SidecarSegment> detected;
    const char* primary;
    std::string body;
  } cases[] = {
      {"limit 1,900 ms keeps a cue ending at 2,000", late, {{2100, 4000, 0.9f}}, "en", both},
      {"limit 2,000 ms drops it over silence", late, {{2200, 4000, 0.9f}}, "en", second_only},
      {"speech under it keeps it however late the detection", talk, {{2200, 4000, 0.9f}}, "en", both},
      {"first speech under 200 ms cuts at 0", late, {{150, 4000, 0.9f}}, "en", both},
      {"no speech, English: rewritten", talk, {}, "en", both},
      {"no speech, other language: as the recogniser wrote it", talk, {}, "de",
       "1\n00:00:00,000 --> 00:00:02,000\n hello there\n\n2\n00:00:02,500 --> 00:00:04,500\n general kenobi\n\n"},
  };
  for (const auto& c : cases) {
    segments = c.detected;
    args.path = c.audio.string();
    args.primary_language = c.primary;
    auto result = run();
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(result->srt_body, c.body) << c.name;
    EXPECT_EQ(result->speech_segments, c.detected) << c.name;
  }
}

TEST_F(TranscriptionJob, EveryFailureEndsTheJobWithItsTextAndNoFolderLeft) {
  // Builds a step that takes any arguments and fails with the given text, so one helper fits steps
  // of different signatures. The text is captured by value because the step outlives the call that
  // made it.
  const auto refuse = [](std::string text) { return [text](auto&&...) { return fail(text); }; };
  const struct {
    const char* name;
    std::function<void(TranscriptionSteps&, TranscribeArgs&, CancelFlag&)> arrange;
    std::string error;
    const char* last_phase;  // nullptr: no event at all
  } cases[] = {
      {"acceleration", [&](auto& s, auto&, auto&) { s.prepare_accel = refuse("GPU runtime not ready"); },
       "GPU runtime not ready", nullptr},
      {"unknown language, refused before FFmpeg", [&](auto& s, auto& a, auto&) {
         // The extraction is set to fail with another text. If the language were checked only
         // after FFmpeg had started, that text would be the error and events would have been sent.
         a.primary_language = "en;rm";
         s.extract_wav = refuse("FFmpeg was started");
       },
       "Invalid language code: en;rm. Pick a language from the list.", nullptr},
      {"job folder", [&](auto& s, auto&, auto&) { s.make_job_dir = refuse("Could not create temp dir: full"); },
       "Could not create temp dir: full", "start"},
      {"extraction", [&](auto&, auto& a, auto&) { a.path = "/nonexistent/talk.mp4"; },
       "File not found: /nonexistent/talk.mp4", "extract"},
      {"cancel seen after extraction", [&](auto& s, auto&, auto& flag) {
         // The real step is copied into the lambda before `s.extract_wav` is overwritten; calling
         // the member from inside would call the lambda itself. The extraction succeeds and the
         // flag is raised afterwards, so it is the job's own check that ends the run, with
         // "extract" still the last phase.
         s.extract_wav = [flag, real = s.extract_wav](const std::string& from, const fs::path& to,
                                                      const CancelFlag& job_cancel) {
           auto extracted = real(from, to, job_cancel);
           flag->store(true);
           return extracted;
         };
       },
       "Transcription cancelled.", "extract"},
      {"model", [&](auto& s, auto&, auto&) { s.resolve_model = refuse("Tiny is not installed."); },
       "Tiny is not installed.", "primary"},
      {"clean-up", [&](auto& s, auto&, auto&) { s.clean_english_cues = refuse("clean-up failed"); },
       "clean-up failed", "sanitize"},
      {"cancel seen by the translation", [&](auto& s, auto& a, auto& flag) {
         // A translation that merely fails leaves the job successful with a warning. With the
         // cancel flag raised the job fails instead, and with its own text rather than the step's.
         // `SetUp()` does not clear the secondary language, so a case added after this one would
         // inherit "fr".
         a.secondary_language = "fr";
         s.translate_srt = [flag](auto&&...) {
           flag->store(true);
           return Result<std::string>(fail("Translation cancelled."));
         };
       },
       "Transcription cancelled.", "translate"},
  };
  for (const auto& c : cases) {
    SetUp();
    // A fresh sink keeps the last phase of an earlier case out of this one, and `app` has to be
    // rebuilt because it still holds the old sink. The flag is renewed as well, since a case may
    // have raised it, and this must come before `arrange`, which copies it into the steps.
    events = std::make_shared<testing::RecordingEventSink>();
    app = AppHandle(events);
    cancel = make_cancel_flag();
    c.arrange(steps, args, cancel);
    auto result = run();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_TRUE(job_dirs_gone()) << c.name;
    const auto sent = events->payloads("transcribe-progress");
    if (c.last_phase == nullptr) {
      EXPECT_TRUE(sent.empty()) << c.name;
    } else {
      ASSERT_FALSE(sent.empty()) << c.name;
      EXPECT_EQ(sent.back()["phase"], c.last_phase) << c.name;
    }
  }
}

// What the user must know of the audio heard and of the clean-up goes into the answer's warning
// and the final message, after the recogniser's own words.
TEST_F(TranscriptionJob, TheTrackHeardInPlaceOfASilentOneAndTheCleanUpsLossesAreTold) {
  const fs::path silence = sandbox.root() / "media" / "silence.wav";
  testing::run_ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t", "6", silence.string()});
  const fs::path recording = sandbox.root() / "media" / "recording.mkv";
  // The silent track comes first and is marked as default, so a plain choice would take it. The
  // speech is the second track, and its title is what the warning shows in brackets.
  testing::run_ffmpeg({"-i", silence.string(), "-i", media.string(), "-map", "0:a", "-map", "1:a", "-c:a", "aac",
                       "-disposition:a:0", "default", "-disposition:a:1", "0", "-metadata:s:a:1", "title=Mic",
                       recording.string()});
  args.path = recording.string();
  steps.clean_english_cues = [](const CueRepairRequest& request) -> Result<CleanedCues> {
    return CleanedCues{.srt = request.srt_text, .warning = "The English clean-up could not translate 1 cue."};
  };
  auto result = run();
  ASSERT_TRUE(result) << result.error();
  // The note on the track comes before the one from the clean-up, joined by a blank. The final
  // progress message carries the same text after the cue count.
  const std::string told =
      "Audio track 1 is silent; transcribed track 2 (Mic). The English clean-up could not translate 1 cue.";
  EXPECT_EQ(result->warning, told);
  EXPECT_EQ(events->payloads("transcribe-progress").back()["message"], "Transcription finished \u2014 2 cues. " + told);
}

TEST_F(TranscriptionJob, AFailedTranslationKeepsThePrimaryTextAndSaysWhyThereIsNoSecondOne) {
  args.secondary_language = "fr";
  // Here the step fails while the cancel flag stays down, so the job goes on to "done", keeps the
  // primary cues and turns the error into a warning that names the missing language.
  steps.translate_srt = [](auto&&...) { return Result<std::string>(fail("Translation model not installed.")); };

  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->cue_count, 2u);
  EXPECT_FALSE(result->srt_body_secondary);
  EXPECT_EQ(result->warning, "No fr subtitles: Translation model not installed.");
  EXPECT_EQ(phases(), (std::vector<std::string>{"start", "extract", "vad", "primary", "sanitize", "translate", "done"}));
  EXPECT_EQ(events->payloads("transcribe-progress").back()["message"],
            "Transcription finished \u2014 2 cues. No fr subtitles: Translation model not installed.");
  EXPECT_TRUE(job_dirs_gone());
}

// The back end shown is the one the recogniser said it used, whatever detection expected; a GPU
// run that fails is run again by the processor build, and the result says so.
TEST_F(TranscriptionJob, TheBackEndShownIsWhatTheRecogniserUsedAndAFailedGpuRunFallsBackToTheCpu) {
  steps.prepare_accel = [] {
    return Result<TranscribeAccel>(
        TranscribeAccel{.backend = "Vulkan", .gpu_available = true, .gpu_label = "Radeon", .cpu_threads = 2});
  };
  // Writes a small executable shell script that stands in for the GPU build of the recogniser.
  const auto script = [&](const std::string& name, const std::string& body) {
    const fs::path path = sandbox.root() / "bin" / name;
    sandbox.write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms(0755));
    return path;
  };
  const std::string real = testing::real_recogniser().string();
  struct Case {
    const char* name;
    fs::path gpu_build;
    std::string backend;
    std::optional<std::string> warning;
  };
  // The first script prints a device line to the error output and then becomes the real recogniser
  // with the same arguments, so its cues are genuine. The plain recogniser names no device and is
  // therefore reported as CPU, although detection promised Vulkan. The last script exits with 1,
  // and its error line ends up in the warning.
  const Case cases[] = {
      {"the device named", script("names-device", "echo 'whisper_backend_init_gpu: using Vulkan0 backend' >&2\n"
                                                  "exec '" + real + "' \"$@\""),
       "Vulkan", std::nullopt},
      {"no GPU found", testing::real_recogniser(), "CPU",
       "The GPU build found no usable GPU device and ran on the CPU."},
      {"the GPU run fails", script("device-lost", "echo 'ggml_vulkan: Device lost' >&2; exit 1"), "CPU",
       "The GPU run failed, so this transcription ran on the CPU: ggml_vulkan: Device lost"},
  };
  steps.cpu_whisper = testing::services_for(testing::real_recogniser());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    steps.whisper = testing::services_for(c.gpu_build);
    auto result = run();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->cue_count, 2U);
    EXPECT_EQ(result->warning, c.warning);
    // Takes the last event because the runs of all cases share one sink.
    const auto last = events->payloads("transcribe-progress").back();
    EXPECT_EQ(last["backend"], c.backend);
    EXPECT_EQ(last["gpuUsed"], c.backend != "CPU");
  }
  // `steps.whisper` still holds the script that fails, from the last case of the loop, so that
  // case has to stay last. With no processor build to fall back on, the same failure now ends the
  // job.
  steps.cpu_whisper = {};
  auto without_fallback = run();
  ASSERT_FALSE(without_fallback);
  EXPECT_NE(without_fallback.error().find("Device lost"), std::string::npos) << without_fallback.error();
}

// Clips sound from their first second: the job's own speech detection still finds where the
// speech starts, and region mode follows its rule rather than a lane left empty.
TEST_F(TranscriptionJob, TheJobsOwnDetectionFindsSpeechInClipsThatSoundFromTheirFirstSecond) {
  // Puts the real speech detection back in place of the fixture's fixed segments.
  steps.detect_speech = default_transcription_steps().detect_speech;
  args.precise_timing = true;
  // Returns the latest first-pass message: later runs add to the same sink, and the loop keeps
  // overwriting until the end.
  auto first_pass = [&] {
    std::string message;
    for (const auto& payload : events->payloads("transcribe-progress")) {
      const std::string text = payload["message"];
      if (text.starts_with("Pass 1")) message = text;
    }
    return message;
  };

  // Speech from 0 s (the fixture's own clip): found at once, and speech that early is one pass.
  auto at_once = run();
  ASSERT_TRUE(at_once) << at_once.error();
  ASSERT_TRUE(at_once->first_speech_ms.has_value()) << "no speech found";
  EXPECT_LE(*at_once->first_speech_ms, 300U);
  // Region mode needs speech that starts later than 500 ms, so the message names no regions even
  // though precise timing is on.
  EXPECT_EQ(first_pass(), "Pass 1 \u00b7 en \u00b7 first speech 0.0s");

  // Music from 0 s and speech over it from 1.5 s: the speech is found and transcribed by region.
  const fs::path spoken = testing::spoken_text(sandbox.root() / "media" / "late-speech.wav", "hello there general kenobi", 1.5);
  const fs::path clip = sandbox.root() / "media" / "late-over-music.wav";
  // Lays two quiet sine tones under the speech for 7 seconds. `normalize=0` stops the mixer from
  // scaling its inputs down, so the speech keeps its level.
  testing::run_ffmpeg({"-i", spoken.string(), "-f", "lavfi", "-i",
                       "aevalsrc=exprs='0.01*sin(2*PI*220*t)+0.007*sin(2*PI*330*t)':s=16000:d=7", "-filter_complex",
                       "amix=inputs=2:duration=longest:normalize=0", "-ar", "16000", "-ac", "1", clip.string()});
  args.path = clip.string();
  auto over_music = run();
  ASSERT_TRUE(over_music) << over_music.error();
  ASSERT_TRUE(over_music->first_speech_ms.has_value()) << "no speech found";
  // The words were delayed by 1500 ms; the bounds leave room for the detector to place the start a
  // little earlier or later.
  EXPECT_GE(*over_music->first_speech_ms, 1200U);
  EXPECT_LE(*over_music->first_speech_ms, 1700U);
  EXPECT_NE(first_pass().find(" regions \u00b7 first speech 1."), std::string::npos) << first_pass();
}

TEST_F(TranscriptionJob, AFailingRecogniserEndsTheJobWithItsTextAndNoFolderLeft) {
  // The job folder is made before the recogniser starts, so the check below covers a folder that
  // did exist.
  steps.whisper = testing::services_for(fs::path("/nonexistent/whisper-cli"));
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("/nonexistent/whisper-cli"), std::string::npos) << result.error();
  EXPECT_TRUE(job_dirs_gone());
}

}  // namespace
}  // namespace qv
