/*
 * Checks the ladder of attempts around a recogniser run: first with the options as given, then
 * without flash attention, then without DTW, skipping steps that would change nothing. Some tests
 * drive the real recogniser with a scripted model. The others use a fake whose behaviour is chosen
 * by an environment variable and which logs each start to a file, so attempts can be counted. Bad
 * language codes and cancellation must end the ladder early.
 */
#include "media/run_options.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/whisper_fixtures.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using testing::Sandbox;

// The bar separates two cues; the real recogniser times them at 0 to 2 s and 2.5 to 4.5 s when the
// audio is long enough.
constexpr const char* kScript = "Hello there|General Kenobi";

class WhisperRetry : public ::testing::Test {
 protected:
  // The job folder must exist before a test writes its audio there.
  void SetUp() override {
    testing::prepare_recogniser_env(sandbox);
    fs::create_directories(job);
  }

  // Sets the two options the ladder varies; a test changes other fields on the returned request.
  WhisperRunRequest request(const fs::path& wav, const fs::path& model, bool flash_attn,
                            std::optional<std::string> dtw_preset) {
    WhisperRunRequest made = testing::run_request(wav, model, job);
    made.options.flash_attn = flash_attn;
    made.options.dtw_preset = std::move(dtw_preset);
    return made;
  }
  // One line of arguments per recogniser the fake saw started.
  std::vector<std::string> fake_calls() const {
    // A log that does not exist reads as no calls, which is what a test expects when no recogniser
    // may start.
    std::vector<std::string> calls;
    std::ifstream in(sandbox.root() / "fake-calls.txt");
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }

  Sandbox sandbox;
  fs::path job = sandbox.root() / "job";
};

// A model whose four decoder layers have two heads each: the "tiny" alignment heads do not fit
// it, and the recogniser dies of SIGSEGV when asked for DTW without flash attention.
TEST_F(WhisperRetry, RecoversFromADtwCrashOfTheRealRecogniser) {
  const fs::path model = testing::model_named(testing::scripted_model(kScript, "small", {"--n-text-layer", "4"}),
                                              sandbox.root() / "models", "ggml-tiny.bin");
  const fs::path wav = testing::make_tone_wav(job / "audio.wav", 6);
  const auto real = testing::services_for(testing::real_recogniser());
  // With flash attention already off, the only step left after the first attempt is dropping DTW.
  const auto run = request(wav, model, false, "tiny");

  // A single run must crash first; otherwise the recovery below could succeed without any retry.
  auto single = run_whisper_cli(run, real);
  ASSERT_FALSE(single);
  // rfind from position 0 tests for a prefix only, because the log text after it is not fixed.
  EXPECT_EQ(single.error().rfind("whisper.cpp was killed by signal 11 (SIGSEGV):\n", 0), 0u) << single.error();

  auto recovered = run_whisper_with_retry(run, real);
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_EQ(recovered->srt_text,
            "1\n00:00:00,000 --> 00:00:02,000\n Hello there\n\n2\n00:00:02,500 --> 00:00:04,500\n General Kenobi\n\n");
  // The two flags go together here: the text came from the attempt without DTW, and the result
  // says that DTW was given up.
  EXPECT_FALSE(recovered->dtw_used);
  EXPECT_TRUE(recovered->retried_without_dtw);
}

