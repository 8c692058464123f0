// The English clean-up of CJK cues: the text rules, the language ladder with a stand-in recogniser
// that answers by spoken language, the real recogniser where every language answers CJK, and the
// offline and stripping stages.
#include "media/cjk_cleanup.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/whisper_fixtures.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The table takes both ends of each counted range, U+4E00 to U+9FFF, U+3400 to U+4DBF, U+3040 to
// U+30FF and U+AC00 to U+D7AF, then code points outside them: CJK punctuation, full-width and
// half-width forms, U+1100, U+D7B0 and two beyond U+FFFF. One counted character anywhere makes the
// whole text CJK, as in the last row.
TEST(CjkText, OnlyTheFourRangesCount) {
  const struct {
    const char* text;
    bool cjk;
  } cases[] = {
      {"plain words", false},   {"\u4e00", true},           {"\u9fff", true},      {"\u3400", true},
      {"\u4dbf", true},         {"\u3040", true},           {"\u30ff", true},      {"\uac00", true},
      {"\ud7af", true},         {"\u3002", false},          {"\uff21\uff76", false}, {"\u1100", false},
      {"\ud7b0", false},        {"\U00020000", false},      {"\U0002F800", false}, {"ok \u4f60 ok", true},
  };
  for (const auto& c : cases) EXPECT_EQ(contains_cjk(c.text), c.cjk) << c.text;

  // Stripping removes the characters and nothing else, so the spaces on both sides of the removed
  // word stay as two. Closing that gap is left to collapse_whitespace.
  EXPECT_EQ(strip_cjk("Hello \u4f60\u597d world\u3002"), "Hello  world\u3002");
  // The ideographic space U+3000 counts as whitespace, runs shrink to one space, and both ends are
  // trimmed, so a text of blanks becomes empty.
  EXPECT_EQ(collapse_whitespace("\u3000 a\t\tb\n\n c  "), "a b c");
  EXPECT_EQ(collapse_whitespace(" \n "), "");
  const std::vector<SrtCue> cues = {{"hi", 1, 0, 1}, {"\u4f60", 2, 1, 2}, {"\u3002 ok", 3, 2, 3}, {"\ud55c", 4, 3, 4}};
  // The indices are positions in the vector, counted from 0, not the cue numbers: the cues
  // numbered 2 and 4 give 1 and 3.
  EXPECT_EQ(cjk_cue_indices(cues), (std::vector<std::size_t>{1, 3}));
}

// The caller's languages come first, in lower case and in their order, repeats included; then
// those of zh, ja, ko and yue that are not there yet. An empty text and a plain "auto" are left
// out, while "AUTO" passes and comes out as "auto".
TEST(CjkText, TheLanguageLadder) {
  using Languages = std::vector<std::string>;
  const struct {
    Languages input;
    Languages ladder;
  } cases[] = {
      {{"auto"}, {"zh", "ja", "ko", "yue"}},
      {{"EN", "ZH"}, {"en", "zh", "ja", "ko", "yue"}},
      {{"", "ja", "ja", "AUTO"}, {"ja", "ja", "auto", "zh", "ko", "yue"}},
      // Texts that would become file names or recogniser options are no language.
      {{"../x", "-tr", "en us", "de"}, {"de", "zh", "ja", "ko", "yue"}},
  };
  for (const auto& c : cases) EXPECT_EQ(retranscription_languages(c.input), c.ladder);

  // The job sets three things the rerun has to undo (the dtw preset, the length limit and flash
  // attention) and two it has to carry over (6 threads and a beam of 3).
  WhisperOptions job;
  job.dtw_preset = "tiny";
  job.max_len = 1;
  job.flash_attn = true;
  job.threads = 6;
  job.beam_size = 3;
  const WhisperOptions rerun = retranscription_options(job);
  EXPECT_FALSE(rerun.dtw_preset);
  EXPECT_EQ(rerun.max_len, 0u);
  EXPECT_FALSE(rerun.flash_attn);
  EXPECT_TRUE(rerun.translate);
  EXPECT_EQ(rerun.threads, 6u);
  EXPECT_EQ(rerun.beam_size, 3u);
}

