/*
 * Checks the result object that a finished transcription hands over as JSON. Setting the body also
 * derives the preview and the cue count, so the tests go through set_srt_body and then compare the
 * converted output, including key order and nulls.
 */
#include "media/transcribe_result.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(TranscribeResult, CountsTheLinesThatHoldAnArrow) {
  EXPECT_EQ(count_srt_cues(""), 0U);
  // Mixes CRLF and LF line ends and leaves the last line open; neither may change the count.
  EXPECT_EQ(count_srt_cues("1\r\n00:00:00,000 --> 00:00:01,000\r\nhi\r\n\r\n2\n00:00:02,000 --> 00:00:03,000\nyo"), 2U);
  EXPECT_EQ(count_srt_cues("1\n00:00:00,000 --> 00:00:01,000\nA --> B\n"), 2U) << "a text line with an arrow counts";
  EXPECT_EQ(count_srt_cues("-->"), 1U);
}

TEST(TranscribeResult, PreviewStopsAt1200CharactersNotBytes) {
  EXPECT_EQ(srt_preview("short"), "short");
  const std::string ascii(5000, 'a');
  EXPECT_EQ(srt_preview(ascii), std::string(1200, 'a'));

  std::string wide;
  for (int i = 0; i < 1300; ++i) wide += "\u00e9";  // two bytes each
  const std::string preview = srt_preview(wide);
  // 1200 characters of two bytes each make 2400 bytes; a cut at 1200 bytes would keep only 600
  // characters.
  EXPECT_EQ(preview.size(), 2400U);
  EXPECT_EQ(preview, wide.substr(0, 2400));
}

TEST(TranscribeResult, WritesEveryKeyInOrderWithNullsForWhatIsAbsent) {
  TranscribeResult result;
  // An empty body is still a body: it and its preview become "" and not null, unlike the optional
  // fields left unset.
  set_srt_body(result, "");
  result.model_used = "vendor/models/ggml-small.bin";
  const Json empty = result;
  EXPECT_EQ(to_compact_json(empty),
            "{\"status\":\"ok\",\"srtPath\":null,\"srtBody\":\"\",\"srtBodySecondary\":null,"
            "\"srtPreview\":\"\",\"cueCount\":0,\"modelUsed\":\"vendor/models/ggml-small.bin\",\"timingUsedDtw\":false,"
            "\"timingRetriedWithoutDtw\":false,\"warning\":null,\"firstSpeechMs\":null,\"speechSegments\":null}");

  set_srt_body(result, "1\n00:00:01,000 --> 00:00:02,000\nhello\n");
  result.srt_body_secondary = "1\n00:00:01,000 --> 00:00:02,000\nhallo\n";
  result.warning = "note";
  result.first_speech_ms = 1000;
  result.speech_segments = {{1000, 2500, 0.85f}};
  const Json full = result;
  EXPECT_EQ(full["cueCount"], 1);
  EXPECT_EQ(full["srtPreview"], full["srtBody"]);
  EXPECT_EQ(full["srtBodySecondary"], "1\n00:00:01,000 --> 00:00:02,000\nhallo\n");
  EXPECT_EQ(full["firstSpeechMs"], 1000);
  // 0.85f widened to double is about 0.85000002, so the exact text also proves that the confidence
  // is written in its short form.
  EXPECT_EQ(to_compact_json(full["speechSegments"]), "[{\"startMs\":1000,\"endMs\":2500,\"confidence\":0.85}]");
}

}  // namespace
}  // namespace qv
