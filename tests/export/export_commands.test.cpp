// export_burn and export_soft_mux by name through the dispatcher, with the real FFmpeg: pixels of
// burned frames read back, soft tracks checked with ffprobe, cancellation, the single-export slot.
#include "export/export_commands.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "export/disc_rip.h"
#include "media/stalled_media.h"
#include "media/test_media.h"
#include "platform/process.h"
#include "support/dispatch_harness.h"
#include "support/sandbox.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DispatchHarness;
using testing::run_ffmpeg;
using testing::Sandbox;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Two seconds of black 320x240 picture with a tone, the smallest video the checks need.
fs::path black_video(const fs::path& out, const std::string& extra_seconds = "2") {
  run_ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=320x240:r=25:d=" + extra_seconds, "-f", "lavfi", "-i",
              "sine=f=440:d=" + extra_seconds, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
              "-c:a", "aac", "-shortest", out.string()});
  return out;
}

// The video copied into `with_subs.mkv` beside it, with an SRT track tagged `language`.
fs::path with_subtitle_track(const Sandbox& sandbox, const fs::path& video, const std::string& language) {
  const fs::path srt = video.parent_path() / "old.srt";
  const fs::path out = video.parent_path() / "with_subs.mkv";
  sandbox.write_file(srt, "1\n00:00:00,000 --> 00:00:01,000\nOld\n");
  run_ffmpeg({"-i", video.string(), "-i", srt.string(), "-map", "0", "-map", "1", "-c", "copy", "-metadata:s:s:0",
              "language=" + language, out.string()});
  return out;
}

Json probe_streams(const fs::path& file) {
  auto run = platform::run_to_end(
      {.program = "ffprobe", .args = {"-v", "error", "-show_streams", "-of", "json", file.string()}});
  EXPECT_TRUE(run && run->status.success()) << file;
  return run ? Json::parse(run->stdout_text)["streams"] : Json::array();
}

// "codec_type codec_name language" per stream.
std::vector<std::string> stream_summary(const fs::path& file) {
  std::vector<std::string> summary;
  for (const auto& stream : probe_streams(file)) {
    std::string line = stream.value("codec_type", "?") + " " + stream.value("codec_name", "?");
    if (stream.contains("tags") && stream["tags"].contains("language")) line += " " + stream["tags"]["language"].get<std::string>();
    summary.push_back(line);
  }
  return summary;
}

struct Frame {
  std::string rgb;
  int width = kWidth;
  std::array<int, 3> at(int x, int y) const {
    const auto* pixel = reinterpret_cast<const unsigned char*>(rgb.data()) + (y * width + x) * 3;
    return {pixel[0], pixel[1], pixel[2]};
  }
  /// Pixels in the box whose colour passes `test`.
  template <class Test>
  int count(int x0, int y0, int x1, int y1, Test test) const {
    int matching = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) matching += test(at(x, y)) ? 1 : 0;
    }
    return matching;
  }
};

Frame frame_at(const fs::path& video, double seconds) {
  auto child = platform::ChildProcess::spawn({.program = "ffmpeg",
                                              .args = {"-v", "error", "-ss", std::to_string(seconds), "-i",
                                                       video.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                                                       "rgb24", "-"},
                                              .keep_stdout = true});
  EXPECT_TRUE(child.ok());
  if (!child) return {};
  EXPECT_TRUE(child->wait().success());
  Frame frame{child->take_stdout_bytes()};
  EXPECT_EQ(frame.rgb.size(), static_cast<std::size_t>(kWidth * kHeight * 3));
  frame.rgb.resize(kWidth * kHeight * 3);
  return frame;
}

bool is_red(std::array<int, 3> p) { return p[0] > 170 && p[1] < 90 && p[2] < 90; }
bool is_blue(std::array<int, 3> p) { return p[2] > 170 && p[0] < 90 && p[1] < 90; }
bool is_white(std::array<int, 3> p) { return p[0] > 170 && p[1] > 170 && p[2] > 170; }

std::string style(const std::string& name, const std::string& font, int size, const std::string& colour) {
  return "Style: " + name + "," + font + "," + std::to_string(size) + "," + colour + "," + colour +
         ",&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,7,0,0,0,1\n";
}

// A 320x240 script with these style lines and dialogue lines.
std::string ass_script(const std::string& styles, const std::string& dialogue) {
  return "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\nWrapStyle: 2\n\n"
         "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
         "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
         "Alignment, MarginL, MarginR, MarginV, Encoding\n" +
         styles + "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n" +
         dialogue;
}

// Speaker A in red and speaker B in blue as solid blocks, and a CJK line of three "一", whose
// glyphs are thin horizontal strokes (a missing glyph would be drawn as a tall box, or not at all).
std::string speaker_script() {
  return ass_script(style("SpeakerA", "DejaVu Sans", 40, "&H000000FF") + style("SpeakerB", "DejaVu Sans", 40, "&H00FF0000") +
                        style("Cjk", "Droid Sans Fallback", 60, "&H00FFFFFF"),
                    "Dialogue: 0,0:00:00.00,0:00:05.00,SpeakerA,,0,0,0,,{\\pos(20,10)}\u2588\u2588\u2588\u2588\n"
                    "Dialogue: 0,0:00:00.00,0:00:05.00,SpeakerB,,0,0,0,,{\\pos(20,80)}\u2588\u2588\u2588\u2588\n"
                    "Dialogue: 0,0:00:00.00,0:00:05.00,Cjk,,0,0,0,,{\\pos(20,160)}\u4e00\u4e00\u4e00\n");
}

Json burn_args(const fs::path& video, const fs::path& output, const std::string& script = speaker_script()) {
  return {{"videoPath", video.string()}, {"assContent", script},     {"outputPath", output.string()},
          {"forceStyle", ""},           {"videoCodec", "libx264"},  {"crf", 23},
          {"encoderPreset", "ultrafast"}, {"exportPreset", "source"}, {"audioCopy", false},
          {"audioChannels", "auto"},     {"audioBitrateKbps", 96},   {"audioSampleRateHz", 0},
          {"fpsMode", "source"}};
}

