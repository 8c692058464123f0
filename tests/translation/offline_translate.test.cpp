// One run of the offline translator per text, with the stand-in program speaking its contract.
#include "translation/offline_translate.h"

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/utf8.h"
#include "support/sandbox.h"
#include "support/translator_fixtures.h"
#include "translation/language_codes.h"
#include "translation/time_limits.h"
#include "translation/translator_install.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(LanguageCodes, OnlineAndOfflineSpellings) {
  // Both spellings drop outer blanks, the ideographic space U+3000 included, and accept either
  // letter case. Online, zh and zh-TW become zh-CN and a bare pt becomes pt-PT, while pt-PT itself
  // comes out in lower case. Offline, zh-CN shrinks to zh but zh-tw stays apart.
  const struct {
    const char* code;
    const char* online;
    const char* offline;
  } cases[] = {
      {"zh", "zh-CN", "zh"},       {" ZH-cn\n", "zh-CN", "zh"}, {"zh-TW", "zh-CN", "zh-tw"},
      {"pt", "pt-PT", "pt"},       {"pt-PT", "pt-pt", "pt-pt"}, {"EN", "en", "en"},
      {"ja", "ja", "ja"},          {"\u3000yue ", "yue", "yue"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_online_lang(c.code), c.online) << c.code;
    EXPECT_EQ(normalize_offline_lang(c.code), c.offline) << c.code;
  }
  // Direction counts: Chinese to English is covered, English to Chinese is not.
  EXPECT_TRUE(offline_model_covers("zh-CN", "en"));
  EXPECT_FALSE(offline_model_covers("ja", "en"));
  EXPECT_FALSE(offline_model_covers("en", "zh-CN"));
  EXPECT_FALSE(offline_model_covers("zh-CN", "fr"));
}

class OfflineTranslate : public ::testing::Test {
 protected:
  // The limits are not held by the fixture, so a short one set in a test would reach the next test
  // in the same process if it were not put back here.
  void TearDown() override { set_translation_time_limits_for_tests({}); }

  testing::Sandbox sandbox;
};

TEST_F(OfflineTranslate, HandsTheTrimmedTextToOneRunWithTheFolderAndTheLanguagePair) {
  const fs::path folder = testing::install_fake_translator(sandbox);
  testing::set_translations(sandbox, {{"\u4f60\u597d\n\u4e16\u754c", "hello\nworld"}});

  // Three spellings of one pair must lead to the same command line; even zh-tw reaches the program
  // as zh.
  const struct {
    const char* source;
    const char* target;
  } pairs[] = {{"zh", "en"}, {"zh-CN", "EN"}, {"zh-tw", "en"}};
  for (const auto& pair : pairs) {
    auto translated = translate_offline("  \u4f60\u597d\n\u4e16\u754c \n", pair.source, pair.target);
    ASSERT_TRUE(translated) << translated.error();
    EXPECT_EQ(*translated, "hello\nworld");
  }
  // The outer blanks are gone from the recorded input, while the inner line feed is kept and shown
  // by the log as "\n".
  const std::string expected = folder.string() + "|--src|zh|--tgt|en|--device|cpu\t\u4f60\u597d\\n\u4e16\u754c";
  // Three equal lines for three equal texts: each call starts its own run, and no earlier answer
  // is reused.
  EXPECT_EQ(testing::translator_runs(sandbox), std::vector<std::string>(3, expected));
}

TEST_F(OfflineTranslate, StartsNothingForEqualLanguagesABlankTextOrAPairTheModelDoesNotCover) {
  testing::install_fake_translator(sandbox);
  testing::set_translations(sandbox, {});

  // zh and zh-tw count as the same language here, so the text comes back with its blanks, whereas
  // the blank text of a real pair comes back empty.
  EXPECT_EQ(*translate_offline(" \u4f60\u597d ", "zh", "zh-tw"), " \u4f60\u597d ") << "unchanged, not trimmed";
  EXPECT_EQ(*translate_offline(" \n\t", "zh", "en"), "");
  // One pair with an uncovered source, one in the wrong direction and one with an uncovered
  // target.
  for (const auto& [source, target] : {std::pair{"ja", "en"}, std::pair{"en", "zh"}, std::pair{"zh", "de"}}) {
    auto refused = translate_offline("text", source, target);
    ASSERT_FALSE(refused) << source << " " << target;
    EXPECT_EQ(refused.error(), kOfflinePairRefused);
  }
  // Checked last, so that it speaks for all five calls above.
  EXPECT_TRUE(testing::translator_runs(sandbox).empty());
}

