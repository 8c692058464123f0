/*
 * Tests how recogniser output and a finished process become a WhisperRun result. One group feeds
 * single lines to the parser, which stores progress, device and log lines in a WhisperOutput, and
 * checks the argument list built from the options. The other calls run_whisper_cli inside a
 * sandbox with one job folder, using either the real recogniser, whose words come from a scripted
 * model, or a fake steered by environment variables. With the fake, use_fake has to come before
 * the run. Error texts are mostly compared whole, so a change of wording has to be made here too.
 */
#include "media/whisper_run.h"

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/whisper_fixtures.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using testing::Sandbox;

// The bar separates cues: the two halves come back as cues 1 and 2 of kScriptedSrt.
constexpr const char* kScript = "Hello there|General Kenobi";
// Compared byte for byte, so the space before each cue's text and the blank line after the last
// cue count: the run must return the file's text untrimmed.
constexpr const char* kScriptedSrt =
    "1\n00:00:00,000 --> 00:00:02,000\n Hello there\n\n2\n00:00:02,500 --> 00:00:04,500\n General Kenobi\n\n";

// Progress values as the run reports them, from any thread.
struct ProgressLog {
  std::mutex lock;
  std::vector<float> values;
  WhisperProgressCallback callback() {
    // Captures this, so the log must stay in place and outlive any run that holds the callback. As
    // a fixture member it lasts for the whole test.
    return [this](float fraction) {
      std::lock_guard guard(lock);
      values.push_back(fraction);
    };
  }
  // Returns a copy made under the lock, so a test can walk the values without holding it.
  std::vector<float> snapshot() {
    std::lock_guard guard(lock);
    return values;
  }
};

class WhisperRun : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::prepare_recogniser_env(sandbox);
    fs::create_directories(job);
  }

  // Aims a run at the shared job folder and sends its progress to the fixture's log. Tests adjust
  // the returned copy before they start it.
  WhisperRunRequest request(const fs::path& wav, const fs::path& model) {
    WhisperRunRequest made = testing::run_request(wav, model, job);
    made.on_progress = progress.callback();
    return made;
  }
  // The model always speaks kScript; only its file name varies. The name matters in its own right,
  // because messages, the -dtw preset and the translation warning depend on it.
  fs::path scripted_model_named(const std::string& file_name) {
    return testing::model_named(testing::scripted_model(kScript), sandbox.root() / "models", file_name);
  }
  // The fake gets its instructions through the environment, so one set of services can serve
  // several modes: call this again between runs to switch.
  void use_fake(const std::string& mode) {
    sandbox.set_env("FAKE_WHISPER_MODE", mode);
    sandbox.set_env("FAKE_WHISPER_CALLS", calls_file().string());
  }
  fs::path calls_file() const { return sandbox.root() / "fake-calls.txt"; }

  Sandbox sandbox;
  // Built from sandbox, so it must stay declared after it; members are initialised in declaration
  // order.
  fs::path job = sandbox.root() / "job";
  ProgressLog progress;
};

TEST(WhisperProgressLine, ReadsTheNumberBeforeTheFirstPercentSign) {
  // Progress is kept in thousandths, so 12.5% is stored as 125. Values outside the range are
  // clamped (300% gives 1000, -5% gives 0), and nan counts as 0.
  const struct {
    const char* line;
    std::uint32_t stored;
  } cases[] = {
      {"whisper_print_progress_callback: progress =  45%", 450},
      {"progress=12.5%", 125},
      {"whisper_print_progress_callback: progress = 300%", 1000},
      {"progress = -5%", 0},
      {"progress = 20% then 90%", 200},
      {"  progress:+7%  ", 70},
      {"progress = nan%", 0},
  };
  for (const auto& test : cases) {
    WhisperOutput output;
    // A starting value that no case expects to be parsed tells "left alone" apart from "stored 0".
    output.store_progress(333);
    parse_whisper_progress_line(test.line, output);
    EXPECT_EQ(output.progress_thousandths(), test.stored) << test.line;
  }
  // Without a number before the first percent sign the old value stays. The last line does have
  // one: the space after 5 is skipped, 50 is stored, and the second percent sign plays no part.
  for (const char* unchanged : {"ready%", "no percent here", "%", "progress = 5 %x%"}) {
    WhisperOutput output;
    output.store_progress(333);
    parse_whisper_progress_line(unchanged, output);
    // The std::string makes this a comparison of text; two const char pointers would be compared
    // by address.
    EXPECT_EQ(output.progress_thousandths(), unchanged == std::string("progress = 5 %x%") ? 50u : 333u) << unchanged;
  }
}