Json mux_args(const fs::path& video, const fs::path& output) {
  return {{"videoPath", video.string()},
          {"primarySrtContent", "1\n00:00:00,000 --> 00:00:01,000\nHello\n"},
          {"outputPath", output.string()},
          {"primaryLang", "en"}};
}

class ExportCommands : public ::testing::Test {
 protected:
  std::vector<Json> events() { return harness_.events().payloads("export-progress"); }
  fs::path job_base() const { return sandbox_.root() / "runtime" / "quorvane"; }
  // The job folders of exports that are still there.
  std::vector<std::string> export_job_folders() const {
    std::vector<std::string> left;
    if (!fs::exists(job_base())) return left;
    for (const auto& name : testing::names_in(job_base())) {
      if (name.starts_with("export")) left.push_back(name);
    }
    return left;
  }
  // Waits for the event count to reach `count`.
  void await_events(std::size_t count) {
    for (int waited = 0; waited < 3000 && events().size() < count; ++waited) std::this_thread::sleep_for(20ms);
    ASSERT_GE(events().size(), count);
  }

  Sandbox sandbox_;
  DispatchHarness harness_;
};

TEST_F(ExportCommands, BurnInDrawsEachSpeakersColourAndCjkGlyphsUnderAFolderNameFullOfFilterSyntax) {
  // Every path the filter graph names (the job's burn.ass and the fonts folder) lies below it.
  const fs::path odd = sandbox_.sub("O'Br:i,e[n];\u00fc \\x");
  fs::create_directories(odd / "runtime");
  fs::permissions(odd / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  sandbox_.set_env("XDG_RUNTIME_DIR", (odd / "runtime").string());
  sandbox_.set_env("LOCALAPPDATA", (odd / "appdata").string());
  fs::create_directories(odd / "appdata" / "Quorvane" / "fonts");
  fs::copy_file("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
                odd / "appdata" / "Quorvane" / "fonts" / "droid-sans-fallback-400.ttf");
  const fs::path video = black_video(odd / "talk.mp4");
  const fs::path output = odd / "talk_subs.mp4";

  EXPECT_EQ(harness_.ok("export_burn", burn_args(video, output)), output.string());

  const Frame frame = frame_at(output, 1.0);
  EXPECT_GT(frame.count(20, 10, 150, 50, is_red), 2000) << "speaker A's block";
  EXPECT_EQ(frame.count(20, 10, 150, 50, is_blue), 0);
  EXPECT_GT(frame.count(20, 80, 150, 120, is_blue), 2000) << "speaker B's block";
  EXPECT_EQ(frame.count(0, 0, kWidth, 70, is_white), 0);

  int lit_rows = 0;
  int lit = 0;
  for (int y = 150; y < kHeight; ++y) {
    const int in_row = frame.count(0, y, kWidth, y + 1, is_white);
    lit += in_row;
    lit_rows += in_row > 0 ? 1 : 0;
  }
  EXPECT_GT(lit, 300) << "the CJK line was not drawn";
  EXPECT_LT(lit_rows, 15) << "the CJK line was drawn as boxes, not as its glyphs";

  const auto sent = events();
  ASSERT_GE(sent.size(), 2U);
  EXPECT_EQ(to_compact_json(sent.front()),
            R"({"elapsedSecs":0.0,"etaSecs":null,"message":"Encoding video…","phase":"encoding","progressPercent":0.0})");
  EXPECT_EQ(to_compact_json(sent.back()),
            R"({"elapsedSecs":0.0,"etaSecs":null,"message":"Export complete","phase":"done","progressPercent":100.0})");
  for (std::size_t i = 1; i + 1 < sent.size(); ++i) {
    EXPECT_EQ(sent[i]["phase"], "encoding");
    EXPECT_TRUE(sent[i]["message"].get<std::string>().starts_with("Encoding\u2026 0:0")) << sent[i];
    EXPECT_LE(sent[i]["progressPercent"].get<double>(), 99.0);
  }
  EXPECT_TRUE(export_job_folders().empty());
  EXPECT_EQ(testing::names_in(odd), (std::vector<std::string>{"appdata", "runtime", "talk.mp4", "talk_subs.mp4"}));
}

// Ten "i" are narrow in a proportional face and as wide as ten of any letter in a monospaced one;
// a family the burn-in could not find would fall back to one face for both lines.
TEST_F(ExportCommands, BurnInDrawsTheListedSystemFamiliesEachInItsOwnFace) {
  std::vector<std::string> families;
  for (const auto& family : harness_.ok("list_system_fonts")) families.push_back(family["family"].get<std::string>());
  for (const std::string family : {"DejaVu Sans", "DejaVu Sans Mono"}) {
    ASSERT_NE(std::find(families.begin(), families.end(), family), families.end()) << family;
  }
  const fs::path video = black_video(sandbox_.root() / "talk.mp4", "1");
  const fs::path output = sandbox_.root() / "talk_subs.mp4";
  const std::string script =
      ass_script(style("Sans", "DejaVu Sans", 30, "&H00FFFFFF") + style("Mono", "DejaVu Sans Mono", 30, "&H00FFFFFF"),
                 "Dialogue: 0,0:00:00.00,0:00:05.00,Sans,,0,0,0,,{\\pos(10,20)}iiiiiiiiii\n"
                 "Dialogue: 0,0:00:00.00,0:00:05.00,Mono,,0,0,0,,{\\pos(10,140)}iiiiiiiiii\n");
  EXPECT_EQ(harness_.ok("export_burn", burn_args(video, output, script)), output.string());

  const Frame frame = frame_at(output, 0.5);
  // From the first to the last lit column of the band.
  const auto ink_width = [&](int y0, int y1) {
    int first = kWidth;
    int last = -1;
    for (int x = 0; x < kWidth; ++x) {
      if (frame.count(x, y0, x + 1, y1, is_white) == 0) continue;
      first = std::min(first, x);
      last = x;
    }
    return last - first + 1;
  };
  const int sans = ink_width(0, 120);
  const int mono = ink_width(120, kHeight);
  EXPECT_GT(sans, 40) << "the proportional line was not drawn";
  EXPECT_GT(mono, sans * 3 / 2) << "sans " << sans << " px, mono " << mono << " px";
}

TEST_F(ExportCommands, BurnInToH264IsEightBit420WithEvenSidesWhateverTheSource) {
  const fs::path source = sandbox_.root() / "deep.mkv";
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=321x241:r=25:d=1", "-pix_fmt", "yuv444p10le", "-c:v", "ffv1",
              source.string()});
  const fs::path output = sandbox_.root() / "deep_subs.mp4";
  Json args = burn_args(source, output);
  args["audioCopy"] = true;
  EXPECT_EQ(harness_.ok("export_burn", args), output.string());
  const Json video = probe_streams(output)[0];
  EXPECT_EQ(video["pix_fmt"], "yuv420p");
  EXPECT_EQ(video["width"], 320);
  EXPECT_EQ(video["height"], 240);
}