TEST_F(OfflineTranslate, SaysWhatIsMissingOrWhatTheRunAnswered) {
  // The mode plays no part in the first two cases, where there is no program to start. The third
  // gets its answer without weights and expects it free of the padding.
  const struct {
    const char* name;
    bool program;
    bool weights;
    const char* mode;
    std::string result;  // a translation, or the error text
    bool ok;
  } cases[] = {
      {"nothing installed", false, false, "padded", "Translation model not installed.", false},
      {"weights without the program", false, true, "padded", "Offline translator binary missing. Re-download from Models.",
       false},
      {"the program decides even without weights", true, false, "padded", "hello there", true},
      {"blank output", true, true, "blank", "Offline translate returned empty.", false},
      {"a reason on standard error, without its line break", true, true, "fail",
       "Offline translate error: model failed to load", false},
      {"a signal first, then what the program said", true, true, "abort",
       "Offline translate error: killed by signal 6 (SIGABRT): munmap_chunk(): invalid pointer", false},
  };
  for (const auto& c : cases) {
    // Each case starts without the folder, so a program left by one case can't satisfy another
    // that needs it missing.
    fs::remove_all(translate_model_dir());
    if (c.program) testing::install_fake_translator(sandbox, c.weights);
    // The fixture's installer brings the program along, so weights on their own are written by
    // hand.
    if (!c.program && c.weights) sandbox.write_file(translate_model_dir() / kTranslatorWeights, "weights");
    testing::set_translator_mode(sandbox, c.mode);
    auto translated = translate_offline("\u4f60\u597d", "zh", "en");
    EXPECT_EQ(translated.ok(), c.ok) << c.name;
    EXPECT_EQ(translated ? *translated : translated.error(), c.result) << c.name;
  }
}

TEST_F(OfflineTranslate, AnErrorWithoutEndIsCutToItsLastLines) {
  testing::install_fake_translator(sandbox);
  testing::set_translator_mode(sandbox, "flood");
  auto translated = translate_offline("\u4f60\u597d", "zh", "en");
  ASSERT_FALSE(translated);
  EXPECT_LE(translated.error().size(), kMaxLogTextBytes);
  EXPECT_THAT(translated.error(), StartsWith("Offline translate error: "));
  EXPECT_THAT(translated.error(), EndsWith(": cannot load model.bin: bad magic"));
}

// Writing to a pipe nobody reads raises SIGPIPE, which by default ends the process. The call has
// to come back with an error instead.
TEST_F(OfflineTranslate, AChildThatClosesItsInputIsAStdinError) {
  testing::install_fake_translator(sandbox);
  testing::set_translator_mode(sandbox, "close-stdin");
  // More than a pipe holds, so the write meets the closed end.
  const std::string long_text(4 * 1024 * 1024, 'x');
  auto translated = translate_offline("\u4f60" + long_text, "zh", "en");
  ASSERT_FALSE(translated);
  EXPECT_THAT(translated.error(), StartsWith("Offline translate stdin: "));
}

TEST_F(OfflineTranslate, ARunEndsWithinASecondOfACancelAndAtItsTimeLimit) {
  testing::install_fake_translator(sandbox);
  testing::set_translator_mode(sandbox, "hang");

  CancelFlag cancel = make_cancel_flag();
  // The thread holds its own copy of the flag's handle, and jthread joins at the end of the test.
  std::jthread canceller([cancel] {
    std::this_thread::sleep_for(300ms);
    cancel->store(true);
  });
  auto started = std::chrono::steady_clock::now();
  auto cancelled = translate_offline("\u4f60\u597d", "zh", "en", cancel);
  // The cancel comes at 300 ms, so 1300 ms leaves the run one second to end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1300ms);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Translation cancelled.");

  // Set only after the cancelled run: earlier, the limit would lie just 100 ms behind the cancel
  // and could end that run first. The next call passes no flag, so the limit alone can stop it.
  set_translation_time_limits_for_tests({.translator_run = 400ms});
  started = std::chrono::steady_clock::now();
  auto late = translate_offline("\u4f60\u597d", "zh", "en");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "Offline translate failed: the translator gave no answer within 400 ms");
}

TEST_F(OfflineTranslate, AFolderPathThatIsNotTextIsRefusedBeforeAnyRun) {
  // The application-data folder passes over a LOCALAPPDATA or XDG_DATA_HOME that is not UTF-8, but
  // a home folder is taken as it is.
  const fs::path odd = sandbox.root() / "odd\xff";
  fs::create_directories(odd);
  sandbox.set_env("LOCALAPPDATA", "");
  sandbox.set_env("XDG_DATA_HOME", "");
  sandbox.set_env("HOME", odd.string());
  // Installed after HOME has changed, so the program lies in the odd folder and the refusal can't
  // come from a missing program.
  testing::install_fake_translator(sandbox);
  auto translated = translate_offline("\u4f60\u597d", "zh", "en");
  ASSERT_FALSE(translated);
  EXPECT_EQ(translated.error(), "Invalid model path");
  EXPECT_TRUE(testing::translator_runs(sandbox).empty());
}

}  // namespace
}  // namespace qv