// Each test gets a cue repair request with its own audio, job folder and model file, answered by a
// fake recogniser that is steered through environment variables. Tests change the request's fields
// before they run a stage.
class CjkCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::prepare_recogniser_env(sandbox);
    sandbox.set_env("FAKE_WHISPER_MODE", "by-language");
    sandbox.set_env("FAKE_WHISPER_CALLS", calls_file.string());
    request.wav = testing::make_tone_wav(sandbox.root() / "audio.wav", 6);
    request.job_dir = sandbox.sub("job");
    request.model = sandbox.root() / "model.bin";
    sandbox.write_file(request.model, "model");
    request.options.threads = 2;
    // Switched on here so that the " -nfa " checked in the logged commands proves that the rerun
    // turned it off.
    request.options.flash_attn = true;
    request.cancel = make_cancel_flag();
    request.whisper = testing::services_for(testing::fake_recogniser());
  }
  // The table reads "language=text;language=text". An empty text after the equals sign is an
  // answer without words; the tests below use "!" or an empty table where no language should yield
  // a usable text.
  void answer_by_language(const std::string& table) { sandbox.set_env("FAKE_WHISPER_TEXTS", table); }
  // One element for each logged run. A log that does not exist reads as an empty list, which is
  // how tests prove that no recogniser was started.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::ifstream in(calls_file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> languages_tried() const {
    std::vector<std::string> languages;
    for (const auto& line : calls()) {
      // Cuts out the word after " -l ": with " -l zh -tr", the text from at + 4 to the next space
      // is "zh". The line has to contain " -l ", since the position is used without a check.
      const auto at = line.find(" -l ");
      languages.push_back(line.substr(at + 4, line.find(' ', at + 4) - at - 4));
    }
    return languages;
  }

  // Declared before calls_file, whose initialiser asks the sandbox for its root; members are
  // initialised in the order of their declaration.
  testing::Sandbox sandbox;
  fs::path calls_file = sandbox.root() / "calls.txt";
  CueRepairRequest request;
};

TEST_F(CjkCleanup, EachCjkCueTakesTheFirstLanguageThatGivesTextFreeOfCjk) {
  // First language: CJK text; second: nothing; third: Latin text.
  answer_by_language("zh=\u4e2d\u6587;ja=;ko=words from korean");
  // The first cue starts at 50 ms to reach the clamp at the start of the audio, the second needs
  // no repair, and the third mixes Latin and CJK text.
  request.srt_text =
      "1\n00:00:00,050 --> 00:00:01,000\n\u4f60\u597d\n\n"
      "2\n00:00:02,000 --> 00:00:03,000\nplain\n\n"
      "3\n00:00:04,000 --> 00:00:05,000\nmixed \u4e16\u754c\n";

  auto repaired = retranscribe_cjk_cues(request);
  ASSERT_TRUE(repaired) << repaired.error();
  // A successful answer replaces the cue's whole text, so the word "mixed" goes too. Numbers and
  // times stay as they were.
  EXPECT_EQ(*repaired,
            "1\n00:00:00,050 --> 00:00:01,000\nwords from korean\n\n2\n00:00:02,000 --> 00:00:03,000\nplain\n\n"
            "3\n00:00:04,000 --> 00:00:05,000\nwords from korean\n");
  // Each of the two CJK cues stops at ko, so yue is not tried, and the plain cue causes no run.
  EXPECT_EQ(languages_tried(), (std::vector<std::string>{"zh", "ja", "ko", "zh", "ja", "ko"}));
  for (const auto& line : calls()) {
    EXPECT_THAT(line, HasSubstr(" -tr ")) << "translated into English";
    EXPECT_THAT(line, HasSubstr(" -nfa ")) << "flash attention off";
    EXPECT_THAT(line, Not(HasSubstr(" -ml "))) << "no length limit";
  }
  // File names carry the cue's position counted from 0 and the language, which keeps the attempts
  // of one job apart.
  EXPECT_THAT(calls()[0], HasSubstr((request.job_dir / "retranslate" / "retranslate_0_zh").string()));
  // The cut starts at 0 for a cue that starts within 120 ms, and ends 120 ms after the cue.
  const auto bytes = fs::file_size(request.job_dir / "retranslate" / "seg_0.wav");
  // After a 44-byte header, 16 kHz mono 16-bit audio takes 32 bytes per millisecond. The first cut
  // runs from 0 to 1000 + 120 ms, so 1120 ms; the third from 3880 to 5120 ms, so 1240 ms.
  EXPECT_NEAR(static_cast<double>(bytes - 44) / 32.0, 1120.0, 2.0);
  EXPECT_NEAR(static_cast<double>(fs::file_size(request.job_dir / "retranslate" / "seg_2.wav") - 44) / 32.0, 1240.0,
              2.0);
}