TEST_F(ExportCommands, SoftMuxIntoMatroskaTagsBothTracks) {
  const fs::path video = black_video(sandbox_.root() / "talk.mp4");
  const fs::path output = sandbox_.root() / "talk_subs.mkv";
  Json args = mux_args(video, output);
  args["secondarySrtContent"] = "1\n00:00:00,000 --> 00:00:01,000\n\u4f60\u597d\n";
  args["secondaryLang"] = "zh";
  EXPECT_EQ(harness_.ok("export_soft_mux", args), output.string());
  EXPECT_EQ(stream_summary(output), (std::vector<std::string>{"video h264", "audio aac", "subtitle subrip eng",
                                                                "subtitle subrip chi"}));
  const auto sent = events();
  EXPECT_EQ(sent.front()["phase"], "muxing");
  EXPECT_EQ(sent.front()["message"], "Muxing soft subtitles\u2026");
  EXPECT_EQ(sent.back()["phase"], "done");
  EXPECT_TRUE(export_job_folders().empty());
}

TEST_F(ExportCommands, SoftMuxIntoMp4UsesMovTextAndDropsDataTracks) {
  // A camera-style MOV with a timecode track, which MP4 cannot take as it is.
  const fs::path video = sandbox_.root() / "camera.mov";
  run_ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=320x240:r=25:d=1", "-c:v", "libx264", "-preset", "ultrafast",
              "-timecode", "01:00:00:00", video.string()});
  ASSERT_EQ(stream_summary(video).back(), "data ? eng");
  const fs::path output = sandbox_.root() / "camera_subs.mp4";
  EXPECT_EQ(harness_.ok("export_soft_mux", mux_args(video, output)), output.string());
  // Copied as it is, the timecode track would fail the mux ("Could not find tag for codec none");
  // the MP4 muxer writes its own from the video stream's timecode instead.
  EXPECT_EQ(stream_summary(output),
            (std::vector<std::string>{"video h264 und", "subtitle mov_text eng", "data ? eng"}));
}

TEST_F(ExportCommands, SoftMuxTagsLandOnTheNewTracksBesideTheSourcesOwn) {
  const fs::path video = with_subtitle_track(sandbox_, black_video(sandbox_.root() / "plain.mp4"), "eng");
  const fs::path output = sandbox_.root() / "with_subs_fr.mkv";
  Json args = mux_args(video, output);
  args["primaryLang"] = "fr";
  args["secondarySrtContent"] = "";  // a second language without a single cue
  args["secondaryLang"] = "de";
  EXPECT_EQ(harness_.ok("export_soft_mux", args), output.string());
  EXPECT_EQ(stream_summary(output), (std::vector<std::string>{"video h264", "audio aac", "subtitle subrip eng",
                                                                "subtitle subrip fre"}));
}

// FFmpeg and ffprobe that say when they run: the ffmpeg wrapper marks its start and its end, and
// the ffprobe wrapper waits (5 s at most) for the mark named `probe_waits_for` and notes whether it came.
fs::path tools_that_show_their_order(const Sandbox& sandbox, const std::string& probe_waits_for) {
  const fs::path folder = sandbox.sub("tools");
  const std::string marks = folder.string();
  sandbox.write_file(folder / "ffmpeg", "#!/bin/sh\necho run >> '" + marks + "/runs'\ntouch '" + marks +
                                            "/started'\n'" + platform::find_on_path("ffmpeg")->string() +
                                            "' \"$@\"\nstatus=$?\ntouch '" + marks + "/ended'\nexit $status\n");
  sandbox.write_file(folder / "ffprobe", "#!/bin/sh\nfor i in $(seq 50); do [ -e '" + marks + "/" + probe_waits_for +
                                             "' ] && break; sleep 0.1; done\n[ -e '" + marks + "/" + probe_waits_for +
                                             "' ] && touch '" + marks + "/probe-saw-ffmpeg'\nexec '" +
                                             platform::find_on_path("ffprobe")->string() + "' \"$@\"\n");
  for (const char* name : {"ffmpeg", "ffprobe"}) fs::permissions(folder / name, fs::perms::owner_all);
  return folder;
}

// The probe costs about as much as FFmpeg's start, so FFmpeg copies the streams beside it; when the
// source's own tracks change the command, the mux runs again before the output takes its name.
TEST_F(ExportCommands, SoftMuxRunsFfmpegBesideTheProbeAndAgainWhenTheSourcesTracksChangeTheCommand) {
  const fs::path plain = black_video(sandbox_.root() / "plain.mp4");
  const fs::path with_subs = with_subtitle_track(sandbox_, plain, "fre");
  struct Case {
    fs::path video;
    std::string probe_waits_for;
    std::vector<std::string> streams;
    std::size_t runs;
  };
  const Case cases[] = {
      {plain, "started", {"video h264", "audio aac", "subtitle subrip eng"}, 1},
      {with_subs, "ended", {"video h264", "audio aac", "subtitle subrip fre", "subtitle subrip eng"}, 2},
  };
  for (const auto& c : cases) {
    const fs::path tools = tools_that_show_their_order(sandbox_, c.probe_waits_for);
    sandbox_.set_env("QUORVANE_FFMPEG", (tools / "ffmpeg").string());
    const fs::path output = sandbox_.root() / ("out_" + c.video.stem().string() + ".mkv");
    EXPECT_EQ(harness_.ok("export_soft_mux", mux_args(c.video, output)), output.string()) << c.video;
    EXPECT_TRUE(fs::exists(tools / "probe-saw-ffmpeg")) << c.video << ": FFmpeg waited for the probe";
    EXPECT_EQ(stream_summary(output), c.streams) << c.video;
    const std::string runs = sandbox_.read_file(tools / "runs");
    EXPECT_EQ(static_cast<std::size_t>(std::count(runs.begin(), runs.end(), '\n')), c.runs) << c.video;
    EXPECT_EQ(testing::names_in(sandbox_.root() / "runtime" / "quorvane").size(), 0U);
    fs::remove_all(tools);
  }
}

