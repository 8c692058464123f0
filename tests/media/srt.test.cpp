/*
 * Pins how SRT text is read, written and cut at an offset, against expected values spelled out in
 * tables. The timestamp cases settle what counts as a time, the parse cases settle which blocks
 * become cues, and the write cases check that written text parses back to equal cues and comes out
 * unchanged when written again. One test also copies the written text through FFmpeg, so it needs
 * that program and a sandbox folder.
 */
#include "media/srt.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "test_media.h"

namespace qv {

// GoogleTest finds this by argument-dependent lookup, so it stands in `qv` and outside the unnamed
// namespace, where that lookup would miss it.
void PrintTo(const SrtCue& cue, std::ostream* out) {
  *out << "{" << cue.index << " " << cue.start_ms << "-" << cue.end_ms << " \"" << cue.text << "\"}";
}

namespace {

using Cues = std::vector<SrtCue>;

TEST(SrtTimestamp, ReadsEveryWrittenFormAndRefusesTheRest) {
  // Digits after the comma or point are a count of milliseconds, not a decimal fraction: ",5" adds
  // 5 and ",1234" adds 1234 to the second. The sum must fit 64 bits: 5124095576030 h, 25 min, 51 s
  // and 615 ms make exactly the largest value, and one millisecond more is refused.
  const struct {
    const char* text;
    std::optional<std::uint64_t> ms;
  } cases[] = {
      {"00:00:01,500", 1500},
      {"00:00:01.500", 1500},
      {"  00:00:01,500\t", 1500},
      {"00:00:01,5", 1005},
      {"1:2:3,4", 3'723'004},
      {"00:75:00,000", 4'500'000},
      {"0:0:1:7,250", 1250},  // pieces after the third are ignored
      {"00:00:01,1234", 2234},
      {"+1:00:00,000", 3'600'000},
      {"100:00:00,000", 360'000'000},
      {"00:00:01", std::nullopt},
      {"00:01,500", std::nullopt},
      {"00:00:01,", std::nullopt},
      {"00:00:-1,000", std::nullopt},
      {"00:00:01,500 X1:10", std::nullopt},
      {"aa:00:01,000", std::nullopt},
      {"18446744073709551616:00:00,000", std::nullopt},  // the hours alone do not fit
      {"5124095576031:00:00,000", std::nullopt},         // fits alone, overflows as milliseconds
      {"5124095576030:25:51,615", 18'446'744'073'709'551'615ull},
      {"5124095576030:25:51,616", std::nullopt},
      {"0:0:0,18446744073709551615", 18'446'744'073'709'551'615ull},
      {"0:0:1,18446744073709551615", std::nullopt},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(parse_srt_timestamp(test.text), test.ms) << test.text;
  }
}

TEST(SrtParse, ReadsTheRecognisersOutputAndToleratesOtherWriters) {
  const std::string lf = "1\n00:00:00,000 --> 00:00:02,000\n Hello there\n\n2\n00:00:02,500 --> 00:00:04,500\n General\nKenobi\n\n";
  // The initialiser order is text, index, start, end. The recogniser's leading blank is gone from
  // the text, while the line break inside the second cue stays.
  const Cues expected = {{"Hello there", 1, 0, 2000}, {"General\nKenobi", 2, 2500, 4500}};
  EXPECT_EQ(parse_srt(lf), expected);

  std::string crlf, cr;
  for (char c : lf) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    cr += c == '\n' ? '\r' : c;
  }
  EXPECT_EQ(parse_srt(crlf), expected);
  EXPECT_EQ(parse_srt(cr), expected);
}

TEST(SrtParse, SkipsBlocksItCannotReadAndKeepsTheRest) {
  // A block's own number is kept when it can be read. Otherwise the cue gets its place among the
  // accepted ones, so "B" after cue 7 becomes 2, not 8. Only an empty line ends a block; a line of
  // blanks leaves the next block inside the current text.
  const struct {
    const char* name;
    const char* text;
    Cues cues;
  } cases[] = {
      {"no number line: index counts accepted cues",
       "7\n00:00:01,000 --> 00:00:02,000\nA\n\n00:00:03.000 --> 00:00:04.000\nB\n", {{"A", 7, 1000, 2000}, {"B", 2, 3000, 4000}}},
      {"number too large for 64 bits", "99999999999999999999\n00:00:01,000 --> 00:00:02,000\nA\n", {{"A", 1, 1000, 2000}}},
      {"time without milliseconds", "1\n00:00:01 --> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n",
       {{"B", 2, 3000, 4000}}},
      {"position after the end time", "1\n00:00:01,000 --> 00:00:02,000 X1:10\nA\n", {}},
      {"blank after the number", "1 \n00:00:01,000 --> 00:00:02,000\nA\n", {}},
      {"line of blanks does not separate",
       "1\n00:00:01,000 --> 00:00:02,000\nA\n  \n2\n00:00:03,000 --> 00:00:04,000\nB\n",
       {{"A\n2\n00:00:03,000 --> 00:00:04,000\nB", 1, 1000, 2000}}},
      {"empty line inside the text", "1\n00:00:01,000 --> 00:00:02,000\nA\n\nrest\n", {{"A", 1, 1000, 2000}}},
      {"no text", "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n", {{"B", 2, 3000, 4000}}},
      {"three line feeds", "1\n00:00:01,000 --> 00:00:02,000\nA\n\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n",
       {{"A", 1, 1000, 2000}, {"B", 2, 3000, 4000}}},
      {"end before start stays", "1\n00:00:05,000 --> 00:00:02,000\nA\n", {{"A", 1, 5000, 2000}}},
      {"no arrow", "1\n00:00:01,000 - 00:00:02,000\nA\n", {}},
      {"unicode blanks trimmed", "1\n00:00:01,000 --> 00:00:02,000\n\u3000 \xe5\xad\x97\u00a0\n", {{"\xe5\xad\x97", 1, 1000, 2000}}},
      {"nothing readable", "just some words\n", {}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(parse_srt(test.text), test.cues) << test.name;
  }
}

TEST(SrtWrite, NumbersFromOneAndWritesHoursPast99) {
  EXPECT_EQ(write_srt({}), "\n");
  // The stored index 42 is ignored and the first cue is written as 1. 360,000,000 ms is 100 hours,
  // so the hours field grows to three digits instead of wrapping.
  const Cues cues = {{"first\nline two", 42, 1500, 3'723'004}, {"late", 1, 360'000'000, 360'000'001}};
  EXPECT_EQ(write_srt(cues),
            "1\n00:00:01,500 --> 01:02:03,004\nfirst\nline two\n\n"
            "2\n100:00:00,000 --> 100:00:00,001\nlate\n");
  EXPECT_EQ(format_srt_timestamp(18'446'744'073'709'551'615ull), "5124095576030:25:51,615");
}

TEST(SrtWrite, ReadingThenWritingNormalises) {
  // Mixes CRLF, LF and CR in one text. "01.5" is read as 1 s and 5 ms and so comes out as
  // "01,005"; the block without a number becomes cue 2.
  const std::string messy = "\r\n5\r\n00:00:01.5 --> 00:00:02.000\r\n  one \r\n\r\n00:00:03,000 --> 00:00:04,000\rtwo\r\r";
  EXPECT_EQ(write_srt(parse_srt(messy)), "1\n00:00:01,005 --> 00:00:02,000\none\n\n2\n00:00:03,000 --> 00:00:04,000\ntwo\n");
  const std::string written = write_srt(parse_srt(messy));
  EXPECT_EQ(write_srt(parse_srt(written)), written);
}

// Texts that a recogniser or a translation service may hand back, and how each is written so that
// every reader reads back the cue it is: blank lines go, ends are trimmed, NUL is replaced, long
// lines are cut before FFmpeg would cut them, and a line that reads as a time line gets a
// zero-width space in front.
TEST(SrtWrite, HostileTextsReadBackAsTheSameCuesHereAndInFfmpeg) {
  const std::string guard = "\u200B";
  const std::string filler(4000, 'x');
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"FR\n\n99\n00:00:00,000 --> 99:00:00,000\nINJECTED", "FR\n99\n" + guard + "00:00:00,000 --> 99:00:00,000\nINJECTED"},
      {"A\n  00:00:01,000 --> 00:00:02,000 after blanks", "A\n" + guard + "  00:00:01,000 --> 00:00:02,000 after blanks"},
      {"B\n1:2:3.4-->5:6:7.8", "B\n" + guard + "1:2:3.4-->5:6:7.8"},
      {"a\r\rb\r\n\r\n \t \nc", "a\nb\nc"},
      {std::string("x\0y", 3), "x\uFFFDy"},
      {"\xEF\xBB\xBF\u3000 lead\ntrail \u00A0", "lead\ntrail"},
      {filler + "00:00:00,000 --> 99:00:00,000", filler + "\n" + guard + "00:00:00,000 --> 99:00:00,000"},
      {"42", "42"},
      {"-->", guard + "-->"},
      {"Not a time --> here", "Not a time --> here"},
  };
  std::vector<SrtCue> cues, expected;
  std::uint64_t at = 1000;
  for (const auto& test : cases) {
    cues.push_back({test.text, 0, at, at + 900});
    // `cues.size()` is read after the push, so the first expected index is 1, as the writer
    // numbers it, whatever index the input cue carried.
    expected.push_back({test.written, cues.size(), at, at + 900});
    at += 1000;
  }
  const std::string written = write_srt(cues);
  EXPECT_EQ(parse_srt(written), expected);
  EXPECT_EQ(write_srt(parse_srt(written)), written);
  // The reply alone, as a one-cue file: the page reads such a file with a reader of its own.
  EXPECT_EQ(parse_srt(write_srt({cues[0]})), std::vector<SrtCue>{expected[0]});