// The two stages treat unchanged text differently: retranscribe_cjk_cues hands back its input with
// the CRLF line ends and cue number 5, while clean_english_cues writes the cues again, numbered
// from 1 and with plain line feeds.
TEST_F(CjkCleanup, WithoutCjkNothingRunsAndTheTextIsOnlyWrittenAnew) {
  request.srt_text = "5\r\n00:00:01,000 --> 00:00:02,000\r\nhello \u3002\r\n";
  EXPECT_EQ(*retranscribe_cjk_cues(request), request.srt_text) << "byte for byte";
  EXPECT_EQ(clean_english_cues(request, {})->srt, "1\n00:00:01,000 --> 00:00:02,000\nhello \u3002\n");
  EXPECT_EQ(clean_english_cues(request, {})->warning, std::nullopt) << "nothing to translate, nothing lost";
  // A text without a readable cue is returned as it is by the first stage and becomes empty once
  // the cues are written anew.
  request.srt_text = "nothing to read";
  EXPECT_EQ(*retranscribe_cjk_cues(request), "nothing to read");
  EXPECT_EQ(clean_english_cues(request, {})->srt, "");
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(fs::exists(request.job_dir / "retranslate"));
}

TEST_F(CjkCleanup, WhatNothingRepairsIsStrippedAndACueLeftEmptyIsDropped) {
  answer_by_language("zh=!;ja=!;ko=!;yue=!");
  request.srt_text =
      "1\n00:00:01,000 --> 00:00:02,000\nHello \u4f60\u597d  world\n\n"
      "2\n00:00:02,000 --> 00:00:03,000\n\u4f60\u597d\u4e16\u754c\n\n"
      "3\n00:00:03,000 --> 00:00:04,000\n\u518d\u89c1\n";
  std::vector<std::string> asked;
  const ChineseToEnglish translator = [&](const std::string& text, const CancelFlag&) -> Result<std::string> {
    asked.push_back(text);
    if (text == "\u518d\u89c1") return std::string("goodbye");
    if (text == "\u4f60\u597d\u4e16\u754c") return std::string("\u4f60 hello");  // still CJK: not taken
    return fail("Offline translate error: no");
  };
  // Cue 1 gets an error, so it is stripped and its spaces collapsed; cue 2 gets CJK back, so
  // stripping leaves nothing and it is dropped; cue 3 takes "goodbye" and moves up to number 2.
  auto cleaned = clean_english_cues(request, translator);
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(cleaned->srt,
            "1\n00:00:01,000 --> 00:00:02,000\nHello world\n\n2\n00:00:03,000 --> 00:00:04,000\ngoodbye\n");
  // The count of untranslated cues covers the one whose translation returned an error. Cue 2 did
  // get an answer and shows up as the dropped cue instead.
  EXPECT_EQ(cleaned->warning,
            "The English clean-up could not translate 1 cue: Offline translate error: no. Its Chinese, Japanese or "
            "Korean text was removed; 1 cue left without text was dropped.");
  EXPECT_EQ(asked.size(), 3u);
  // Three cues times the four languages of the ladder, as no answer ends the search early.
  EXPECT_EQ(languages_tried().size(), 12u) << "every language for every cue";
}

TEST_F(CjkCleanup, EveryLanguageGivingCjkWithTheRealRecogniser) {
  // One scripted model answers the same for every language: the first answer is kept and goes on
  // to the offline stage.
  request.whisper = testing::services_for(testing::real_recogniser());
  request.model = testing::scripted_model("\u4f60\u597d\u4e16\u754c");
  request.srt_text = "1\n00:00:01,000 --> 00:00:03,000\n\u539f\u6587\n";
  std::vector<std::string> asked;
  const ChineseToEnglish translator = [&](const std::string& text, const CancelFlag&) -> Result<std::string> {
    asked.push_back(text);
    return std::string("hello world");
  };
  auto repaired = retranscribe_cjk_cues(request);
  ASSERT_TRUE(repaired) << repaired.error();
  // The recogniser's CJK answer still replaces the old cue text, because no language gave anything
  // better.
  EXPECT_EQ(*repaired, "1\n00:00:01,000 --> 00:00:03,000\n\u4f60\u597d\u4e16\u754c\n");
  for (const char* language : {"zh", "ja", "ko", "yue"}) {
    EXPECT_TRUE(fs::exists(request.job_dir / "retranslate" / ("retranslate_0_" + std::string(language) + ".srt")))
        << language << " was tried";
  }
  // The request is unchanged, so this runs the retranscription again before the offline stage. The
  // translator therefore sees the recogniser's answer and not the text the cue started with.
  auto cleaned = clean_english_cues(request, translator);
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(cleaned->srt, "1\n00:00:01,000 --> 00:00:03,000\nhello world\n");
  EXPECT_EQ(cleaned->warning, std::nullopt);
  EXPECT_EQ(asked, std::vector<std::string>{"\u4f60\u597d\u4e16\u754c"});
}

