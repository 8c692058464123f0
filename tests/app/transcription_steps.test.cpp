// The job's steps as the program runs them: the translation subsystem handed into the English
// clean-up and the secondary-language step.
#include "app/transcription_steps.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/translator_fixtures.h"
#include "support/whisper_fixtures.h"
#include "translation/translate_text.h"

namespace qv {
namespace {

TEST(AppTranscriptionSteps, TheCleanUpAndTheTranslationUseTheOfflineTranslator) {
  testing::Sandbox sandbox;
  testing::prepare_recogniser_env(sandbox);
  sandbox.unset_env(kAllowNetworkVariable);
  // Re-recognition gives nothing in any language, so the offline stage decides.
  sandbox.set_env("FAKE_WHISPER_MODE", "by-language");
  testing::install_fake_translator(sandbox);
  testing::set_translations(sandbox, {{"\u4f60\u597d", "hello"}});

  const TranscriptionSteps steps = app_transcription_steps();
  CueRepairRequest request;
  request.wav = testing::make_tone_wav(sandbox.root() / "audio.wav", 3);
  request.srt_text = "1\n00:00:00,500 --> 00:00:01,500\n\u4f60\u597d\n";
  request.model = sandbox.root() / "model.bin";
  sandbox.write_file(request.model, "model");
  request.job_dir = sandbox.sub("job");
  request.cancel = make_cancel_flag();
  request.whisper = testing::services_for(testing::fake_recogniser());
  auto cleaned = steps.clean_english_cues(request);
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(*cleaned, "1\n00:00:00,500 --> 00:00:01,500\nhello\n");

  auto translated = steps.translate_srt(request.srt_text, "zh", "en", make_cancel_flag());
  ASSERT_TRUE(translated) << translated.error();
  EXPECT_EQ(*translated, "1\n00:00:00,500 --> 00:00:01,500\nhello\n");
  EXPECT_EQ(testing::translator_runs(sandbox).size(), 2u);
}

}  // namespace
}  // namespace qv