TEST(WhisperGpuDevice, OnlyTheGpuChoiceNamesTheDevice) {
  // The phrase has to start the line. The last case is a transcript line in which somebody speaks
  // the same words, and it must not set the device. A trailing carriage return is dropped, and an
  // empty name counts as no device.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"whisper_backend_init_gpu: using Vulkan0 backend", "Vulkan0"},
      {"whisper_backend_init_gpu: using CUDA1 backend\r", "CUDA1"},
      {"whisper_backend_init_gpu: no GPU found", std::nullopt},
      {"whisper_backend_init: using BLAS backend", std::nullopt},
      {"whisper_backend_init_gpu: using  backend", std::nullopt},
      {"[00:00.000 --> 00:02.000] whisper_backend_init_gpu: using Vulkan0 backend, said the speaker", std::nullopt},
  };
  for (const auto& [line, device] : cases) {
    WhisperOutput output;
    parse_whisper_progress_line(line, output);
    EXPECT_EQ(output.gpu_device(), device) << line;
  }
  // The backend is the device name without its trailing digits, so CUDA12 gives CUDA. A name made
  // of digits alone leaves nothing, and GPU stands in.
  EXPECT_EQ(backend_of_device("Vulkan0"), "Vulkan");
  EXPECT_EQ(backend_of_device("CUDA12"), "CUDA");
  EXPECT_EQ(backend_of_device("0"), "GPU");
}

TEST(WhisperOutputLog, KeepsTheLast80LinesAndQuotesErrorsFirst) {
  WhisperOutput output;
  for (int i = 0; i < 100; ++i) parse_whisper_progress_line(" line " + std::to_string(i), output);
  const auto lines = output.lines();
  ASSERT_EQ(lines.size(), 80u);
  EXPECT_EQ(lines.front(), " line 20");  // kept as received, untrimmed
  // With no error line in the log the tail falls back to the last 20 lines, here 80 to 99.
  EXPECT_EQ(whisper_error_tail(lines).substr(0, 9), " line 80\n");

  std::deque<std::string> log;
  // One error line is enough to keep plain lines out of the tail. Of the 25 errors the last 20
  // remain, numbers 5 to 24, in their original order.
  for (int i = 0; i < 25; ++i) log.push_back("error: number " + std::to_string(i));
  log.push_back("plain words after the errors");
  std::string expected;
  for (int i = 5; i < 25; ++i) expected += (i > 5 ? "\n" : "") + std::string("error: number ") + std::to_string(i);
  EXPECT_EQ(whisper_error_tail(log), expected);
  EXPECT_EQ(whisper_error_tail({}), "");

  // Matching ignores case and finds the marker anywhere in the line, but the word error counts
  // only with its colon.
  for (const char* error : {"ERROR: x", "load FAILED", "Unknown arg", "fatal", "ggml_cuda_init", "Out Of Memory"}) {
    EXPECT_TRUE(is_whisper_error_line(error)) << error;
  }
  EXPECT_FALSE(is_whisper_error_line("error without colon"));
}

