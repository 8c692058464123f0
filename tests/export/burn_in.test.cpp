/*
 * Checks how export options turn into an ffmpeg filter chain and a full argument list, by
 * comparing text only; ffmpeg is never run. The chain is made from the options, the subtitle path
 * and the font folder, and the argument builder takes it as finished text, which is why the
 * argument tests can pass the word CHAIN instead. Tests start from one common set of options and
 * change just the fields they are about.
 */
#include "export/burn_in.h"

#include <gtest/gtest.h>

#include "export/export_output.h"
#include "support/sandbox.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Returned by value, so each test edits its own copy. The "source" settings add no fps or scale
// filter, and audio_copy ends the encoder part with "-c:a copy". Designated initializers must
// follow the order in which the struct declares its fields.
BurnInOptions x264_options() {
  return {.video_path = "/videos/in.mp4",
          .output_path = "/videos/out.mp4",
          .video_codec = "libx264",
          .crf = 23,
          .encoder_preset = "medium",
          .export_preset = "source",
          .audio_copy = true,
          .audio_channels = "auto",
          .fps_mode = "source"};
}

// The arguments between "-c:v <codec>" and the output.
std::vector<std::string> encoder_and_audio_args(const BurnInOptions& options) {
  // Matroska is chosen because mp4 and mov add "-movflags +faststart" before "-f", which would end
  // up in the returned slice.
  auto args = burn_in_args(options, "CHAIN", "matroska", "/videos/out.mkv");
  const auto codec = std::find(args.begin(), args.end(), "-c:v");
  // Skips "-c:v" and the codec name at the front, and drops "-f", the muxer and the output at the
  // back.
  return {codec + 2, args.end() - 3};
}

TEST(BurnInFilter, ValuesAreEscapedForTheOptionParserThenQuotedForTheGraph) {
  // Two layers apply in turn. For O'Br:i the option parser's layer gives O\'Br\:i, then the
  // graph's layer closes the quote around the apostrophe and opens it again, giving 'O\'\''Br\:i'.
  // Commas, brackets and semicolons need no backslash, since the outer quotes already shield them.
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/job/burn.ass", "'/tmp/job/burn.ass'"},
      {"C:/x", R"('C\:/x')"},
      {R"(O'Br:i,e[n];ü \x)", R"('O\'\''Br\:i,e[n];ü \\x')"},
      {"FontName=Noto Sans,FontSize=48", "'FontName=Noto Sans,FontSize=48'"},
      {"", "''"},
  };
  for (const auto& [value, quoted] : cases) EXPECT_EQ(quote_filter_value(value), quoted) << value;
}

TEST(BurnInFilter, PathsAreCanonicalWhenTheyExistAndAsGivenOtherwise) {
  testing::Sandbox sandbox;
  const fs::path folder = sandbox.sub("job");
  sandbox.write_file(folder / "burn.ass", "");
  // The expected side is not resolved, so this also relies on the sandbox folder having no
  // symbolic link in its path.
  EXPECT_EQ(quote_filter_path(folder / "." / "burn.ass"), quote_filter_value((folder / "burn.ass").string()));
  EXPECT_EQ(quote_filter_path("/no/such/./burn.ass"), "'/no/such/./burn.ass'");
}

