#include "export/soft_mux.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace qv {
namespace {

SoftMuxOptions two_tracks() {
  return {.video_path = "/v/in.mkv",
          .primary_path = "/job/primary.srt",
          .secondary_path = "/job/secondary.srt",
          .output_path = "/v/out.mkv",
          .primary_lang = "en",
          .secondary_lang = "zh"};
}

TEST(SoftMuxLanguage, ContainersGetThreeLetterTags) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"en", "eng"},    {"zh", "chi"},     {"de", "ger"},   {"ja", "jpn"},  {"yo", "yor"},  {"zu", "zul"},
      {"aa", "aar"},    {" EN ", "eng"},   {"zh-CN", "chi"}, {"pt_BR", "por"}, {"iw", "heb"}, {"eng", "eng"},
      {"yue", "yue"},   {"qq", "qq"},      {"auto", std::nullopt}, {"AUTO", std::nullopt},
      {"none", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt},
  };
  for (const auto& [code, tag] : cases) EXPECT_EQ(container_language_tag(code), tag) << code;
}

ProbeStream subtitle(std::string codec) { return {.type = "subtitle", .codec = std::move(codec)}; }

TEST(SoftMuxArgs, TwoTracksIntoMatroska) {
  EXPECT_EQ(soft_mux_plan(two_tracks(), true, "matroska", "/v/out.exporting.mkv").args,
            (std::vector<std::string>{"-y", "-i", "/v/in.mkv", "-f", "srt", "-i", "/job/primary.srt", "-f", "srt", "-i",
                                      "/job/secondary.srt", "-map", "0", "-map", "-0:d", "-map", "1", "-map", "2", "-c",
                                      "copy", "-c:s:0", "srt", "-c:s:1", "srt", "-metadata:s:s:0", "language=eng",
                                      "-metadata:s:s:1", "language=chi", "-f", "matroska", "/v/out.exporting.mkv"}));
}

TEST(SoftMuxArgs, OneTrackIntoMp4TakesMovText) {
  EXPECT_EQ(soft_mux_plan(two_tracks(), false, "mp4", "/v/out.exporting.MP4").args,
            (std::vector<std::string>{"-y", "-i", "/v/in.mkv", "-f", "srt", "-i", "/job/primary.srt", "-map", "0", "-map",
                                      "-0:d", "-map", "1", "-c", "copy", "-c:s:0", "mov_text", "-metadata:s:s:0",
                                      "language=eng", "-f", "mp4", "/v/out.exporting.MP4"}))
      << "no third input, map or tag without the second track";
}

// Per container: the source's tracks kept as they are, turned into the container's text codec, or
// left out with a line, and where the new tracks land among them.
TEST(SoftMuxArgs, EachSourceTrackIsCopiedConvertedOrLeftOut) {
  const std::vector<ProbeStream> source{{.type = "video", .codec = "h264"},
                                        {.type = "audio", .codec = "aac"},
                                        subtitle("hdmv_pgs_subtitle"),
                                        {.type = "subtitle", .codec = "ass", .language = "jpn"},
                                        subtitle("mov_text"),
                                        subtitle("dvd_subtitle"),
                                        subtitle("eia_608"),
                                        {.type = "attachment", .codec = "ttf"},
                                        {.type = "attachment", .codec = "otf"}};
  const struct {
    const char* muxer;
    std::vector<std::string> changes;  // everything between "-map -0:d" and "-f"
    std::vector<std::string> left_out;
  } cases[] = {
      {"matroska",
       {"-map", "-0:s:4", "-map", "1", "-map", "2", "-c", "copy", "-c:s:2", "srt", "-c:s:4", "srt", "-c:s:5", "srt",
        "-metadata:s:s:4", "language=eng", "-metadata:s:s:5", "language=chi"},
       {"Left out the source's subtitle track 5 (eia_608): Matroska cannot hold this kind of subtitles."}},
      {"mp4",
       {"-map", "-0:s:0", "-map", "-0:s:3", "-map", "-0:s:4", "-map", "-0:t", "-map", "1", "-map", "2", "-c", "copy",
        "-c:s:0", "mov_text", "-c:s:2", "mov_text", "-c:s:3", "mov_text", "-metadata:s:s:2", "language=eng",
        "-metadata:s:s:3", "language=chi"},
       {"Left out the source's subtitle track 1 (hdmv_pgs_subtitle): MP4 cannot hold bitmap subtitles.",
        "Left out the source's subtitle track 4 (dvd_subtitle): MP4 cannot hold bitmap subtitles.",
        "Left out the source's subtitle track 5 (eia_608): MP4 cannot hold this kind of subtitles.",
        "Left out the source's 2 attachments: MP4 cannot hold attached files such as fonts."}},
  };
  for (const auto& c : cases) {
    auto options = two_tracks();
    options.source_streams = source;
    const auto plan = soft_mux_plan(options, true, c.muxer, "/v/out");
    const auto first = std::find(plan.args.begin(), plan.args.end(), "-0:d") + 1;
    EXPECT_EQ(std::vector<std::string>(first, plan.args.end() - 3), c.changes) << c.muxer;
    EXPECT_EQ(plan.left_out, c.left_out) << c.muxer;
  }
}

TEST(SoftMuxArgs, TagsOnlyForLanguagesThatAreGiven) {
  const std::tuple<std::string, std::optional<std::string>, std::vector<std::string>> cases[] = {
      {"", "zh", {"-metadata:s:s:1", "language=chi"}},
      {"en", "", {"-metadata:s:s:0", "language=eng"}},
      {"en", std::nullopt, {"-metadata:s:s:0", "language=eng"}},
      {"auto", std::nullopt, {}},
  };
  for (const auto& [primary, secondary, tags] : cases) {
    auto options = two_tracks();
    options.primary_lang = primary;
    options.secondary_lang = secondary;
    const auto args = soft_mux_plan(options, true, "matroska", "/v/out.mkv").args;
    const auto codec = std::find(args.begin(), args.end(), "-c:s:1");
    EXPECT_EQ(std::vector<std::string>(codec + 2, args.end() - 3), tags) << primary;
  }
}

}  // namespace
}  // namespace qv
