// The job's steps as the program runs them: the translation subsystem handed into the English
// clean-up and the secondary-language step.
#include "app/transcription_steps.h"

#include <gtest/gtest.h>

#include "support/real_translator.h"
#include "support/sandbox.h"
#include "support/translator_fixtures.h"
#include "support/whisper_fixtures.h"
#include "translation/translate_text.h"
#include "translation/translator_install.h"

namespace qv {
namespace {

/// A sandbox where re-recognition gives nothing in any language, so the offline stage decides.
class AppTranscriptionSteps : public ::testing::Test {
 protected:
  // Clears the network switch so that a value inherited from the shell that runs the tests can't
  // change what the clean-up does.
  void SetUp() override {
    testing::prepare_recogniser_env(sandbox);
    sandbox.unset_env(kAllowNetworkVariable);
    sandbox.set_env("FAKE_WHISPER_MODE", "by-language");
  }
  // Writes a fresh tone file and placeholder model for the given cues. The paths are fixed, so a
  // second call in one test overwrites the files of the first.
  CueRepairRequest request_for(const std::string& srt_text) const {
    CueRepairRequest request;
    request.wav = testing::make_tone_wav(sandbox.root() / "audio.wav", 3);
    request.srt_text = srt_text;
    request.model = sandbox.root() / "model.bin";
    sandbox.write_file(request.model, "model");
    request.job_dir = sandbox.sub("job");
    request.cancel = make_cancel_flag();
    request.whisper = testing::services_for(testing::fake_recogniser());
    return request;
  }

  testing::Sandbox sandbox;
  // Built with the fixture, before SetUp and the test body run. The steps therefore have to look
  // up the environment and the installed translator when they are called, not when they are
  // created.
  const TranscriptionSteps steps = app_transcription_steps();
};

TEST_F(AppTranscriptionSteps, TheCleanUpAndTheTranslationUseTheOfflineTranslator) {
  testing::install_fake_translator(sandbox);
  testing::set_translations(sandbox, {{"\u4f60\u597d", "hello"}});
  const CueRepairRequest request = request_for("1\n00:00:00,500 --> 00:00:01,500\n\u4f60\u597d\n");
  auto cleaned = steps.clean_english_cues(request);
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(cleaned->srt, "1\n00:00:00,500 --> 00:00:01,500\nhello\n");
  EXPECT_EQ(cleaned->warning, std::nullopt);

  auto translated = steps.translate_srt(request.srt_text, "zh", "en", make_cancel_flag());
  ASSERT_TRUE(translated) << translated.error();
  EXPECT_EQ(*translated, "1\n00:00:00,500 --> 00:00:01,500\nhello\n");
  // One run came from the clean-up and one from translate_srt, so neither step got its English
  // from anywhere else.
  EXPECT_EQ(testing::translator_runs(sandbox).size(), 2u);
}

TEST_F(AppTranscriptionSteps, TheRealTranslatorGivesTheChineseCuesEnglish) {
  const auto program = testing::real_translator();
  if (!program) GTEST_SKIP() << "CTranslate2 was not built (scripts/build-ctranslate2): no translator program";
  const std::filesystem::path folder = translate_model_dir();
  testing::make_translator_model(folder);
  // copy_file creates no directories, so the folder has to exist before this line.
  std::filesystem::copy_file(*program, folder / kTranslatorProgram);

  // The second cue holds no Chinese and must come back word for word, with its number and times,
  // next to the translated one.
  auto cleaned = steps.clean_english_cues(
      request_for("1\n00:00:00,500 --> 00:00:01,500\n\u4f60\u597d\n\n2\n00:00:01,500 --> 00:00:02,500\nfine\n"));
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(cleaned->srt, std::string("1\n00:00:00,500 --> 00:00:01,500\n") + testing::kModelSentence +
                          "\n\n2\n00:00:01,500 --> 00:00:02,500\nfine\n");
}

// Without an installed translator the clean-up still answers, and says why the Chinese text went.
TEST_F(AppTranscriptionSteps, TheCleanUpSaysWhenNoTranslatorIsInstalled) {
  // A mixed cue shows that only the Chinese goes: "OK" stays, and the space that followed it is
  // dropped too.
  auto cleaned = steps.clean_english_cues(request_for("1\n00:00:00,500 --> 00:00:01,500\nOK \u4f60\u597d\n"));
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(cleaned->srt, "1\n00:00:00,500 --> 00:00:01,500\nOK\n");
  // A missing translator is a warning beside a successful result, not an error. The number counts
  // cues, here 1, not characters.
  EXPECT_EQ(cleaned->warning,
            "The English clean-up could not translate 1 cue: Translation model not installed. Its Chinese, Japanese "
            "or Korean text was removed.");
}

}  // namespace
}  // namespace qv