TEST(BurnInFilter, ChainOrderAndSubtitleFilterChoice) {
  const fs::path ass = "/job/burn.ass";
  const fs::path fonts = "/fonts";
  const std::string ass_filter = "ass='/job/burn.ass':fontsdir='/fonts'";
  // Rounds each side down to an even number, for example 1921 to 1920, because yuv420p halves the
  // colour planes in both directions.
  const std::string even = "crop=trunc(iw/2)*2:trunc(ih/2)*2";

  BurnInOptions options = x264_options();
  EXPECT_EQ(burn_in_filter_chain(options, ass, fonts), even + "," + ass_filter + ",format=yuv420p");

  // A style that is not blank switches even an .ass file to the subtitles filter, as the ass
  // filter has no force_style option.
  options.force_style = "  FontName=A'B  ";
  EXPECT_EQ(burn_in_filter_chain(options, ass, fonts),
            even + ",subtitles='/job/burn.ass':force_style='  FontName=A\\'\\''B  ':fontsdir='/fonts',format=yuv420p")
      << "a style keeps its blanks and its apostrophe";
  // A style of nothing but white space counts as none, so the ass filter is back.
  options.force_style = " \t ";
  EXPECT_EQ(burn_in_filter_chain(options, ass, fonts), even + "," + ass_filter + ",format=yuv420p");

  options = x264_options();
  // With this codec the crop and format steps drop out, so the expectations below show the
  // subtitle filter alone.
  options.video_codec = "libsvtav1";
  EXPECT_EQ(burn_in_filter_chain(options, "/job/BURN.ASS", fonts), "ass='/job/BURN.ASS':fontsdir='/fonts'");
  EXPECT_EQ(burn_in_filter_chain(options, "/job/cues.srt", fonts), "subtitles='/job/cues.srt':fontsdir='/fonts'");
  // The whole extension has to match: .xass ends in "ass" and still gets the subtitles filter,
  // while .ASS above matched in capitals.
  EXPECT_EQ(burn_in_filter_chain(options, "/job/burn.xass", fonts), "subtitles='/job/burn.xass':fontsdir='/fonts'");

  // The frame rate comes first, so later filters handle only the frames that are kept. Subtitles
  // come after scale and pad, so they are drawn at the final size.
  options.fps_mode = "30";
  options.export_preset = "shorts";
  EXPECT_EQ(burn_in_filter_chain(options, ass, fonts),
            "fps=30,scale=1080:1920:force_original_aspect_ratio=decrease,pad=1080:1920:(ow-iw)/2:(oh-ih)/2,"
            "ass='/job/burn.ass':fontsdir='/fonts'");
  // 29.97 adds no fps filter, where 30 did.
  options.fps_mode = "29.97";
  options.export_preset = "landscape";
  EXPECT_EQ(burn_in_filter_chain(options, ass, fonts),
            "scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2,"
            "ass='/job/burn.ass':fontsdir='/fonts'");
}

TEST(BurnInFilter, OnlyH264AndH265AreMadePlayerSafe) {
  // libx264rgb is here to show that the codec name is matched whole: a test for the prefix libx264
  // would wrongly force yuv420p on it.
  const std::pair<const char*, bool> cases[] = {{"libx264", true},     {"libx265", true},    {"h264_nvenc", true},
                                                {"hevc_nvenc", true},  {"libsvtav1", false}, {"libaom-av1", false},
                                                {"av1_nvenc", false},  {"libx264rgb", false}};
  for (const auto& [codec, safe] : cases) {
    BurnInOptions options = x264_options();
    options.video_codec = codec;
    const std::string chain = burn_in_filter_chain(options, "/job/burn.ass", "/fonts");
    EXPECT_EQ(chain.ends_with(",format=yuv420p"), safe) << codec;
    EXPECT_EQ(chain.starts_with("crop="), safe) << codec;
  }
}

TEST(BurnInArgs, TheWholeCommandForACommonExport) {
  // The capital V skips cover pictures that ffmpeg also lists as video streams, and the question
  // mark lets an input without audio pass.
  EXPECT_EQ(burn_in_args(x264_options(), "CHAIN", "mp4", "/videos/out.exporting.mp4"),
            (std::vector<std::string>{"-y", "-hide_banner", "-i", "/videos/in.mp4", "-map", "0:V:0", "-map", "0:a?",
                                      "-vf", "CHAIN", "-fps_mode", "vfr", "-c:v", "libx264", "-crf", "23", "-preset",
                                      "medium", "-c:a", "copy", "-movflags", "+faststart", "-f", "mp4",
                                      "/videos/out.exporting.mp4"}));
}

TEST(BurnInArgs, RateControlByEncoder) {
  // NVENC gets its quality through -cq with variable bit rate, the others through -crf. The number
  // pairs probe the upper limits: SVT-AV1 keeps 13 but turns 14 into 8, and libaom keeps 8 but
  // turns 9 into 6. An encoder without a table, such as mpeg4, gets the preset unchanged, even an
  // empty one.
  const std::tuple<const char*, const char*, std::vector<std::string>> cases[] = {
      {"h264_nvenc", "p5", {"-rc", "vbr", "-cq", "28", "-preset", "p5"}},
      {"hevc_nvenc", "superfast", {"-rc", "vbr", "-cq", "28", "-preset", "p1"}},
      {"av1_nvenc", "placebo", {"-rc", "vbr", "-cq", "28", "-preset", "p4"}},
      {"libsvtav1", "13", {"-crf", "28", "-preset", "13"}},
      {"libsvtav1", "14", {"-crf", "28", "-preset", "8"}},
      {"libaom-av1", "8", {"-crf", "28", "-cpu-used", "8", "-row-mt", "1"}},
      {"libaom-av1", "9", {"-crf", "28", "-cpu-used", "6", "-row-mt", "1"}},
      {"libx265", "", {"-crf", "28", "-preset", ""}},
      {"mpeg4", "slow", {"-crf", "28", "-preset", "slow"}},
  };
  for (const auto& [codec, preset, expected] : cases) {
    BurnInOptions options = x264_options();
    options.video_codec = codec;
    options.encoder_preset = preset;
    options.crf = 28;
    auto args = encoder_and_audio_args(options);
    // The base options copy the audio and Matroska adds nothing after it, so the last two
    // arguments are the audio ones.
    args.resize(args.size() - 2);  // "-c:a copy"
    EXPECT_EQ(args, expected) << codec << " " << preset;
  }
}