TEST(WhisperCliArgs, PassesEveryOptionInItsPlace) {
  WhisperOptions options;
  // The preset on the command line comes from the model's file name: ggml-large-v3-q5_0.bin gives
  // large.v3 whatever this text says. Further down, my-model.bin matches no preset, so -dtw is
  // left out although a preset is set.
  options.dtw_preset = "ignored: the model decides";
  // Zero threads and a zero best_of are raised to 1 in the expected arguments.
  options.threads = 0;
  options.beam_size = 5;
  options.best_of = 0;
  options.max_len = 1;
  options.use_gpu = false;
  options.flash_attn = false;
  options.split_on_word = true;
  options.translate = true;
  const auto args = whisper_cli_args("/m/ggml-large-v3-q5_0.bin", "/job/audio.wav", "/job/transcript", "ja", options);
  const std::vector<std::string> expected = {
      "-m",  "/m/ggml-large-v3-q5_0.bin", "-f",  "/job/audio.wav", "-osrt", "-of", "/job/transcript", "-t", "1",
      "-bs", "5", "-bo", "1", "-tr", "-l", "ja", "-ng", "-nfa", "-ml", "1", "-sow", "-dtw", "large.v3", "-pp", "-sns"};
  EXPECT_EQ(args, expected);
  // The form shown in messages keeps file names but drops their folders, and gives the other
  // options without their values, so neither the job path nor the language appears.
  EXPECT_EQ(whisper_display_command(args),
            "-m ggml-large-v3-q5_0.bin -f audio.wav -osrt -of -t -bs -bo -tr -l -ng -nfa -ml -sow -dtw -pp -sns");

  WhisperOptions plain;
  // Switching the GPU on adds no argument, only switching it off does (-ng). Flash attention is
  // spelled out both ways, as -fa or -nfa.
  plain.use_gpu = true;
  plain.flash_attn = true;
  plain.dtw_preset = "x";
  const auto few = whisper_cli_args("my-model.bin", "a.wav", "out", "auto", plain);
  EXPECT_EQ(few, (std::vector<std::string>{"-m", "my-model.bin", "-f", "a.wav", "-osrt", "-of", "out", "-t", "1", "-bs",
                                           "1", "-bo", "1", "-l", "auto", "-fa", "-pp", "-sns"}));
}

TEST(WhisperCliArgs, AMissingLanguageMeansDetection) {
  // An absent and an empty language both become auto, so -l is never followed by an empty
  // argument.
  EXPECT_EQ(whisper_language_argument(std::nullopt), "auto");
  EXPECT_EQ(whisper_language_argument(""), "auto");
  EXPECT_EQ(whisper_language_argument("auto"), "auto");
  EXPECT_EQ(whisper_language_argument("ja"), "ja");
}