// Chinese speech with English output and a translator that fails or is missing: the answer is
// still a transcription, and it says what was lost and why instead of an empty success.
TEST_F(CjkCleanup, ATranslatorThatFailsOrIsMissingIsReportedWithTheCuesItCostCounted) {
  answer_by_language("zh=!;ja=!;ko=!;yue=!");
  request.srt_text =
      "1\n00:00:01,000 --> 00:00:02,000\n\u4f60\u597d\n\n"
      "2\n00:00:02,000 --> 00:00:03,000\nHello \u4e16\u754c\n\n"
      "3\n00:00:03,000 --> 00:00:04,000\n\u518d\u89c1\n";
  const struct {
    const char* name;
    ChineseToEnglish translator;
    std::string warning;
  } cases[] = {
      {"the engine crashes",
       [](const std::string&, const CancelFlag&) -> Result<std::string> {
         // The line feed at the end of the error has to be gone from the warning, where a full
         // stop follows the reason directly.
         return fail("Offline translate error: killed by signal 8 (SIGFPE)\n");
       },
       "The English clean-up could not translate 3 cues: Offline translate error: killed by signal 8 (SIGFPE). Their "
       "Chinese, Japanese or Korean text was removed; 2 cues left without text were dropped."},
      {"none installed", {},
       "The English clean-up could not translate 3 cues: no offline translator is installed. Their Chinese, "
       "Japanese or Korean text was removed; 2 cues left without text were dropped."},
  };
  // Both cases lose the same text: cues 1 and 3 hold nothing but CJK and are dropped, cue 2 keeps
  // "Hello". Just the reason in the warning differs.
  for (const auto& c : cases) {
    auto cleaned = clean_english_cues(request, c.translator);
    ASSERT_TRUE(cleaned) << c.name << ": " << cleaned.error();
    EXPECT_EQ(cleaned->srt, "1\n00:00:02,000 --> 00:00:03,000\nHello\n") << c.name;
    EXPECT_EQ(cleaned->warning, c.warning) << c.name;
  }
}

TEST_F(CjkCleanup, ACancelEndsItBeforeTheNextCueOrLanguageButNotAfterTheLastAttempt) {
  answer_by_language("");
  request.srt_text = "1\n00:00:01,000 --> 00:00:02,000\n\u4f60\n\n2\n00:00:03,000 --> 00:00:04,000\n\u597d\n";
  // The recogniser is located once per run, so counting those calls counts the runs, and the flag
  // is set as the wanted run begins. The counter sits behind a shared pointer because the lambda
  // is not mutable and its copies have to count together.
  const auto cancel_at_run = [&](int wanted) {
    request.cancel = make_cancel_flag();
    auto runs = std::make_shared<int>(0);
    request.whisper.locate_recogniser = [flag = request.cancel, runs, wanted]() -> Result<fs::path> {
      if (++*runs == wanted) flag->store(true);
      return testing::fake_recogniser();
    };
  };
  cancel_at_run(2);  // during the second language of the first cue
  auto cancelled = retranscribe_cjk_cues(request);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Transcription cancelled.");

  // Two cues with four languages make eight runs. After the eighth no further check of the flag
  // follows, so the call succeeds and both cues keep their text.
  cancel_at_run(8);  // during the very last attempt: its failure counts like any other
  auto finished = retranscribe_cjk_cues(request);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(*finished, "1\n00:00:01,000 --> 00:00:02,000\n\u4f60\n\n2\n00:00:03,000 --> 00:00:04,000\n\u597d\n");

  // The offline stage ends the same way: one translator run per cue, none after a cancel.
  request.cancel = make_cancel_flag();
  // Replaces the counting locator, so that the cancel now comes from the translator alone.
  request.whisper = testing::services_for(testing::fake_recogniser());
  int translated = 0;
  auto stopped = clean_english_cues(request, [&](const std::string&, const CancelFlag& cancel) -> Result<std::string> {
    ++translated;
    cancel->store(true);
    return fail("Translation cancelled.");
  });
  ASSERT_FALSE(stopped);
  // The translator's own wording of the cancel is replaced by the message the first stage uses.
  EXPECT_EQ(stopped.error(), "Transcription cancelled.");
  EXPECT_EQ(translated, 1);
}

TEST_F(CjkCleanup, AFolderThatCannotBeMadeOrAnAudioCutThatFailsEndsIt) {
  answer_by_language("");
  request.srt_text = "1\n00:00:01,000 --> 00:00:02,000\n\u4f60\n";
  // A plain file under the folder's name makes creating the folder fail.
  sandbox.write_file(request.job_dir / "retranslate", "a file where the folder belongs");
  auto blocked = retranscribe_cjk_cues(request);
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error(), ::testing::StartsWith("Could not create retranslate dir: "));

  fs::remove(request.job_dir / "retranslate");
  // A failed cut ends the whole clean-up with an error, whereas a failed recogniser run just leads
  // to the next language. No run is logged, since the cut comes first.
  request.wav = sandbox.root() / "missing.wav";
  auto uncut = clean_english_cues(request, {});
  ASSERT_FALSE(uncut);
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace qv