TEST(BurnInArgs, PresetTables) {
  // A preset that a table does not take falls back to p4, 8 or 6. So "p8" gives all three
  // fallbacks, while "9" is passed on to SVT-AV1 only.
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      // preset, NVENC, SVT-AV1, libaom
      {"p1", "p1", "8", "6"},           {"p7", "p7", "8", "6"},           {"p8", "p4", "8", "6"},
      {"ultrafast", "p1", "12", "8"},   {"superfast", "p1", "8", "6"},    {"veryfast", "p1", "12", "6"},
      {"faster", "p3", "8", "6"},       {"fast", "p3", "10", "8"},        {"medium", "p4", "8", "6"},
      {"slow", "p6", "6", "4"},         {"slower", "p6", "8", "6"},       {"veryslow", "p7", "4", "2"},
      {"0", "p4", "0", "0"},            {"9", "p4", "9", "6"},            {"10", "p4", "10", "6"},
      {"Medium", "p4", "8", "6"},       {"", "p4", "8", "6"},
  };
  for (const auto& [preset, nvenc, svt, aom] : cases) {
    EXPECT_EQ(nvenc_preset(preset), nvenc) << preset;
    EXPECT_EQ(svt_av1_preset(preset), svt) << preset;
    EXPECT_EQ(libaom_speed(preset), aom) << preset;
  }
}

TEST(BurnInArgs, AudioOptionsApplyOnlyWhenTheAudioIsReencoded) {
  // A rate of 0 leaves out -ar, and "auto" leaves out -ac, as does "Stereo", because channel names
  // are matched with their case.
  const std::tuple<bool, const char*, std::uint32_t, std::vector<std::string>> cases[] = {
      {false, "auto", 0, {"-c:a", "aac", "-b:a", "192k"}},
      {false, "mono", 48000, {"-c:a", "aac", "-b:a", "192k", "-ac", "1", "-ar", "48000"}},
      {false, "stereo", 0, {"-c:a", "aac", "-b:a", "192k", "-ac", "2"}},
      {false, "Stereo", 0, {"-c:a", "aac", "-b:a", "192k"}},
      {true, "mono", 44100, {"-c:a", "copy"}},
  };
  for (const auto& [copy, channels, rate, expected] : cases) {
    BurnInOptions options = x264_options();
    options.audio_copy = copy;
    options.audio_channels = channels;
    options.audio_sample_rate_hz = rate;
    // Set for the copy case too, to show that a copied stream ignores bit rate, channels and
    // sample rate alike.
    options.audio_bitrate_kbps = 192;
    auto args = encoder_and_audio_args(options);
    // The first four arguments are "-crf 23 -preset medium"; what follows is the audio part.
    EXPECT_EQ(std::vector<std::string>(args.begin() + 4, args.end()), expected) << channels;
  }
}

TEST(BurnInArgs, TheMuxerComesFromTheExtensionInAnyCaseWithFaststartForMp4AndMov) {
  // Only the last extension counts, so out.mp4.webm is WebM and gets no faststart.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"/v/out.mp4", "mp4", true},       {"/v/OUT.MOV", "mov", true},          {"/v/out.m4v", "mp4", true},
      {"/v/out.mkv", "matroska", false}, {"/v/out.mp4.webm", "webm", false},   {"/v/a%03d.ts", "mpegts", false}};
  for (const auto& [output, muxer, faststart] : cases) {
    ASSERT_EQ(output_muxer(output).value(), muxer) << output;
    const auto args = burn_in_args(x264_options(), "CHAIN", muxer, output);
    EXPECT_EQ(std::find(args.begin(), args.end(), "+faststart") != args.end(), faststart) << output;
    // The muxer and the output close the command, an order that encoder_and_audio_args also builds
    // on.
    EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()), (std::vector<std::string>{"-f", muxer, output}));
  }
  // A picture, a name without an extension and a subtitle file give an error instead of a muxer.
  for (const char* output : {"/v/img%03d.png", "/v/out", "/v/out.srt"}) EXPECT_FALSE(output_muxer(output).ok()) << output;
}

}  // namespace
}  // namespace qv