TEST_F(WhisperRun, TurnsSpeechIntoTheScriptedSrtThroughTheRealRecogniser) {
  const auto wav = testing::make_speech_wav(job / "audio.wav", "Hello there. General Kenobi.", 8);
  // Lies exactly where the run writes its output, so the text check below also shows that an older
  // transcript is replaced.
  sandbox.write_file(job / "transcript.srt", "1\n00:00:00,000 --> 00:00:01,000\nan older attempt\n");

  auto result = run_whisper_cli(request(wav, scripted_model_named("ggml-small.bin")),
                                testing::services_for(testing::real_recogniser()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->srt_text, kScriptedSrt);
  EXPECT_EQ(result->srt_path, job / "transcript.srt");
  EXPECT_EQ(result->warning, std::nullopt);
  EXPECT_FALSE(result->dtw_used);
  EXPECT_FALSE(result->retried_without_dtw);
  const auto seen = progress.snapshot();
  // At least two reports are needed for the next checks to mean something: 0 at the start and 1 at
  // the end.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), 0.0f);
  EXPECT_EQ(seen.back(), 1.0f);
}

TEST_F(WhisperRun, ReportsProgressWhileTheRecogniserWorks) {
  auto run = request(testing::make_tone_wav(job / "audio.wav", 120), scripted_model_named("ggml-small.bin"));
  // One thread and long audio stretch the work, which leaves room for reports between start and
  // end.
  run.options.threads = 1;
  auto result = run_whisper_cli(run, testing::services_for(testing::real_recogniser()));
  ASSERT_TRUE(result) << result.error();
  const auto seen = progress.snapshot();
  // The bounds are strict because 0 and 1 are reported by any successful run; only a value in
  // between shows that output was read while the process worked.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](float f) { return f > 0.0f && f < 1.0f; }))
      << "no progress between 0 and 1 in " << seen.size() << " reports";
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST_F(WhisperRun, CancelKillsTheRecogniserWithinOnePoll) {
  // This path lies in the test's own sandbox, so looking for a process with it as an argument
  // finds this run's recogniser and no other.
  const fs::path model = scripted_model_named("ggml-small.bin");
  auto run = request(testing::make_tone_wav(job / "audio.wav", 120), model);
  run.options.threads = 1;
  std::atomic<bool> started{false};
  // Replaces the logging callback. The flag is atomic because it is set by whichever thread
  // reports and read by the canceller.
  run.on_progress = [&started](float) { started = true; };

  std::chrono::steady_clock::time_point cancelled_at;
  std::jthread canceller([&] {
    while (!started) std::this_thread::sleep_for(10ms);
    // The first report may come before the process is up, so the canceller waits a little and then
    // checks that there really is something to kill.
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(testing::process_with_argument_runs(model.string()));
    // Taken before the flag is raised, so the measured time covers the whole reaction to it.
    cancelled_at = std::chrono::steady_clock::now();
    run.cancel->store(true);
  });
  auto result = run_whisper_cli(run, testing::services_for(testing::real_recogniser()));
  const auto returned_at = std::chrono::steady_clock::now();
  // Must come before cancelled_at is read: that is a plain variable written by the other thread,
  // and the join orders the two accesses. The return time is taken earlier so that waiting here is
  // not counted.
  canceller.join();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Transcription cancelled.");
  // Cancellation is noticed at the next poll at the latest; the extra 150 ms is for ending the
  // process and returning.
  EXPECT_LE(returned_at - cancelled_at, kWhisperPollInterval + 150ms);
  EXPECT_FALSE(testing::process_with_argument_runs(model.string()));
  EXPECT_FALSE(fs::exists(job / "transcript.srt"));
}

TEST_F(WhisperRun, ExitZeroWithoutSrtQuotesTheRecogniserAndNeverReturnsAnOlderFile) {
  // Were this file left in place, an exit code of 0 would make it look like the new result.
  sandbox.write_file(job / "transcript.srt", "1\n00:00:00,000 --> 00:00:01,000\nan older attempt\n");
  auto run = request(testing::make_tone_wav(job / "audio.wav", 3), scripted_model_named("ggml-small.bin"));
  run.language = "zh-tw";  // a well-formed code the recogniser does not know: it exits 0

  auto result = run_whisper_cli(run, testing::services_for(testing::real_recogniser()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "whisper.cpp did not produce SRT at " + (job / "transcript.srt").string() +
                                "\nwhisper_lang_id: unknown language 'zh-tw'\nerror: unknown language 'zh-tw'");
  EXPECT_FALSE(fs::exists(job / "transcript.srt"));
}

TEST_F(WhisperRun, AFailedExitQuotesTheErrorLinesOfTheLog) {
  // The wav is never created. The run does not check for it, so the complaint and exit code 2 come
  // from the recogniser itself.
  auto result = run_whisper_cli(request(job / "missing.wav", scripted_model_named("ggml-small.bin")),
                                testing::services_for(testing::real_recogniser()));
  ASSERT_FALSE(result);
  // With position 0, rfind can match only at the start, which makes this a prefix test.
  EXPECT_EQ(result.error().rfind("whisper.cpp exited with exit code: 2:\n", 0), 0u) << result.error();
  EXPECT_NE(result.error().find("error: input file not found '" + (job / "missing.wav").string() + "'"),
            std::string::npos);
}

TEST_F(WhisperRun, CrashesAndSilentFailuresGetAClearStatus) {
  const fs::path model = scripted_model_named("ggml-small.bin");
  const auto fake = testing::services_for(testing::fake_recogniser());
  use_fake("silent-exit-3");
  // No audio.wav exists here; the fake does its part without one.
  auto silent = run_whisper_cli(request(job / "audio.wav", model), fake);
  ASSERT_FALSE(silent);
  // With no log to quote, the message gives the shortened command and a hint instead.
  EXPECT_EQ(silent.error(),
            "whisper.cpp exited with exit code: 3 (no log output \u2014 GPU or shared library crash?).\n"
            "Command: -m ggml-small.bin -f audio.wav -osrt -of -t -bs -bo -l -ng -nfa -pp -sns"
            " Try Models \u2192 Speed: Balanced, or Release file locks.");

  use_fake("failed-then-segv");
  auto crashed = run_whisper_cli(request(job / "audio.wav", model), fake);
  ASSERT_FALSE(crashed);
  // Death by a signal is worded differently from an exit code, but the error lines printed before
  // it are still quoted.
  EXPECT_EQ(crashed.error(),
            "whisper.cpp was killed by signal 11 (SIGSEGV):\nwhisper_model_load: failed to allocate buffer");
}

TEST_F(WhisperRun, ASuccessfulExitMustLeaveReadableSrt) {
  const fs::path model = scripted_model_named("ggml-small.bin");
  const auto fake = testing::services_for(testing::fake_recogniser());
  // Exit 0 with no file and no output: there is nothing to quote, so the message ends at the path.
  use_fake("no-srt");
  auto none = run_whisper_cli(request(job / "audio.wav", model), fake);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "whisper.cpp did not produce SRT at " + (job / "transcript.srt").string());

  use_fake("bad-srt");
  auto broken = run_whisper_cli(request(job / "audio.wav", model), fake);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Could not read SRT: the file is not valid UTF-8 text");
}

TEST_F(WhisperRun, AModelsFolderOnOneDriveIsNamedInTheError) {
  // Named only in the settings, while the model used below lies elsewhere in the sandbox. The hint
  // therefore follows the configured folder, not the model's path.
  const fs::path onedrive_models = sandbox.root() / "OneDrive" / "models";
  sandbox.write_file(sandbox.app_data() / "settings.json",
                     "{\"modelsDirectory\": \"" + onedrive_models.string() + "\"}");
  use_fake("fail");
  auto result = run_whisper_cli(request(job / "audio.wav", scripted_model_named("ggml-small.bin")),
                                testing::services_for(testing::fake_recogniser()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "whisper.cpp exited with exit code: 1:\nerror: always fails \u00b7 Models folder is on OneDrive \u2014 use "
            "Models folder \u2192 Use app data folder.");
}

TEST_F(WhisperRun, BadBytesAndFloodsOfOutputNeitherStopTheReadersNorTheRun) {
  const fs::path model = scripted_model_named("ggml-small.bin");
  use_fake("noisy");
  auto result = run_whisper_cli(request(job / "audio.wav", model), testing::services_for(testing::fake_recogniser()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->srt_text, "1\n00:00:00,000 --> 00:00:01,000\n fake words\n\n");
  const auto seen = progress.snapshot();
  // The one real progress value has to be picked out of the noise around it.
  EXPECT_NE(std::find(seen.begin(), seen.end(), 0.5f), seen.end());
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](float f) { return f >= 0.0f && f <= 1.0f; }));

  use_fake("noisy-fail");
  auto failed = run_whisper_cli(request(job / "audio.wav", model), testing::services_for(testing::fake_recogniser()));
  ASSERT_FALSE(failed);
  // Bytes that are not UTF-8 appear as replacement characters, so the message stays valid text.
  // The final error line shows that the output was read to its end.
  EXPECT_EQ(failed.error(), "whisper.cpp exited with exit code: 1:\nload failed: \uFFFD\uFFFD\nerror: the last words");
}

TEST_F(WhisperRun, TranslationWithASmallModelCarriesAWarning) {
  use_fake("ok");
  auto run = request(job / "audio.wav", scripted_model_named("ggml-base.bin"));
  run.options.translate = true;
  auto base = run_whisper_cli(run, testing::services_for(testing::fake_recogniser()));
  ASSERT_TRUE(base) << base.error();
  EXPECT_EQ(base->warning,
            "The selected model may be too small for reliable translation. Use small, medium, or large for "
            "translating non-English speech to English.");

  // Only the file name changes from base to small, and the warning goes away with it. In both
  // cases the run itself succeeds.
  run.model = scripted_model_named("ggml-small.bin");
  auto small = run_whisper_cli(run, testing::services_for(testing::fake_recogniser()));
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->warning, std::nullopt);
}

