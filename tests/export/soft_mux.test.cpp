/*
 * Checks, by comparing strings only, the FFmpeg arguments that soft_mux_plan builds for adding one
 * or two SRT tracks to a video, and the language tags that container_language_tag derives. Most
 * tests start from two_tracks(), change its languages or source_streams, and compare either the
 * whole argument list or the slice between two known flags. The slices rely on the plan's fixed
 * order: inputs, maps, codecs, language tags, dispositions, then muxer and output path. Besides
 * args, a plan carries lines about what was dropped or converted, and a refusal when the picture
 * does not fit the container.
 */
#include "export/soft_mux.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace qv {
namespace {

// source_streams stays unset, so a plan made from these options alone counts the new subtitle
// tracks from s:0. The files are never created; the paths only have to turn up in the arguments.
SoftMuxOptions two_tracks() {
  return {.video_path = "/v/in.mkv",
          .primary_path = "/job/primary.srt",
          .secondary_path = "/job/secondary.srt",
          .output_path = "/v/out.mkv",
          .primary_lang = "en",
          .secondary_lang = "zh"};
}

TEST(SoftMuxLanguage, ContainersGetThreeLetterTags) {
  // "chi" and "ger" are the bibliographic ISO 639-2 codes, not "zho" and "deu". Blanks and case do
  // not matter, a region after "-" or "_" is dropped ("pt_BR" gives "por"), and the older code
  // "iw" maps to "heb". An unknown code such as "qq" passes through unchanged, while "auto",
  // "none" and blank text give no tag at all.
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
  // Options before an "-i" apply to that input, so each SRT file gets its own "-f srt". "-map 0"
  // takes every source stream and "-map -0:d" then removes the data streams, so their order
  // matters. "-c copy" is the general rule, which the later "-c:s:N" entries override for the new
  // tracks.
  EXPECT_EQ(soft_mux_plan(two_tracks(), true, "matroska", "/v/out.exporting.mkv").args,
            (std::vector<std::string>{"-y", "-i", "/v/in.mkv", "-f", "srt", "-i", "/job/primary.srt", "-f", "srt", "-i",
                                      "/job/secondary.srt", "-map", "0", "-map", "-0:d", "-map", "1", "-map", "2", "-c",
                                      "copy", "-c:s:0", "srt", "-c:s:1", "srt", "-metadata:s:s:0", "language=eng",
                                      "-metadata:s:s:1", "language=chi", "-disposition:s:0", "default",
                                      "-disposition:s:1", "0", "-f", "matroska", "/v/out.exporting.mkv"}));
}

TEST(SoftMuxArgs, OneTrackIntoMp4TakesMovText) {
  // The secondary path and language are still set in the options; the false argument alone keeps
  // them out. The muxer is passed by name, next to an output path that ends in upper case.
  EXPECT_EQ(soft_mux_plan(two_tracks(), false, "mp4", "/v/out.exporting.MP4").args,
            (std::vector<std::string>{"-y", "-i", "/v/in.mkv", "-f", "srt", "-i", "/job/primary.srt", "-map", "0", "-map",
                                      "-0:d", "-map", "1", "-c", "copy", "-c:s:0", "mov_text", "-metadata:s:s:0",
                                      "language=eng", "-disposition:s:0", "default", "-f", "mp4",
                                      "/v/out.exporting.MP4"}))
      << "no third input, map or tag without the second track";
}

// Per container: the source's tracks kept as they are, turned into the container's text codec, or
// left out with a line, and where the new tracks land among them.
TEST(SoftMuxArgs, EachSourceTrackIsCopiedConvertedOrLeftOut) {
  // The order matters, because FFmpeg numbers streams within their type from 0: the subtitles here
  // are s:0 (hdmv_pgs_subtitle) to s:4 (eia_608). The messages count from 1, so s:4 is reported as
  // track 5.
  const std::vector<ProbeStream> source{{.type = "video", .codec = "h264"},
                                        {.type = "audio", .codec = "aac"},
                                        subtitle("hdmv_pgs_subtitle"),
                                        {.type = "subtitle", .codec = "ass", .language = "jpn"},
                                        subtitle("mov_text"),
                                        subtitle("dvd_subtitle"),
                                        subtitle("eia_608"),
                                        {.type = "attachment", .codec = "ttf"},
                                        {.type = "attachment", .codec = "otf"}};
  // Source indexes in "-map -0:s:N" and output indexes in "-c:s:N" differ once a track is dropped.
  // MP4 loses s:0, s:3 and s:4, so ass becomes output 0 and is converted, mov_text becomes output
  // 1 and is copied, and the new tracks land on 2 and 3. Matroska loses only s:4, so the new
  // tracks are 4 and 5. Kept tracks get "-default" so that the first new track is the default one.
  const struct {
    const char* muxer;
    std::vector<std::string> changes;  // everything between "-map -0:d" and "-f"
    std::vector<std::string> left_out;
  } cases[] = {
      {"matroska",
       {"-map", "-0:s:4", "-map", "1", "-map", "2", "-c", "copy", "-c:s:2", "srt", "-c:s:4", "srt", "-c:s:5", "srt",
        "-metadata:s:s:4", "language=eng", "-metadata:s:s:5", "language=chi", "-disposition:s:0", "-default",
        "-disposition:s:1", "-default", "-disposition:s:2", "-default", "-disposition:s:3", "-default",
        "-disposition:s:4", "default", "-disposition:s:5", "0"},
       {"Left out the source's subtitle track 5 (eia_608): MKV cannot hold this kind of subtitles."}},
      {"mp4",
       {"-map", "-0:s:0", "-map", "-0:s:3", "-map", "-0:s:4", "-map", "-0:t", "-map", "1", "-map", "2", "-c", "copy",
        "-c:s:0", "mov_text", "-c:s:2", "mov_text", "-c:s:3", "mov_text", "-metadata:s:s:2", "language=eng",
        "-metadata:s:s:3", "language=chi", "-disposition:s:0", "-default", "-disposition:s:1", "-default",
        "-disposition:s:2", "default", "-disposition:s:3", "0"},
       {"Left out the source's subtitle track 1 (hdmv_pgs_subtitle): MP4 cannot hold bitmap subtitles.",
        "Left out the source's subtitle track 4 (dvd_subtitle): MP4 cannot hold bitmap subtitles.",
        "Left out the source's subtitle track 5 (eia_608): MP4 cannot hold this kind of subtitles.",
        "Left out the source's 2 attachments: MP4 cannot hold attached files such as fonts."}},
  };
  for (const auto& c : cases) {
    auto options = two_tracks();
    options.source_streams = source;
    const auto plan = soft_mux_plan(options, true, c.muxer, "/v/out");
    // Starts just after the value "-0:d", which every plan here must contain.
    const auto first = std::find(plan.args.begin(), plan.args.end(), "-0:d") + 1;
    // The three arguments cut from the end are "-f", the muxer and the output path.
    EXPECT_EQ(std::vector<std::string>(first, plan.args.end() - 3), c.changes) << c.muxer;
    EXPECT_EQ(plan.left_out, c.left_out) << c.muxer;
  }
}

// Audio the container cannot hold is converted with a line saying so; a picture it cannot hold is
// refused before FFmpeg runs, naming the containers that hold it.
TEST(SoftMuxArgs, WhatTheContainerCannotHoldIsConvertedOrRefusedUpFront) {
  const struct {
    const char* muxer;
    std::vector<ProbeStream> source;
    // Audio indexes count from 0 and include the tracks that are copied: in the first case aac
    // keeps a:0, so pcm_s16le is converted as "-c:a:1" and reported as track 2.
    std::vector<std::string> conversions;  // the arguments between "-c copy" and the new tracks' codec
    std::vector<std::string> lines;
    // Empty when the plan can go ahead. Otherwise it holds the full message, whose suggested
    // containers depend on the codec: vp8 gets MKV or WebM, vp9 in MOV also gets MP4.
    std::optional<std::string> refusal;
  } cases[] = {
      {"mp4",
       {{.type = "video", .codec = "h264"}, {.type = "audio", .codec = "aac"}, {.type = "audio", .codec = "pcm_s16le"},
        {.type = "audio", .codec = "flac"}},
       {"-c:a:1", "aac", "-b:a:1", "192k", "-c:a:2", "aac", "-b:a:2", "192k"},
       {"Converted the source's audio track 2 (pcm_s16le) to AAC: MP4 cannot hold it as it is.",
        "Converted the source's audio track 3 (flac) to AAC: MP4 cannot hold it as it is."},
       std::nullopt},
      {"mov",
       {{.type = "video", .codec = "h264"}, {.type = "audio", .codec = "opus"}, {.type = "audio", .codec = "pcm_s24le"}},
       {"-c:a:0", "aac", "-b:a:0", "192k"},
       {"Converted the source's audio track 1 (opus) to AAC: MOV cannot hold it as it is."},
       std::nullopt},
      {"webm", {{.type = "video", .codec = "vp9"}, {.type = "audio", .codec = "aac"}},
       {"-c:a:0", "libopus", "-b:a:0", "192k"},
       {"Converted the source's audio track 1 (aac) to Opus: WebM cannot hold it as it is."},
       std::nullopt},
      {"matroska", {{.type = "video", .codec = "vp8"}, {.type = "audio", .codec = "pcm_s16le"}}, {}, {}, std::nullopt},
      {"mp4", {{.type = "video", .codec = "vp8"}, {.type = "audio", .codec = "vorbis"}}, {}, {},
       "The source's video is vp8, which MP4 cannot hold. Choose MKV or WebM for this video."},
      {"mov", {{.type = "video", .codec = "vp9"}}, {}, {},
       "The source's video is vp9, which MOV cannot hold. Choose MKV, MP4 or WebM for this video."},
      // Cover art is no video track: it does not decide the container, and WebM leaves it out.
      {"webm", {{.type = "video", .codec = "av1"}, {.type = "video", .codec = "mjpeg", .attached_pic = true}}, {},
       {"Left out the source's cover picture (mjpeg): WebM cannot hold attached pictures."}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto options = two_tracks();
    options.source_streams = c.source;
    const auto plan = soft_mux_plan(options, false, c.muxer, "/v/out");
    EXPECT_EQ(plan.refusal, c.refusal) << c.muxer;
    // A refused plan must carry no arguments, so there is nothing to slice and the remaining
    // checks do not apply.
    if (c.refusal) {
      EXPECT_TRUE(plan.args.empty()) << c.muxer;
      continue;
    }
    // The first "copy" is the value of "-c". None of these sources has a subtitle track, so the
    // new one is s:0 and its codec flag marks the end of the conversions.
    const auto copy = std::find(plan.args.begin(), plan.args.end(), "copy") + 1;
    EXPECT_EQ(std::vector<std::string>(copy, std::find(copy, plan.args.end(), "-c:s:0")), c.conversions) << c.muxer;
    EXPECT_EQ(plan.left_out, c.lines) << c.muxer;
  }
}

TEST(SoftMuxArgs, TagsOnlyForLanguagesThatAreGiven) {
  // Each language stands on its own: with an empty primary the secondary tag still goes to s:1 and
  // does not move up. An empty string and nullopt both mean no tag.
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
    // "-c:s:1" and its value are the last codec arguments, so the tags begin two places further on
    // and run up to the first disposition. Without tags the two positions meet and the slice is
    // empty.
    const auto codec = std::find(args.begin(), args.end(), "-c:s:1");
    const auto dispositions = std::find(args.begin(), args.end(), "-disposition:s:0");
    EXPECT_EQ(std::vector<std::string>(codec + 2, dispositions), tags) << primary;
  }
}

}  // namespace
}  // namespace qv
