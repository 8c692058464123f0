// The secondary-language subtitles: a transcript translated cue by cue, with the pipeline's own
// SRT reader and writer as the app hands them in.
#include "translation/transcript_translation.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/transcription_steps.h"
#include "core/json.h"
#include "support/sandbox.h"
#include "support/test_server.h"
#include "support/translator_fixtures.h"
#include "translation/translate_text.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The second cue's text is missing from the translations that SetUp provides, so a test that uses
// them unchanged fails at that cue.
constexpr const char* kThreeCues =
    "1\n00:00:01,000 --> 00:00:02,000\n\u4f60\u597d\n\n"
    "2\n00:00:02,500 --> 00:00:03,000\n\u4e16\u754c\n\n"
    "3\n00:00:04,000 --> 00:00:05,000\n\u518d\u89c1\n";

class TranscriptTranslation : public ::testing::Test {
 protected:
  // The installed fake program looks its answers up in the table given here. Clearing both
  // variables keeps translations offline until a test sets them itself.
  void SetUp() override {
    sandbox.unset_env(kAllowNetworkVariable);
    sandbox.unset_env(kLibreTranslateVariable);
    testing::install_fake_translator(sandbox);
    testing::set_translations(sandbox, {{"\u4f60\u597d", "hello"}, {"\u518d\u89c1", "goodbye"}});
  }
  // The default flag is made anew at each call, so no cancel carries over from one translation to
  // the next. The SRT reader and writer are passed in as an argument.
  Result<std::string> translate(const std::string& srt, const std::string& from, const std::string& to,
                                const CancelFlag& cancel = make_cancel_flag()) {
    return translate_srt(srt, from, to, cancel, srt_cue_text_codec());
  }

  testing::Sandbox sandbox;
};

TEST_F(TranscriptTranslation, EachCueIsTranslatedAndKeepsItsTimes) {
  // The table is given again with the second cue's text in it, so that all three cues succeed.
  testing::set_translations(sandbox, {{"\u4f60\u597d", "hello"}, {"\u4e16\u754c", "world"}, {"\u518d\u89c1", "goodbye"}});
  auto translated = translate(kThreeCues, "zh", "en");
  ASSERT_TRUE(translated) << translated.error();
  EXPECT_EQ(*translated,
            "1\n00:00:01,000 --> 00:00:02,000\nhello\n\n2\n00:00:02,500 --> 00:00:03,000\nworld\n\n"
            "3\n00:00:04,000 --> 00:00:05,000\ngoodbye\n");
  EXPECT_EQ(testing::translator_runs(sandbox).size(), 3u) << "one translator run per cue";
}

TEST_F(TranscriptTranslation, LanguagesOrTextThatNeedNoTranslation) {
  // The codes are compared without regard to case. Had the text been parsed, the result would be
  // empty, as it is for "no cue here" below.
  EXPECT_EQ(*translate("not SRT at all", "en", "EN"), "not SRT at all") << "byte for byte, not parsed";
  // A blank in front: the codes differ here, so the cues are read and written again, but each
  // text stays as it is.
  EXPECT_EQ(*translate("7\n00:00:01,000 --> 00:00:02,000\n\u4f60\u597d\n", " zh", "zh"),
            "1\n00:00:01,000 --> 00:00:02,000\n\u4f60\u597d\n");
  EXPECT_EQ(*translate("no cue here", "zh", "en"), "");
  // Covers all three calls above: neither equal languages nor a text without cues starts the
  // translator.
  EXPECT_TRUE(testing::translator_runs(sandbox).empty());
}

TEST_F(TranscriptTranslation, TheFirstFailingCueDecidesAndTheRestAreNotTranslated) {
  auto translated = translate(kThreeCues, "zh", "en");
  ASSERT_FALSE(translated);
  EXPECT_EQ(translated.error(), "Offline translate error: no translation for: \u4e16\u754c")
      << "the installed translator's own failure, not \"not installed\"";
  // One run for the first cue and one for the second, which fails. The third is never started, and
  // no partial SRT is returned.
  EXPECT_EQ(testing::translator_runs(sandbox).size(), 2u);
}