TEST_F(WhisperRetry, AModelThatFitsItsPresetAlignsOnTheFirstAttempt) {
  // This scripted model is built to suit the "tiny" preset, so DTW with flash attention off works
  // at once.
  const fs::path model = testing::model_named(testing::scripted_model(kScript, "dtw"), sandbox.root() / "models",
                                              "ggml-tiny.bin");
  auto run = request(testing::make_tone_wav(job / "audio.wav", 3), model, false, "tiny");
  run.language = "en";  // detection costs this model several seconds
  auto result = run_whisper_with_retry(run, testing::services_for(testing::real_recogniser()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->dtw_used);
  EXPECT_FALSE(result->retried_without_dtw);
}

TEST_F(WhisperRetry, ClimbsTheLadderByTheOptionsGiven) {
  const fs::path model = testing::model_named(testing::scripted_model(kScript), sandbox.root() / "models",
                                              "ggml-tiny.bin");
  // "fail-if:" makes the fake fail when it gets that argument. With "-fa", the second attempt
  // drops flash attention and still has DTW, so dtw_used stays true and retried is false. With
  // "-dtw", attempts one and two both carry it and the third succeeds without it. When flash
  // attention is off from the start, that middle attempt is skipped and two are enough.
  const struct {
    const char* fake_mode;
    bool flash_attn;
    std::optional<std::string> dtw;
    std::size_t attempts;
    std::optional<bool> dtw_used;  // none: the ladder fails
    bool retried;
  } cases[] = {
      {"fail-if:-fa", true, "tiny", 2, true, false},
      {"fail-if:-dtw", true, "tiny", 3, false, true},
      {"fail-if:-dtw", false, "tiny", 2, false, true},
      {"fail-if:-fa", true, std::nullopt, 2, false, false},
      {"fail", false, std::nullopt, 1, std::nullopt, false},
      {"fail", true, "tiny", 3, std::nullopt, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.fake_mode) + (test.flash_attn ? " fa" : "") + (test.dtw ? " dtw" : ""));
    // The log gains a line per start, so one left over from the previous row would inflate this
    // row's count.
    fs::remove(sandbox.root() / "fake-calls.txt");
    sandbox.set_env("FAKE_WHISPER_MODE", test.fake_mode);
    sandbox.set_env("FAKE_WHISPER_CALLS", (sandbox.root() / "fake-calls.txt").string());

    auto result = run_whisper_with_retry(request(job / "audio.wav", model, test.flash_attn, test.dtw),
                                         testing::services_for(testing::fake_recogniser()));
    EXPECT_EQ(fake_calls().size(), test.attempts);
    // Stops the test on a mismatch, since dtw_used has no value in the rows where the ladder
    // fails.
    ASSERT_EQ(result.ok(), test.dtw_used.has_value()) << (result ? "" : result.error());
    if (result) {
      EXPECT_EQ(result->dtw_used, *test.dtw_used);
      EXPECT_EQ(result->retried_without_dtw, test.retried);
    }
  }
}

TEST_F(WhisperRetry, AnExhaustedLadderQuotesTheFirstAndTheLastError) {
  sandbox.set_env("FAKE_WHISPER_MODE", "fail");
  const fs::path model = testing::model_named(testing::scripted_model(kScript), sandbox.root() / "models",
                                              "ggml-small.bin");
  const auto fake = testing::services_for(testing::fake_recogniser());
  const std::string one = "whisper.cpp exited with exit code: 1:\nerror: always fails";

  // Flash attention is on and no preset is set, so there are two attempts. Their errors are joined
  // by the retry note, the first one leading.
  auto twice = run_whisper_with_retry(request(job / "audio.wav", model, true, std::nullopt), fake);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), one + "\n\n\u2014 Retried without flash-attn / DTW \u2014\n" + one);

  // With nothing to drop there is a single attempt, and its error stands alone without the note.
  auto once = run_whisper_with_retry(request(job / "audio.wav", model, false, std::nullopt), fake);
  ASSERT_FALSE(once);
  EXPECT_EQ(once.error(), one);
}

// No other option makes a bad language code good, so the ladder is not climbed for one.
TEST_F(WhisperRetry, AnUnknownLanguageIsReportedOnceAndStartsNoRecogniser) {
  // The log is switched on so that its absence at the end proves that no recogniser started.
  sandbox.set_env("FAKE_WHISPER_CALLS", (sandbox.root() / "fake-calls.txt").string());
  const fs::path model = testing::model_named(testing::scripted_model(kScript), sandbox.root() / "models",
                                              "ggml-tiny.bin");
  // Both options are on, so an ordinary failure would have been tried three times.
  auto run = request(job / "audio.wav", model, true, "tiny");
  run.language = "en;rm";
  auto result = run_whisper_with_retry(run, testing::services_for(testing::fake_recogniser()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Invalid language code: en;rm. Pick a language from the list.");
  EXPECT_TRUE(fake_calls().empty());
}

TEST_F(WhisperRetry, ACancelDuringTheFirstAttemptStartsNoOther) {
  sandbox.set_env("FAKE_WHISPER_MODE", "hang");
  sandbox.set_env("FAKE_WHISPER_CALLS", (sandbox.root() / "fake-calls.txt").string());
  const fs::path model = testing::model_named(testing::scripted_model(kScript), sandbox.root() / "models",
                                              "ggml-tiny.bin");
  auto run = request(job / "audio.wav", model, true, "tiny");
  // The thread holds its own copy of the flag's handle and joins when the test ends. The 400 ms
  // let the first attempt start; a cancel before that would leave no logged call and fail the last
  // check.
  std::jthread canceller([cancel = run.cancel] {
    std::this_thread::sleep_for(400ms);
    cancel->store(true);
  });
  auto result = run_whisper_with_retry(run, testing::services_for(testing::fake_recogniser()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Transcription cancelled.");
  // The same options give three attempts when the fake merely fails, so one call shows that the
  // cancel stopped the ladder.
  EXPECT_EQ(fake_calls().size(), 1u);
}

}  // namespace
}  // namespace qv