TEST_F(WhisperRun, FailsBeforeStartingWhenRecogniserModelOrLanguageIsWrong) {
  use_fake("ok");
  const fs::path model = scripted_model_named("ggml-small.bin");
  const auto fake = testing::services_for(testing::fake_recogniser());
  // Flattens a result to one string. An unexpected success becomes "succeeded", which matches none
  // of the expected errors and shows up in the failure output.
  const auto error_of = [&](const WhisperRunRequest& run, const WhisperRunServices& services) {
    auto result = run_whisper_cli(run, services);
    return result ? std::string("succeeded") : result.error();
  };

  // Each variant copies the working services and replaces one step, so the error can come only
  // from that step.
  WhisperRunServices missing = fake;
  missing.locate_recogniser = []() -> Result<fs::path> { return fail("whisper.cpp CLI not found."); };
  EXPECT_EQ(error_of(request(job / "audio.wav", model), missing), "whisper.cpp CLI not found.");

  WhisperRunServices bare_name = fake;
  bare_name.locate_recogniser = []() -> Result<fs::path> { return fs::path("whisper-cli"); };
  EXPECT_EQ(error_of(request(job / "audio.wav", model), bare_name), "Invalid whisper CLI path (no parent directory)");

  const fs::path not_a_program = sandbox.root() / "bin" / "whisper-cli";
  // The file exists, so locating it succeeds and the failure arises when the system is asked to
  // execute it.
  sandbox.write_file(not_a_program, "just text");
  EXPECT_EQ(error_of(request(job / "audio.wav", model), testing::services_for(not_a_program)),
            "Failed to run whisper (" + not_a_program.string() + "): Permission denied");

  WhisperRunServices locked = fake;
  locked.probe_model = [](const fs::path& path) -> Status { return fail("Cannot open model file " + path.string()); };
  EXPECT_EQ(error_of(request(job / "audio.wav", model), locked), "Cannot open model file " + model.string());

  EXPECT_EQ(error_of(request(job / "audio.wav", "vendor/models/ggml-medium.bin"), fake),
            "Medium is not installed. Open Models and download it.");

  // The first would read as an option on the command line; the others hold characters or capitals
  // that a code may not have. A hyphen inside is fine, as zh-tw gets through to the recogniser in
  // an earlier test.
  for (const char* language : {"-h", "en;rm", "../../x", "EN"}) {
    auto run = request(job / "audio.wav", model);
    run.language = language;
    EXPECT_EQ(error_of(run, fake), std::string("Invalid language code: ") + language + ". Pick a language from the list.");
  }
  // Covers all the cases above at once: use_fake gave the fake this file for its calls, and it was
  // never created.
  EXPECT_FALSE(fs::exists(calls_file())) << "a recogniser was started";
}

// The runtime's own discovery and probe, with the model named as the front end names it.
TEST_F(WhisperRun, FindsTheRecogniserAndTheModelTheWayTheProgramDoes) {
  // Placed in the project's vendor folder because the request below names the model by a relative
  // path, which the run has to resolve itself.
  testing::model_named(testing::scripted_model(kScript, "tiny"), sandbox.project() / "vendor" / "models",
                       "ggml-tiny.bin");
  sandbox.set_env("QUORVANE_WHISPER_CLI", testing::real_recogniser().string());
  auto run = request(testing::make_tone_wav(job / "audio.wav", 4), "vendor/models/ggml-tiny.bin");
  run.language = "en";
  auto result = run_whisper_cli(run);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->srt_text, kScriptedSrt);

  const fs::path missing = sandbox.root() / "nowhere" / "whisper-cli";
  // The variable is looked up afresh for each run, and a wrong path is an error rather than a
  // reason to search elsewhere.
  sandbox.set_env("QUORVANE_WHISPER_CLI", missing.string());
  auto not_found = run_whisper_cli(run);
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error(), "QUORVANE_WHISPER_CLI points to missing file: " + missing.string());
}

}  // namespace
}  // namespace qv