TEST_F(ExportCommands, SubtitleTextIsReadAsSrtEvenWhenItLooksLikeAPlaylist) {
  const fs::path video = black_video(sandbox_.root() / "talk.mp4");
  const fs::path other = black_video(sandbox_.root() / "someone_elses.mp4");
  const fs::path output = sandbox_.root() / "talk_subs.mkv";
  Json args = mux_args(video, output);
  // Read by its content, this would mux the other video into the output.
  args["primarySrtContent"] = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + other.string() + "\n#EXT-X-ENDLIST\n";
  EXPECT_EQ(harness_.ok("export_soft_mux", args), output.string());
  EXPECT_EQ(stream_summary(output), (std::vector<std::string>{"video h264", "audio aac", "subtitle subrip eng"}));
}

TEST_F(ExportCommands, AFailedExportLeavesTheFileAtTheOutputAloneAndIsNoCancellation) {
  // FFmpeg's error names the encoder, so the word "cancelled" is in it.
  const fs::path folder = sandbox_.sub("cancelled");
  const fs::path video = black_video(folder / "talk.mp4");
  const fs::path output = folder / "talk_subs.mp4";
  sandbox_.write_file(output, "an earlier export");
  Json args = burn_args(video, output);
  args["videoCodec"] = "cancelled-encoder";

  const std::string error = harness_.error("export_burn", args);
  // FFmpeg's cause first, the filter chain after it: the export strip shows only the start.
  EXPECT_TRUE(error.starts_with("ffmpeg burn-in failed: Unknown encoder 'cancelled-encoder'\nFilter chain: ")) << error;
  EXPECT_EQ(events().back()["phase"], "error");
  EXPECT_EQ(events().back()["message"], "Export failed");
  EXPECT_EQ(sandbox_.read_file(output), "an earlier export");
  EXPECT_EQ(testing::names_in(folder), (std::vector<std::string>{"talk.mp4", "talk_subs.mp4"}));
  EXPECT_TRUE(export_job_folders().empty());
  EXPECT_EQ(harness_.error("cancel_export"), "No export is running.");
}

TEST_F(ExportCommands, AnOutputThatIsTheSourceIsRefused) {
  const fs::path video = black_video(sandbox_.root() / "talk.mp4");
  const auto size = fs::file_size(video);
  fs::create_symlink(video, sandbox_.root() / "link.mp4");
  for (const fs::path& output : {video, sandbox_.root() / "." / "talk.mp4", sandbox_.root() / "link.mp4"}) {
    EXPECT_EQ(harness_.error("export_soft_mux", mux_args(video, output)),
              "The output file is the source video: " + output.string() +
                  ". Choose another name for the export.")
        << output;
    EXPECT_EQ(fs::file_size(video), size);
  }
  EXPECT_EQ(harness_.error("export_burn", burn_args(video, video)),
            "The output file is the source video: " + video.string() + ". Choose another name for the export.");
  EXPECT_EQ(fs::file_size(video), size);
}

TEST_F(ExportCommands, AVideoThatCannotBeProbedEndsWithOneErrorEvent) {
  const fs::path missing = sandbox_.root() / "missing.mp4";
  EXPECT_EQ(harness_.error("export_burn", burn_args(missing, sandbox_.root() / "out.mp4")),
            "File not found: " + missing.string());
  ASSERT_EQ(events().size(), 1U);
  EXPECT_EQ(to_compact_json(events()[0]),
            R"({"elapsedSecs":0.0,"etaSecs":null,"message":"Export failed","phase":"error","progressPercent":0.0})");
  EXPECT_FALSE(fs::exists(job_base()) && !export_job_folders().empty());
  EXPECT_EQ(harness_.error("cancel_export"), "No export is running.");
}

TEST_F(ExportCommands, CancelMidEncodeKeepsTheEarlierFileAndASecondExportIsRefusedMeanwhile) {
  const fs::path video = black_video(sandbox_.root() / "talk.mp4", "4");
  const fs::path output = sandbox_.root() / "talk_subs.mkv";
  sandbox_.write_file(output, "an earlier export");
  // libaom at its slowest takes far longer than this test waits.
  Json args = burn_args(video, output);
  args["videoCodec"] = "libaom-av1";
  args["encoderPreset"] = "0";

  std::optional<Reply> burn;
  std::jthread running([&] { burn = harness_.call("export_burn", args); });
  await_events(1);
  std::this_thread::sleep_for(500ms);

  EXPECT_EQ(harness_.error("export_soft_mux", mux_args(video, sandbox_.root() / "other.mkv")),
            "An export is already running.");
  EXPECT_EQ(harness_.error("export_burn", burn_args(video, sandbox_.root() / "other.mp4")),
            "An export is already running.");
  const std::size_t events_before_cancel = events().size();
  EXPECT_EQ(harness_.ok("cancel_export"), nullptr);
  running.join();

  ASSERT_TRUE(burn.has_value());
  EXPECT_FALSE(burn->ok);
  EXPECT_EQ(burn->value, "Export cancelled.");
  const auto sent = events();
  ASSERT_EQ(sent.size(), events_before_cancel + 1) << "the refused exports sent no event";
  EXPECT_EQ(to_compact_json(sent.back()),
            R"({"elapsedSecs":0.0,"etaSecs":null,"message":"Export cancelled","phase":"cancelled","progressPercent":0.0})");
  EXPECT_EQ(sandbox_.read_file(output), "an earlier export");
  EXPECT_EQ(testing::names_in(sandbox_.root() / "runtime" / "quorvane").size(), 0U);
  EXPECT_FALSE(fs::exists(sandbox_.root() / "talk_subs.exporting.mkv"));
  EXPECT_EQ(harness_.error("cancel_export"), "No export is running.");
  EXPECT_EQ(harness_.ok("export_soft_mux", mux_args(video, sandbox_.root() / "after.mkv")),
            (sandbox_.root() / "after.mkv").string())
      << "the slot is free again";
}


