#include "export/soft_mux.h"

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

TEST(SoftMuxArgs, TwoTracksIntoMatroska) {
  EXPECT_EQ(soft_mux_args(two_tracks(), true, "/v/out.exporting.mkv"),
            (std::vector<std::string>{"-y", "-i", "/v/in.mkv", "-f", "srt", "-i", "/job/primary.srt", "-f", "srt", "-i", "/job/secondary.srt",
                                      "-map", "0", "-map", "-0:d", "-map", "1", "-map", "2", "-c", "copy", "-c:s",
                                      "srt", "-metadata:s:s:0", "language=eng", "-metadata:s:s:1", "language=chi",
                                      "/v/out.exporting.mkv"}));
}

TEST(SoftMuxArgs, OneTrackIntoMp4TakesMovText) {
  auto options = two_tracks();
  EXPECT_EQ(soft_mux_args(options, false, "/v/out.exporting.MP4"),
            (std::vector<std::string>{"-y", "-i", "/v/in.mkv", "-f", "srt", "-i", "/job/primary.srt", "-map", "0", "-map", "-0:d",
                                      "-map", "1", "-c", "copy", "-c:s", "mov_text", "-metadata:s:s:0",
                                      "language=eng", "/v/out.exporting.MP4"}))
      << "no third input, map or tag without the second track";
  const std::pair<const char*, const char*> codecs[] = {
      {"/o.mp4", "mov_text"}, {"/o.mov", "mov_text"}, {"/o.m4v", "mov_text"}, {"/o.mkv", "srt"}, {"/o", "srt"}};
  for (const auto& [output, codec] : codecs) EXPECT_EQ(subtitle_codec_for(output), codec) << output;
}

TEST(SoftMuxArgs, TagsFollowTheSourcesOwnSubtitleStreams) {
  auto options = two_tracks();
  options.source_subtitle_streams = 2;
  auto args = soft_mux_args(options, true, "/v/out.mkv");
  EXPECT_NE(std::find(args.begin(), args.end(), "-metadata:s:s:2"), args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), "-metadata:s:s:3"), args.end());
  EXPECT_EQ(std::find(args.begin(), args.end(), "-metadata:s:s:0"), args.end());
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
    const auto args = soft_mux_args(options, true, "/v/out.mkv");
    const auto codec = std::find(args.begin(), args.end(), "-c:s");
    EXPECT_EQ(std::vector<std::string>(codec + 2, args.end() - 1), tags) << primary;
  }
}

}  // namespace
}  // namespace qv