// A hostile or broken service answers anything; each reply is text of its own cue only.
TEST_F(TranscriptTranslation, EachReplyIsTextOfItsOwnCueNeverMoreCues) {
  test::TestServer server(sandbox.sub("server"), test::TestServer::Scheme::http);
  sandbox.set_env(kAllowNetworkVariable, "1");
  sandbox.set_env(kLibreTranslateVariable, server.url("/"));
  const std::string two_cues = "1\n00:00:01,000 --> 00:00:02,000\nhello\n\n2\n00:00:03,000 --> 00:00:04,000\nworld\n";
  // Serving the path again replaces the earlier reply. Both cues of one translation receive the
  // same text.
  auto reply_with = [&](const std::string& text) {
    server.serve("/translate", test::Route{.body = to_compact_json(Json{{"translatedText", text}})});
    return translate(two_cues, "en", "de");
  };
  // The expected SRT always has two cues with their own numbers and times, so a reply that added a
  // cue or moved a time would not match.
  auto both_cues = [](const std::string& text) {
    return "1\n00:00:01,000 --> 00:00:02,000\n" + text + "\n\n2\n00:00:03,000 --> 00:00:04,000\n" + text + "\n";
  };

  // In the first case the blank line goes, since it would end the cue, and "99" stays as plain
  // text. In the second a lone carriage return counts as a line end, the line of blanks is dropped
  // and so is the break at the end, which leaves two lines.
  const struct {
    const char* name;
    std::string reply;
    std::string cue_text;
  } kept[] = {
      // The timing line is written behind a zero-width space, so no reader takes it for one.
      {"blank line and a timing line", "X\n\n99\n00:00:00,000 --> 99:00:00,000\nINJECTED",
       "X\n99\n\u200B00:00:00,000 --> 99:00:00,000\nINJECTED"},
      {"carriage returns and blank-looking lines", "Hallo\r\r \t \r\nWelt\r\n", "Hallo\nWelt"},
      {"two lines stay two lines", "Hallo\nWelt", "Hallo\nWelt"},
  };
  for (const auto& c : kept) {
    auto translated = reply_with(c.reply);
    ASSERT_TRUE(translated) << c.name << ": " << translated.error();
    EXPECT_EQ(*translated, both_cues(c.cue_text)) << c.name;
  }

  // A reply with nothing but blank lines counts as empty. The long one is refused with its size in
  // bytes, and a refused reply fails the whole translation rather than leaving its cue out.
  const struct {
    const char* name;
    std::string reply;
    std::string error;
  } refused[] = {
      {"empty", "", "LibreTranslate returned empty text."},
      {"only blank lines", "\n\r\n \n", "LibreTranslate returned empty text."},
      {"3 MB for a word", std::string(3'000'000, 'a'), "Translation reply is too long for its cue (3000000 bytes)."},
  };
  for (const auto& c : refused) EXPECT_EQ(reply_with(c.reply).error(), c.error) << c.name;
}

TEST_F(TranscriptTranslation, ACancelEndsItBeforeTheNextCueAndEndsTheRunningTranslator) {
  // The fake program does not finish by itself in this mode, so nothing but the cancel can end the
  // run in time.
  testing::set_translator_mode(sandbox, "hang");
  CancelFlag cancel = make_cancel_flag();
  std::jthread canceller([cancel] {
    std::this_thread::sleep_for(300ms);
    cancel->store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  auto translated = translate(kThreeCues, "zh", "en", cancel);
  // 300 ms until the flag is set, plus one second to stop the running program.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1300ms);
  ASSERT_FALSE(translated);
  EXPECT_EQ(translated.error(), "Translation cancelled.");
  EXPECT_EQ(testing::translator_runs(sandbox).size(), 1u) << "no cue after the cancel";
}

}  // namespace
}  // namespace qv