// "codec_type default forced" per stream, from ffprobe's dispositions.
std::vector<std::string> dispositions(const fs::path& file) {
  std::vector<std::string> summary;
  for (const auto& stream : probe_streams(file)) {
    const Json& flags = stream["disposition"];
    summary.push_back(stream.value("codec_type", "?") + " " + std::to_string(flags.value("default", -1)) + " " +
                      std::to_string(flags.value("forced", -1)));
  }
  return summary;
}

// Players show the default subtitle track: the new one, whatever the source's tracks say, while
// the source's other flags and its audio's and video's stay.
TEST_F(ExportCommands, TheNewSubtitleTrackIsTheDefaultOne) {
  const fs::path plain = black_video(sandbox_.root() / "plain.mp4");
  const fs::path srt = sandbox_.root() / "forced.srt";
  sandbox_.write_file(srt, "1\n00:00:00,000 --> 00:00:01,000\nSign\n");
  // A forced (not default) source track, and an audio track the source does not mark default.
  const fs::path source = sandbox_.root() / "forced.mkv";
  run_ffmpeg({"-i", plain.string(), "-i", srt.string(), "-map", "0", "-map", "1", "-c", "copy", "-disposition:a:0", "0",
              "-disposition:s:0", "forced", source.string()});
  const struct {
    fs::path source;
    bool second_language;
    std::vector<std::string> flags;
  } cases[] = {
      {plain, false, {"video 1 0", "audio 1 0", "subtitle 1 0"}},
      {source, false, {"video 1 0", "audio 0 0", "subtitle 0 1", "subtitle 1 0"}},
      {source, true, {"video 1 0", "audio 0 0", "subtitle 0 1", "subtitle 1 0", "subtitle 0 0"}},
  };
  for (const auto& c : cases) {
    const fs::path output = sandbox_.root() / "out.mkv";
    Json args = mux_args(c.source, output);
    if (c.second_language) {
      args["secondarySrtContent"] = "1\n00:00:00,000 --> 00:00:01,000\nBonjour\n";
      args["secondaryLang"] = "fr";
    }
    EXPECT_EQ(harness_.ok("export_soft_mux", args), output.string());
    EXPECT_EQ(dispositions(output), c.flags) << c.source << (c.second_language ? " with a second language" : "");
  }
}

// A camera's PCM sound cannot go into MP4 as it is: it is encoded to AAC, and the answer says so,
// in both exports; a picture the container cannot hold is refused before FFmpeg starts.
TEST_F(ExportCommands, WhatTheContainerCannotHoldIsEncodedOrRefusedBeforeFfmpegRuns) {
  const fs::path camera = sandbox_.root() / "camera.mov";
  run_ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=320x240:r=25:d=1", "-f", "lavfi", "-i", "sine=d=1", "-c:v",
              "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le", camera.string()});
  const fs::path soft = sandbox_.root() / "camera_subs.mp4";
  EXPECT_EQ(harness_.ok("export_soft_mux", mux_args(camera, soft)),
            soft.string() + "\nConverted the source's audio track 1 (pcm_s16le) to AAC: MP4 cannot hold it as it is.");
  EXPECT_EQ(stream_summary(soft), (std::vector<std::string>{"video h264 und", "audio aac und", "subtitle mov_text eng"}));

  const fs::path burned = sandbox_.root() / "camera_burned.mp4";
  Json args = burn_args(camera, burned);
  args["audioCopy"] = true;
  EXPECT_EQ(harness_.ok("export_burn", args),
            burned.string() + "\nEncoded the source's audio track 1 (pcm_s16le) to AAC: MP4 cannot hold it as it is.");
  EXPECT_EQ(stream_summary(burned), (std::vector<std::string>{"video h264 und", "audio aac und"}));

  const fs::path web = sandbox_.root() / "web.webm";
  run_ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=64x64:r=10:d=1", "-c:v", "libvpx", web.string()});
  const fs::path refused = sandbox_.root() / "web_subs.mp4";
  EXPECT_EQ(harness_.error("export_soft_mux", mux_args(web, refused)),
            "The source's video is vp8, which MP4 cannot hold. Choose MKV or WebM for this video.");
  EXPECT_FALSE(fs::exists(refused));
  EXPECT_EQ(events().back()["phase"], "error");
}

// MPEG-TS would take the new tracks as unreadable data streams, AVI and FLV fail in FFmpeg.
TEST_F(ExportCommands, ASoftExportGoesOnlyIntoContainersThatHoldTextSubtitles) {
  const fs::path video = black_video(sandbox_.root() / "talk.mp4", "1");
  const fs::path folder = sandbox_.sub("out");
  const std::pair<const char*, const char*> cases[] = {
      {"talk.ts", "MPEG-TS"}, {"talk.m2ts", "MPEG-TS"}, {"talk.MTS", "MPEG-TS"}, {"talk.avi", "AVI"}, {"talk.flv", "FLV"}};
  for (const auto& [name, container] : cases) {
    const fs::path output = folder / name;
    EXPECT_EQ(harness_.error("export_soft_mux", mux_args(video, output)),
              std::string(container) +
                  " cannot hold text subtitle tracks. Choose a file name ending in .mkv, .mp4, .mov, .m4v or .webm: " +
                  output.string());
  }
  EXPECT_TRUE(testing::names_in(folder).empty());
}