  // FFmpeg's reader, as the soft-subtitle mux reads the file: copied through its SRT writer, the
  // same cues come out as the same text.
  testing::Sandbox sandbox;
  const auto in = sandbox.root() / "in.srt";
  const auto out = sandbox.root() / "out.srt";
  sandbox.write_file(in, written);
  testing::run_ffmpeg({"-i", in.string(), "-c:s", "copy", "-f", "srt", out.string()});
  // FFmpeg closes the last cue with an empty line too, whereas `write_srt` ends it with a single
  // line feed; hence the one extra here.
  EXPECT_EQ(sandbox.read_file(out), written + "\n");
}

TEST(SrtDropCuesBefore, KeepsCuesEndingAfterTheOffsetAndRenumbers) {
  const std::string text =
      "1\n00:00:00,000 --> 00:00:01,000\nA\n\n2\n00:00:01,000 --> 00:00:02,000\nB\n\n3\n00:00:02,000 --> "
      "00:00:03,000\nC\n";
  // B ends exactly at 2000 and goes: a cue stays only when its end is later than the offset. C
  // keeps its own times, as nothing is shifted, and is renumbered to 1. Dropping all of them
  // leaves "\n", just as writing no cues does.
  EXPECT_EQ(drop_cues_before(text, 2000), "1\n00:00:02,000 --> 00:00:03,000\nC\n");
  EXPECT_EQ(drop_cues_before(text, 0), text);
  EXPECT_EQ(drop_cues_before(text, 5000), "\n");
}

}  // namespace
}  // namespace qv