// Audio alone, or audio with its cover picture, has no picture to draw into.
TEST_F(ExportCommands, BurningAFileWithoutVideoSaysSoBeforeFfmpegRuns) {
  const fs::path song = sandbox_.root() / "song.wav";
  run_ffmpeg({"-f", "lavfi", "-i", "sine=d=1", song.string()});
  const fs::path cover = sandbox_.root() / "cover.png";
  run_ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x64:d=1", "-frames:v", "1", cover.string()});
  const fs::path tagged = sandbox_.root() / "song.mp3";
  run_ffmpeg({"-f", "lavfi", "-i", "sine=d=1", "-i", cover.string(), "-map", "0", "-map", "1", "-c:a", "libmp3lame",
              "-c:v", "png", "-disposition:v:0", "attached_pic", tagged.string()});
  for (const fs::path& source : {song, tagged}) {
    const fs::path output = sandbox_.root() / "song_subs.mp4";
    EXPECT_EQ(harness_.error("export_burn", burn_args(source, output)),
              source.string() + " has no video to burn subtitles into.");
    EXPECT_FALSE(fs::exists(output));
  }
}

// `video`, an MP4 of one track, as a phone held upright writes it: its track header's matrix turns
// the picture a quarter clockwise for display (FFmpeg 5.1 has no option that writes one).
fs::path turned_a_quarter(const Sandbox& sandbox, const fs::path& video) {
  std::string bytes = sandbox.read_file(video);
  const auto header = bytes.find("tkhd");
  EXPECT_NE(header, std::string::npos);
  EXPECT_EQ(bytes[header + 4], 0) << "a version 0 track header";
  // After the version and flags: times, track id, 4 reserved bytes, duration, 8 reserved bytes,
  // layer, group, volume and 2 more.
  const std::size_t matrix = header + 4 + 4 + 20 + 8 + 8;
  const unsigned char quarter[36] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0};
  bytes.replace(matrix, sizeof quarter, reinterpret_cast<const char*>(quarter), sizeof quarter);
  sandbox.write_file(video, bytes);
  return video;
}

// Matroska cannot keep the display matrix of a phone held upright; MP4 can.
TEST_F(ExportCommands, ASoftExportIntoMkvOfATurnedVideoSaysPlayersWillShowItTurned) {
  const fs::path upright = sandbox_.root() / "upright.mp4";
  run_ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=320x240:r=25:d=1", "-c:v", "libx264", "-preset", "ultrafast",
              upright.string()});
  turned_a_quarter(sandbox_, upright);
  EXPECT_EQ(harness_.ok("probe_media", {{"path", upright.string()}})["rotation"], 90);
  const fs::path mkv = sandbox_.root() / "upright_subs.mkv";
  EXPECT_EQ(harness_.ok("export_soft_mux", mux_args(upright, mkv)),
            mkv.string() + "\nMKV cannot keep this video's rotation (90\u00b0); players will show it turned. MP4 keeps it.");
  const fs::path mp4 = sandbox_.root() / "upright_subs.mp4";
  EXPECT_EQ(harness_.ok("export_soft_mux", mux_args(upright, mp4)), mp4.string());
  EXPECT_EQ(harness_.ok("probe_media", {{"path", mp4.string()}})["rotation"], 90);
}

// MOV keeps QuickTime's language codes, in which French is "fra" and Czech "ces": the source's own
// tracks tagged in the other form would lose their language.
TEST_F(ExportCommands, TheSourcesOwnTracksKeepTheirLanguageInMov) {
  const fs::path srt = sandbox_.root() / "czech.srt";
  sandbox_.write_file(srt, "1\n00:00:00,000 --> 00:00:01,000\nAhoj\n");
  const fs::path source = sandbox_.root() / "dubbed.mkv";
  run_ffmpeg({"-i", black_video(sandbox_.root() / "plain.mp4", "1").string(), "-i", srt.string(), "-map", "0", "-map",
              "1", "-c", "copy", "-metadata:s:a:0", "language=fre", "-metadata:s:s:0", "language=cze",
              source.string()});
  const fs::path output = sandbox_.root() / "dubbed_subs.mov";
  EXPECT_EQ(harness_.ok("export_soft_mux", mux_args(source, output)), output.string());
  EXPECT_EQ(stream_summary(output), (std::vector<std::string>{"video h264", "audio aac fra", "subtitle mov_text ces",
                                                                "subtitle mov_text eng"}));
}

// "codec_type codec_name" per stream, with " cover" for an attached picture.
std::vector<std::string> covers_and_tracks(const fs::path& file) {
  std::vector<std::string> summary;
  for (const auto& stream : probe_streams(file)) {
    summary.push_back(stream.value("codec_type", "?") + " " + stream.value("codec_name", "?") +
                      (stream["disposition"].value("attached_pic", 0) == 1 ? " cover" : ""));
  }
  return summary;
}

// Cover art stays cover art where the container holds it (Matroska as an attachment, which FFmpeg
// reads back as the file's picture), and a line says where it does not.
TEST_F(ExportCommands, CoverArtStaysCoverArtOrALineSaysItWasLeftOut) {
  const fs::path cover = sandbox_.root() / "cover.png";
  run_ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x64:d=1", "-frames:v", "1", cover.string()});
  const fs::path music_video = sandbox_.root() / "clip.mp4";
  fs::create_directories(sandbox_.root() / "out");
  run_ffmpeg({"-i", black_video(sandbox_.root() / "plain.mp4", "1").string(), "-i", cover.string(), "-map", "0",
              "-map", "1", "-c", "copy", "-c:v:1", "png", "-disposition:v:1", "attached_pic", music_video.string()});
  const struct {
    fs::path source;
    const char* output;
    std::vector<std::string> streams;
    std::string note;
  } cases[] = {
      {music_video, "clip.mkv", {"video h264", "audio aac", "subtitle subrip", "video png cover"}, ""},
      // The first case's output: Matroska's own cover attachment.
      {sandbox_.root() / "out" / "clip.mkv", "again.mkv", {"video h264", "audio aac", "subtitle subrip", "subtitle subrip", "video png cover"}, ""},
      {music_video, "clip.mp4", {"video h264", "audio aac", "subtitle mov_text", "video png cover"}, ""},
      {music_video, "clip.mov", {"video h264", "audio aac", "subtitle mov_text"},
       "\nLeft out the source's cover picture (png): MOV cannot hold attached pictures."},
  };
  for (const auto& c : cases) {
    const fs::path output = sandbox_.root() / "out" / c.output;
    EXPECT_EQ(harness_.ok("export_soft_mux", mux_args(c.source, output)), output.string() + c.note) << c.output;
    EXPECT_EQ(covers_and_tracks(output), c.streams) << c.output;
  }
}

// The number of frames of the file's first video stream, and its field order.
std::pair<int, std::string> frames_and_field_order(const fs::path& file) {
  auto run = platform::run_to_end({.program = "ffprobe",
                                   .args = {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                            "stream=nb_read_frames,field_order", "-of", "json", file.string()}});
  EXPECT_TRUE(run && run->status.success()) << file;
  if (!run) return {};
  const Json stream = Json::parse(run->stdout_text)["streams"][0];
  return {std::stoi(stream.value("nb_read_frames", "0")), stream.value("field_order", "")};
}

// What FFmpeg's interlace detector makes of the picture: "tff", "bff" or "progressive", by majority.
std::string detected_scan(const fs::path& file) {
  auto run = platform::run_to_end(
      {.program = "ffmpeg", .args = {"-hide_banner", "-i", file.string(), "-vf", "idet", "-f", "null", "-"}});
  EXPECT_TRUE(run && run->status.success()) << file;
  const std::string log = run ? run->stderr_text : "";
  const auto line = log.find("Multi frame detection:");
  if (line == std::string::npos) return "";
  int tff = 0;
  int bff = 0;
  int progressive = 0;
  std::sscanf(log.c_str() + line, "Multi frame detection: TFF: %d BFF: %d Progressive: %d", &tff, &bff, &progressive);
  return progressive > tff + bff ? "progressive" : tff >= bff ? "tff" : "bff";
}

// A burn-in plays the way the source did: a variable-rate phone clip keeps its frames (none copied
// to fill a constant rate), an interlaced camera clip is deinterlaced before the subtitles are
// drawn, and H.265 in MP4 carries the tag Apple's players need.
TEST_F(ExportCommands, ABurnInKeepsTheSourcesTimingAndScanAndTagsH265ForPlayers) {
  // 30 frames at 60 fps, then 20 at 10 fps: FFmpeg names 60 fps as the rate.
  const fs::path phone = sandbox_.root() / "phone.mp4";
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=60:d=2.5", "-vf", "select='lt(n,30)+not(mod(n,6))'",
              "-fps_mode", "vfr", "-c:v", "libx264", "-preset", "ultrafast", phone.string()});
  const int source_frames = frames_and_field_order(phone).first;
  ASSERT_GT(source_frames, 40);
  const fs::path phone_burned = sandbox_.root() / "phone_subs.mp4";
  EXPECT_EQ(harness_.ok("export_burn", burn_args(phone, phone_burned)), phone_burned.string());
  EXPECT_EQ(frames_and_field_order(phone_burned).first, source_frames);

  // Fields of a moving picture woven into frames, stored as interlaced H.264 (top field first).
  const fs::path camera = sandbox_.root() / "camera.mkv";
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=50:d=1", "-vf", "interlace", "-c:v", "libx264", "-preset",
              "ultrafast", "-flags", "+ildct+ilme", "-x264-params", "tff=1", camera.string()});
  ASSERT_NE(frames_and_field_order(camera).second, "progressive");
  ASSERT_EQ(detected_scan(camera), "tff");
  const fs::path camera_burned = sandbox_.root() / "camera_subs.mkv";
  EXPECT_EQ(harness_.ok("export_burn", burn_args(camera, camera_burned)), camera_burned.string());
  EXPECT_EQ(detected_scan(camera_burned), "progressive");

  const fs::path hevc = sandbox_.root() / "talk_subs.mp4";
  Json args = burn_args(black_video(sandbox_.root() / "talk.mp4", "1"), hevc);
  args["videoCodec"] = "libx265";
  EXPECT_EQ(harness_.ok("export_burn", args), hevc.string());
  EXPECT_EQ(probe_streams(hevc)[0]["codec_tag_string"], "hvc1");
}

// The text of the output's first subtitle track of `codec`, as FFmpeg writes it out again in ASS.
std::string ass_track_text(const fs::path& file) {
  auto run = platform::run_to_end(
      {.program = "ffmpeg", .args = {"-v", "error", "-i", file.string(), "-map", "0:s:m:language:jpn", "-c", "copy",
                                     "-f", "ass", "-"}});
  EXPECT_TRUE(run && run->status.success()) << (run ? run->stderr_text : run.error());
  return run ? run->stdout_text : "";
}

TEST_F(ExportCommands, SoftMuxCopiesADiscRipsTracksAndLeavesOutOnlyWhatTheContainerCannotHold) {
  const fs::path rip = testing::disc_rip(sandbox_.root() / "rip");
  const fs::path dvd = sandbox_.root() / "rip" / "dvd.mkv";
  run_ffmpeg({"-i", rip.string(), "-map", "0:v", "-map", "0:a", "-map", "0:s:0", "-c", "copy", "-c:s", "dvdsub",
              dvd.string()});
  const std::string pgs_note = "Left out the source's subtitle track 1 (hdmv_pgs_subtitle, eng): MP4 cannot hold bitmap subtitles.";
  const struct {
    fs::path source;
    std::string output;
    std::vector<std::string> streams;
    std::vector<std::string> notes;
  } cases[] = {
      {rip, "film.mkv",
       // Matroska keeps attachments apart from the tracks, so they are read back last.
       {"video h264", "audio aac", "subtitle hdmv_pgs_subtitle eng", "subtitle ass jpn", "subtitle subrip eng",
        "subtitle subrip fre", "attachment ttf"},
       {}},
      {rip, "film.mp4",
       {"video h264 und", "audio aac und", "subtitle mov_text jpn", "subtitle mov_text eng", "subtitle mov_text fre"},
       {pgs_note, "Left out the source's 1 attachment: MP4 cannot hold attached files such as fonts."}},
      {dvd, "dvd.mov",
       // MOV holds QuickTime's language codes, French as "fra"; untagged streams stay untagged.
       {"video h264", "audio aac", "subtitle mov_text eng", "subtitle mov_text fra"},
       {"Left out the source's subtitle track 1 (dvd_subtitle, eng): MOV cannot hold bitmap subtitles."}},
  };
  for (const auto& c : cases) {
    const fs::path output = sandbox_.root() / c.output;
    Json args = mux_args(c.source, output);
    args["secondarySrtContent"] = "1\n00:00:00,000 --> 00:00:01,000\nBonjour\n";
    args["secondaryLang"] = "fr";
    std::string answer = output.string();
    for (const auto& note : c.notes) answer += "\n" + note;
    EXPECT_EQ(harness_.ok("export_soft_mux", args), answer) << c.output;
    EXPECT_EQ(stream_summary(output), c.streams) << c.output;
  }
  // Copied as it is, the ASS track keeps its styling and placement.
  const std::string signs = ass_track_text(sandbox_.root() / "film.mkv");
  EXPECT_NE(signs.find("{\\pos(12,34)}Exit"), std::string::npos) << signs;
  EXPECT_NE(signs.find("Style: Sign,DejaVu Sans,20"), std::string::npos) << signs;
}

TEST_F(ExportCommands, BurnInCarriesOnlyTheBurnedPictureAndTheSound) {
  const fs::path rip = testing::disc_rip(sandbox_.root() / "rip");
  const fs::path output = sandbox_.root() / "burned.mkv";
  EXPECT_EQ(harness_.ok("export_burn", burn_args(rip, output)), output.string());
  EXPECT_EQ(stream_summary(output), (std::vector<std::string>{"video h264", "audio aac"}));
}

TEST_F(ExportCommands, AnOutputThatIsNoPlainFileIsRefusedAndALinkIsWrittenThrough) {
  const fs::path video = black_video(sandbox_.root() / "talk.mp4");
  const fs::path fifo = sandbox_.root() / "pipe.mkv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<fs::path> refused{fifo, sandbox_.sub("folder.mkv")};
  // A device node needs the right to make one; where the test may not, the FIFO stands for it.
  if (const fs::path device = sandbox_.root() / "null.mkv"; ::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
    refused.push_back(device);
  }
  for (const auto& output : refused) {
    const auto kind = fs::symlink_status(output).type();
    EXPECT_EQ(harness_.error("export_soft_mux", mux_args(video, output)),
              "Could not write " + output.string() + ": not a regular file");
    EXPECT_EQ(fs::symlink_status(output).type(), kind) << output;
  }
  const fs::path linked = sandbox_.root() / "elsewhere" / "real.mkv";
  sandbox_.write_file(linked, "an earlier export");
  const fs::path link = sandbox_.root() / "link.mkv";
  fs::create_symlink(linked, link);
  EXPECT_EQ(harness_.ok("export_soft_mux", mux_args(video, link)), link.string());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(stream_summary(linked), (std::vector<std::string>{"video h264", "audio aac", "subtitle subrip eng"}));
  EXPECT_EQ(testing::names_in(linked.parent_path()), std::vector<std::string>{"real.mkv"});
}

TEST_F(ExportCommands, TheMuxerFollowsTheContainerNeverAPatternInTheName) {
  const fs::path video = black_video(sandbox_.root() / "talk.mp4");
  const fs::path folder = sandbox_.sub("out");
  const fs::path pattern = folder / "clip%03d.mkv";
  EXPECT_EQ(harness_.ok("export_burn", burn_args(video, pattern)), pattern.string());
  EXPECT_EQ(stream_summary(pattern), (std::vector<std::string>{"video h264", "audio aac"}));
  const fs::path images = folder / "img%03d.png";
  EXPECT_EQ(harness_.error("export_burn", burn_args(video, images)),
            "Choose a video file name ending in .mp4, .mkv, .mov, .m4v, .webm, .avi, .ts or .flv: " + images.string());
  EXPECT_EQ(testing::names_in(folder), std::vector<std::string>{"clip%03d.mkv"});
}

TEST_F(ExportCommands, ACancelThatComesBeforeTheExportStopsIt) {
  const fs::path video = black_video(sandbox_.root() / "talk.mp4");
  const fs::path output = sandbox_.root() / "talk_subs.mkv";
  // The page's cancel was handled before the export it sent just before it took the slot.
  EXPECT_EQ(harness_.error("cancel_export"), "No export is running.");
  EXPECT_EQ(harness_.error("export_soft_mux", mux_args(video, output)), "Export cancelled.");
  EXPECT_EQ(events().back()["phase"], "cancelled");
  EXPECT_FALSE(fs::exists(output));
  EXPECT_EQ(harness_.ok("export_soft_mux", mux_args(video, output)), output.string()) << "the cancel is used up";
}

TEST_F(ExportCommands, CancelEndsAProbeThatHangsAndFreesTheSlot) {
  const fs::path stalled = testing::stalled_media(sandbox_.root());
  std::optional<Reply> mux;
  const auto started = std::chrono::steady_clock::now();
  std::jthread running([&] { mux = harness_.call("export_soft_mux", mux_args(stalled, sandbox_.root() / "out.mkv")); });
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(harness_.ok("cancel_export"), nullptr);
  running.join();
  ASSERT_TRUE(mux.has_value());
  EXPECT_EQ(mux->value, "Export cancelled.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(events().back()["phase"], "cancelled");
  const fs::path video = black_video(sandbox_.root() / "talk.mp4");
  EXPECT_EQ(harness_.ok("export_soft_mux", mux_args(video, sandbox_.root() / "after.mkv")),
            (sandbox_.root() / "after.mkv").string());
}

}  // namespace
}  // namespace qv
