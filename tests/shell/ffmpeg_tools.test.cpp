/*
 * Exercises the search for ffmpeg and ffprobe, the summary of a media file and the extraction of
 * its sound, mostly through named commands sent to a DispatchHarness. The search is steered by a
 * saved setting, QUORVANE_FFMPEG and PATH, which the tests arrange inside a Sandbox; the fixed
 * fallback folder cannot be moved, so tests whose result depends on it first ask what it holds.
 * Media are made by the real FFmpeg, so they have to be made while PATH still leads to it. Small
 * shell scripts take the place of the two programs where a test needs a failure or a count of
 * runs.
 */
#include "shell/ffmpeg_tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "media/stalled_media.h"
#include "platform/process.h"
#include "shell/settings.h"
#include "support/dispatch_harness.h"
#include "support/sandbox.h"

namespace qv {
namespace {

using testing::DispatchHarness;
using testing::Sandbox;
using testing::WorkingFolder;
namespace fs = std::filesystem;

const std::string kFfmpegMissing =
    "ffmpeg not found on PATH. Install FFmpeg or set QUORVANE_FFMPEG to the full path to ffmpeg.";
const std::string kFfprobeMissing =
    "ffprobe not found. Install FFmpeg or set QUORVANE_FFMPEG to ffmpeg (ffprobe must sit beside it).";

// The fixed fallback folder is outside the sandbox; where it holds FFmpeg, "found nowhere"
// cannot be shown on this machine.
bool fallback_holds(const char* name) { return fs::exists(fs::path(kFfmpegFallbackDir) / name); }

// The default script only exits with success, which is enough where a test asks just where a
// program was found.
void make_program(Sandbox& sandbox, const fs::path& path, const std::string& script = "#!/bin/sh\nexit 0\n") {
  sandbox.write_file(path, script);
  fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
}

// The real programs, found before a test narrows PATH.
fs::path real_program(const char* name) {
  auto found = platform::find_on_path(name);
  if (!found) throw std::runtime_error(std::string(name) + " must be installed for these tests");
  return *found;
}

// Makes media with the real FFmpeg from its built-in sources.
void make_media(const fs::path& output, const std::vector<std::string>& inputs_and_codecs) {
  platform::ProcessOptions options;
  options.program = real_program("ffmpeg");
  // -y overwrites an existing file without asking; the test that rewrites its clip in place
  // depends on it.
  options.args = {"-hide_banner", "-loglevel", "error", "-y"};
  options.args.insert(options.args.end(), inputs_and_codecs.begin(), inputs_and_codecs.end());
  // FFmpeg applies options to the next file named, so the codecs in the recipe count for the
  // output only if its name comes last.
  options.args.push_back(output.native());
  auto run = platform::run_to_end(options);
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_TRUE(run->status.success()) << run->stderr_text;
}

// One second of 160x120 picture with sound. The probe tests compare against this size and length,
// so they have to change together.
const std::vector<std::string> kVideoAndAudio = {
    "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-f", "lavfi", "-i",
    "sine=frequency=440:duration=1", "-c:v", "mpeg4", "-c:a", "aac", "-shortest"};
const std::vector<std::string> kAudioOnly = {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "pcm_s16le"};
// The two streams differ in codec, so the codec in an answer tells which stream was read: flac
// comes first, vorbis second.
const std::vector<std::string> kTwoAudioStreams = {
    "-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i", "sine=frequency=880:duration=1",
    "-map", "0:a", "-map", "1:a", "-c:a:0", "flac", "-c:a:1", "libvorbis"};
// 64x48 differs from the 160x120 of kVideoAndAudio, so the width shows which recipe a file was
// last written with.
const std::vector<std::string> kVideoOnly = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1",
                                             "-c:v", "mpeg4"};


// The saved path comes first, then QUORVANE_FFMPEG, then PATH. The programs are created step by
// step, so the expectations show an earlier source taking over from a later one as soon as its
// file exists.
TEST(FfmpegLocator, SourcesAreTriedInOrderAndTheTwoProgramsAreFoundIndependently) {
  Sandbox sandbox;
  const fs::path on_path = sandbox.root() / "path-bin";
  const fs::path saved = sandbox.root() / "saved-bin";
  make_program(sandbox, on_path / "ffmpeg");
  make_program(sandbox, on_path / "ffprobe");
  sandbox.set_env("PATH", on_path.string());
  sandbox.set_env("QUORVANE_FFMPEG", std::nullopt);
  DispatchHarness harness;

  // A saved path that no longer exists is passed over silently.
  ASSERT_TRUE(store_ffmpeg_path((saved / "ffmpeg").string()).ok());
  EXPECT_EQ(locate_ffmpeg().value(), on_path / "ffmpeg");
  EXPECT_EQ(locate_ffprobe().value(), on_path / "ffprobe");

  // The saved ffmpeg wins; ffprobe comes from PATH while none sits beside it.
  make_program(sandbox, saved / "ffmpeg");
  EXPECT_EQ(harness.ok("check_ffmpeg_available"),
            Json::parse(R"({"available": true, "ffmpegPath": ")" + (saved / "ffmpeg").string() +
                        R"(", "message": "FFmpeg and ffprobe are ready."})"));
  EXPECT_EQ(locate_ffprobe().value(), on_path / "ffprobe");
  make_program(sandbox, saved / "ffprobe");
  EXPECT_EQ(locate_ffprobe().value(), saved / "ffprobe");

  // QUORVANE_FFMPEG comes after the saved path, and its ffprobe before PATH's.
  const fs::path from_env = sandbox.root() / "env-bin";
  make_program(sandbox, from_env / "ffmpeg");
  make_program(sandbox, from_env / "ffprobe");
  sandbox.set_env("QUORVANE_FFMPEG", (from_env / "ffmpeg").string());
  EXPECT_EQ(locate_ffmpeg().value(), saved / "ffmpeg");
  ASSERT_TRUE(store_ffmpeg_path(std::nullopt).ok());
  EXPECT_EQ(locate_ffmpeg().value(), from_env / "ffmpeg");
  EXPECT_EQ(locate_ffprobe().value(), from_env / "ffprobe");
}

// For ffmpeg, a variable that names no file is an error, and PATH is not consulted although it
// holds an ffmpeg. ffprobe is only looked for beside the variable's file, so when it is not there
// the search goes on to PATH.
TEST(FfmpegLocator, AMissingQuorvaneFfmpegStopsTheFfmpegSearchButNotTheFfprobeSearch) {
  Sandbox sandbox;
  const fs::path on_path = sandbox.root() / "path-bin";
  make_program(sandbox, on_path / "ffmpeg");
  make_program(sandbox, on_path / "ffprobe");
  sandbox.set_env("PATH", on_path.string());
  DispatchHarness harness;
  // An empty variable has no folder for ffprobe to sit in: the working folder's does not count.
  const fs::path work = sandbox.root() / "work";
  make_program(sandbox, work / "ffprobe");
  WorkingFolder inside(work);

  for (std::string value : {(sandbox.root() / "gone" / "ffmpeg").string(), std::string()}) {
    sandbox.set_env("QUORVANE_FFMPEG", value);
    const std::string expected = "QUORVANE_FFMPEG points to missing file: " + value;
    EXPECT_EQ(locate_ffmpeg().error(), expected);
    EXPECT_EQ(locate_ffprobe().value(), on_path / "ffprobe");
    EXPECT_FALSE(ffmpeg_tools_ready());
    EXPECT_EQ(harness.ok("check_ffmpeg_available"),
              (Json{{"available", false}, {"ffmpegPath", nullptr}, {"message", expected}}));
  }
  // A value that is not text does not take part at all.
  sandbox.set_env("QUORVANE_FFMPEG", "/gone/\xff");
  // The byte 0xFF is never valid UTF-8, so the variable counts as unset and the search goes on to
  // PATH instead of reporting a missing file.
  EXPECT_EQ(locate_ffmpeg().value(), on_path / "ffmpeg");
}

TEST(FfmpegLocator, PathSkipsEmptyAndRelativeEntriesAndNeedsARegularFile) {
  Sandbox sandbox;
  const fs::path rogue = sandbox.root() / "work";
  make_program(sandbox, rogue / "ffmpeg");
  make_program(sandbox, rogue / "bin" / "ffmpeg");
  // A folder with the program's name would pass a mere existence check, so this entry shows that a
  // regular file is required.
  fs::create_directories(sandbox.root() / "folder-bin" / "ffmpeg");
  sandbox.set_env("QUORVANE_FFMPEG", std::nullopt);
  // Empty entries, "." and a relative folder all name the working folder's programs.
  sandbox.set_env("PATH", "::.:bin:" + (sandbox.root() / "folder-bin").string());
  // PATH now splits into two empty entries, ".", "bin" and the absolute folder-bin. The first four
  // would reach a rogue ffmpeg from this working folder, so the change of folder has to come
  // before the search.
  WorkingFolder inside(rogue);
  auto located = locate_ffmpeg();
  if (fallback_holds("ffmpeg")) {
    EXPECT_EQ(located.value(), fs::path(kFfmpegFallbackDir) / "ffmpeg");
  } else {
    EXPECT_EQ(located.error(), kFfmpegMissing);
  }
}

TEST(FfmpegStatus, FoundNowhereAndFfprobeMissingAreAnsweredNotFailed) {
  if (fallback_holds("ffmpeg") || fallback_holds("ffprobe")) GTEST_SKIP() << kFfmpegFallbackDir << " holds FFmpeg";
  Sandbox sandbox;
  const fs::path bin = sandbox.root() / "bin";
  fs::create_directories(bin);
  sandbox.set_env("PATH", bin.string());
  sandbox.set_env("QUORVANE_FFMPEG", std::nullopt);
  DispatchHarness harness;

  EXPECT_EQ(harness.ok("check_ffmpeg_available"),
            (Json{{"available", false}, {"ffmpegPath", nullptr}, {"message", kFfmpegMissing}}));
  EXPECT_EQ(locate_ffprobe().error(), kFfprobeMissing);

  make_program(sandbox, bin / "ffmpeg");
  // The path that was found is still reported while available stays false, because one program
  // without the other is not enough.
  EXPECT_EQ(harness.ok("check_ffmpeg_available"),
            (Json{{"available", false},
                  {"ffmpegPath", (bin / "ffmpeg").string()},
                  {"message", "ffmpeg found but ffprobe is missing \u2014 install a full FFmpeg build."}}));
  EXPECT_FALSE(ffmpeg_tools_ready());
}

TEST(SetFfmpegPath, StoresTheTrimmedPathOnlyWhenFfprobeSitsBesideIt) {
  Sandbox sandbox;
  sandbox.set_env("QUORVANE_FFMPEG", std::nullopt);
  // The space inside the folder name has to survive, since only the ends of the passed path are
  // trimmed.
  const fs::path bin = sandbox.root() / "my ffmpeg";
  make_program(sandbox, bin / "ffmpeg");
  DispatchHarness harness;

  EXPECT_EQ(harness.error("set_ffmpeg_executable_path", {{"path", " \t "}}), "Choose ffmpeg.");
  EXPECT_EQ(harness.error("set_ffmpeg_executable_path", {{"path", " /no/such/ffmpeg "}}),
            "File not found: /no/such/ffmpeg");
  EXPECT_EQ(harness.error("set_ffmpeg_executable_path", {{"path", (bin / "ffmpeg").string()}}),
            "ffprobe must sit in the same folder as ffmpeg.");
  EXPECT_EQ(harness.error("set_ffmpeg_executable_path", {{"path", bin.string()}}), "File not found: " + bin.string());
  EXPECT_FALSE(fs::exists(settings_file_path())) << "nothing is stored on a refusal";

  make_program(sandbox, bin / "ffprobe");
  Json answer = harness.ok("set_ffmpeg_executable_path", {{"path", "  " + (bin / "ffmpeg").string() + "\n"}});
  EXPECT_EQ(answer, (Json{{"available", true},
                          {"ffmpegPath", (bin / "ffmpeg").string()},
                          {"message", "FFmpeg and ffprobe are ready."}}));
  EXPECT_EQ(read_ffmpeg_path_setting(), (bin / "ffmpeg").string());
}

// Gives each test its own media folder and harness. Members are built in declaration order and
// destroyed in reverse, so keeping sandbox_ first lets the harness live wholly within the
// sandbox's lifetime.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    media_ = sandbox_.root() / "media";
    fs::create_directories(media_);
  }
  // Uses the real FFmpeg found through PATH, so call it before a test narrows PATH. A name used
  // before is overwritten.
  fs::path media(const std::string& name, const std::vector<std::string>& recipe) {
    fs::path path = media_ / name;
    make_media(path, recipe);
    return path;
  }

  Sandbox sandbox_;
  fs::path media_;
  DispatchHarness harness_;
};

TEST_F(ProbeTest, RealMediaOfEveryShapeIsSummarised) {
  // The name holds an apostrophe, a colon, spaces and letters outside ASCII, which could break if
  // the path went through a shell or were parsed as a protocol.
  const fs::path both = media("it's: ünïcødé 字幕.mp4", kVideoAndAudio);
  Json probe = harness_.ok("probe_media", {{"path", both.string()}});
  ASSERT_TRUE(probe["duration_secs"].is_number());
  EXPECT_NEAR(probe["duration_secs"].get<double>(), 1.0, 0.1);
  ASSERT_TRUE(probe["bitrate_kbps"].is_number_unsigned());
  // Length and bitrate can vary with the FFmpeg in use, so they are checked above by range and
  // type, then blanked so that the rest can be compared as exact text, including the order of the
  // members.
  probe["duration_secs"] = nullptr;
  probe["bitrate_kbps"] = nullptr;
  EXPECT_EQ(to_compact_json(probe), R"({"path":")" + both.string() +
                                        R"(","status":"ok","format_name":"mov,mp4,m4a,3gp,3g2,mj2",)"
                                        R"("duration_secs":null,"width":160,"height":120,"video_codec":"mpeg4",)"
                                        R"("audio_codec":"aac","bitrate_kbps":null})");

  Json audio = harness_.ok("probe_media", {{"path", media("audio.wav", kAudioOnly).string()}});
  EXPECT_EQ(audio["format_name"], "wav");
  EXPECT_EQ(audio["audio_codec"], "pcm_s16le");
  EXPECT_TRUE(audio["video_codec"].is_null() && audio["width"].is_null() && audio["height"].is_null());

  Json two = harness_.ok("probe_media", {{"path", media("two.mka", kTwoAudioStreams).string()}});
  EXPECT_EQ(two["audio_codec"], "flac") << "the first audio stream is the one reported";

  Json silent = harness_.ok("probe_media", {{"path", media("silent.mp4", kVideoOnly).string()}});
  EXPECT_EQ(silent["video_codec"], "mpeg4");
  EXPECT_EQ(silent["width"], 64);
  EXPECT_TRUE(silent["audio_codec"].is_null());
}

TEST_F(ProbeTest, NamesThatLookLikeOptionsOrProtocolsAreReadAsFiles) {
  // media() passes the full path, so these names do no harm while the files are made; only the
  // relative paths below put the dash or the protocol name first.
  media("-x.mka", kTwoAudioStreams);
  media("concat:silent.mp4|silent.mp4", kVideoAndAudio);
  // silent.mp4 has to exist: if the name above were taken as FFmpeg's concat protocol, the probe
  // could succeed on a file without sound, and only the missing aac would show it.
  media("silent.mp4", kVideoOnly);
  WorkingFolder inside(media_);
  Json dash = harness_.ok("probe_media", {{"path", "-x.mka"}});
  EXPECT_EQ(dash["path"], "-x.mka") << "the path is answered as it was passed";
  EXPECT_EQ(dash["audio_codec"], "flac");
  Json concat = harness_.ok("probe_media", {{"path", "concat:silent.mp4|silent.mp4"}});
  EXPECT_EQ(concat["audio_codec"], "aac") << "the file itself, not the concatenation of the silent file";

  std::string wav = harness_.ok("extract_audio", {{"path", "-x.mka"}});
  EXPECT_EQ(harness_.ok("probe_media", {{"path", wav}})["audio_codec"], "pcm_s16le");
}

TEST_F(ProbeTest, FailuresCarryTheirFixedTexts) {
  sandbox_.write_file(media_ / "garbage.mp4", std::string(4096, '\x5a') + "not media at all");
  EXPECT_EQ(harness_.error("probe_media", {{"path", (media_ / "garbage.mp4").string()}}),
            "garbage.mp4 is not a video FFmpeg can read: moov atom not found; Invalid data found when processing input")
      << "FFmpeg's reasons, without the demuxer's tag and the path";
  // A cut-off MP4 says the same.
  sandbox_.write_file(media_ / "cut.mp4", sandbox_.read_file(media("whole.mp4", kVideoOnly)).substr(0, 64));
  // FFmpeg puts an MP4's moov atom, the index of its contents, at the end unless told otherwise,
  // so the first 64 bytes do not hold it.
  EXPECT_EQ(harness_.error("probe_media", {{"path", (media_ / "cut.mp4").string()}}),
            "cut.mp4 is not a video FFmpeg can read: moov atom not found; Invalid data found when processing input");
  EXPECT_EQ(harness_.error("probe_media", {{"path", media_.string()}}), "File not found: " + media_.string());

  // A missing file is refused before ffprobe is looked for.
  sandbox_.set_env("PATH", (sandbox_.root() / "empty").string());
  // PATH and this variable are spoiled only now because the media above needed the real FFmpeg.
  // The missing file still gets the file error, which shows the order of the two checks.
  sandbox_.set_env("QUORVANE_FFMPEG", (sandbox_.root() / "gone").string());
  EXPECT_EQ(harness_.error("probe_media", {{"path", "missing.mp4"}}), "File not found: missing.mp4");
  sandbox_.write_file(media_ / "present.mp4", "x");
  if (!fallback_holds("ffprobe")) {
    EXPECT_EQ(harness_.error("probe_media", {{"path", (media_ / "present.mp4").string()}}), kFfprobeMissing);
  }
}

TEST_F(ProbeTest, WhatFfprobeItselfDoesWrongIsReported) {
  const fs::path bin = sandbox_.root() / "fake";
  make_program(sandbox_, bin / "ffmpeg");
  // ffprobe is looked for beside the file this variable names, so each script written to that
  // folder below replaces the one before. Failed probes are not remembered, so the unchanged clip
  // is probed anew each time.
  sandbox_.set_env("QUORVANE_FFMPEG", (bin / "ffmpeg").string());
  sandbox_.write_file(media_ / "clip.mp4", "x");
  const Json clip = {{"path", (media_ / "clip.mp4").string()}};

  // The script writes two lines to stderr: "bad input" with a carriage return, then a lone 0xFF
  // byte. The answer drops the line ending, joins the lines with "; " and turns the byte into
  // U+FFFD, so the message stays valid UTF-8.
  make_program(sandbox_, bin / "ffprobe", "#!/bin/sh\nprintf 'bad input\\r\\n\\377' >&2\nexit 3\n");
  EXPECT_EQ(harness_.error("probe_media", clip), "clip.mp4 is not a video FFmpeg can read: bad input; \uFFFD");

  make_program(sandbox_, bin / "ffprobe", "#!/bin/sh\necho '{\"format\": {} } trailing'\n");
  EXPECT_EQ(harness_.error("probe_media", clip).rfind("Invalid ffprobe JSON: ", 0), 0U);
  make_program(sandbox_, bin / "ffprobe", "#!/bin/sh\nprintf '{\"format\": {\"format_name\": \"\\377\"}}'\n");
  EXPECT_EQ(harness_.error("probe_media", clip).rfind("Invalid ffprobe JSON: ", 0), 0U) << "bytes that are not UTF-8";

  sandbox_.write_file(bin / "ffprobe", "not a program");
  // The file is still found beside ffmpeg, so the failure comes from launching it, not from the
  // search.
  fs::permissions(bin / "ffprobe", fs::perms::owner_exec, fs::perm_options::remove);
  EXPECT_EQ(harness_.error("probe_media", clip),
            "Failed to run ffprobe (" + (bin / "ffprobe").string() + "): Permission denied");
}

// The export probes the video the editor probed when it was opened: the answer is remembered
// while the file stays as it was, and a file written since is probed again.
TEST_F(ProbeTest, AnUnchangedFileIsProbedOnceAndAChangedOneAgain) {
  const fs::path bin = sandbox_.root() / "counting";
  const fs::path calls = sandbox_.root() / "ffprobe-calls";
  make_program(sandbox_, bin / "ffmpeg");
  // Logs one line per run, then hands its arguments unchanged to the real ffprobe. exec replaces
  // the shell, so the output and exit status are the real program's own.
  make_program(sandbox_, bin / "ffprobe",
               "#!/bin/sh\necho run >> '" + calls.string() + "'\nexec '" + real_program("ffprobe").string() +
                   "' \"$@\"\n");
  sandbox_.set_env("QUORVANE_FFMPEG", (bin / "ffmpeg").string());
  // Each run adds "run" and a newline, 4 bytes, so a log of 8 bytes means 2 runs; no log yet means
  // 0.
  const auto runs = [&] { return fs::exists(calls) ? sandbox_.read_file(calls).size() / 4 : 0; };
  const fs::path clip = media("clip.mp4", kVideoOnly);
  const fs::path link = media_ / "link.mp4";
  fs::create_symlink(clip, link);

  EXPECT_EQ(harness_.ok("probe_media", {{"path", clip.string()}})["width"], 64);
  const Json again = harness_.ok("probe_media", {{"path", link.string()}});
  EXPECT_EQ(again["width"], 64);
  EXPECT_EQ(again["path"], link.string()) << "the path is answered as it was passed";
  EXPECT_EQ(runs(), 1u) << "the same file through a link";

  make_media(clip, kVideoAndAudio);  // written anew in place: 160x120 with sound
  EXPECT_EQ(harness_.ok("probe_media", {{"path", clip.string()}})["width"], 160);
  EXPECT_EQ(runs(), 2u);

  // A failed probe is not remembered: the file may be complete on the next try.
  sandbox_.write_file(media_ / "partial.mp4", "x");
  harness_.error("probe_media", {{"path", (media_ / "partial.mp4").string()}});
  harness_.error("probe_media", {{"path", (media_ / "partial.mp4").string()}});
  // The 2 runs so far plus one for each of the two failed tries; a remembered failure would leave
  // 3.
  EXPECT_EQ(runs(), 4u);
}

// Feeds parsed JSON straight to read_probe_json, with no program run. Duration and bit rate count
// only as text that is a number from end to end: "+2.5" gives 2.5, while "12.5x" and the JSON
// number 2.5 give null. The bit rate is cut down to whole thousands, so "+128999" gives 128 and
// "999" gives 0, and a negative one gives null.
TEST(ProbeJson, MembersAreReadOnlyInTheirDocumentedForms) {
  struct Case {
    const char* json;
    const char* expected;  // the answer past "path" and "status"
  };
  // In the case with mixed streams, the first video stream sets 10 by 20 and the second overwrites
  // that with null, since -1 is no size, and 40. "Video" with a capital is not a video stream, and
  // the stream without a codec_type is passed over. The unnamed audio stream does not end the
  // search, so opus is found. In the next case h264 names its codec, so the png stream changes
  // nothing, while 1080.0 is not an integer and gives null.
  const Case cases[] = {
      {R"({})", R"("format_name":null,"duration_secs":null,"width":null,"height":null,"video_codec":null,"audio_codec":null,"bitrate_kbps":null)"},
      {R"({"format": {"duration": "N/A", "bit_rate": "N/A", "format_name": 3}})",
       R"("format_name":null,"duration_secs":null,"width":null,"height":null,"video_codec":null,"audio_codec":null,"bitrate_kbps":null)"},
      {R"({"format": {"duration": "+2.5", "bit_rate": "999"}})",
       R"("format_name":null,"duration_secs":2.5,"width":null,"height":null,"video_codec":null,"audio_codec":null,"bitrate_kbps":0)"},
      {R"({"format": {"duration": 2.5, "bit_rate": "+128999"}})",
       R"("format_name":null,"duration_secs":null,"width":null,"height":null,"video_codec":null,"audio_codec":null,"bitrate_kbps":128)"},
      {R"({"format": {"duration": "12.5x", "bit_rate": 128000}})",
       R"("format_name":null,"duration_secs":null,"width":null,"height":null,"video_codec":null,"audio_codec":null,"bitrate_kbps":null)"},
      {R"({"format": {"bit_rate": "-5"}})",
       R"("format_name":null,"duration_secs":null,"width":null,"height":null,"video_codec":null,"audio_codec":null,"bitrate_kbps":null)"},
      // Until a video stream names its codec, each one overwrites the picture size.
      {R"({"streams": [{"codec_type": "video", "width": 10, "height": 20},
                       {"codec_type": "video", "width": -1, "height": 40},
                       {"codec_type": "Video", "codec_name": "x", "width": 7, "height": 7},
                       {"codec_type": "audio"}, {"codec_type": "audio", "codec_name": "opus"},
                       {"codec_name": "mp3"}]})",
       R"("format_name":null,"duration_secs":null,"width":null,"height":40,"video_codec":null,"audio_codec":"opus","bitrate_kbps":null)"},
      {R"({"streams": [{"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080.0},
                       {"codec_type": "video", "codec_name": "png", "width": 1, "height": 1}]})",
       R"("format_name":null,"duration_secs":null,"width":1920,"height":null,"video_codec":"h264","audio_codec":null,"bitrate_kbps":null)"},
      {R"({"streams": {"codec_type": "video"}, "format": []})",
       R"("format_name":null,"duration_secs":null,"width":null,"height":null,"video_codec":null,"audio_codec":null,"bitrate_kbps":null)"},
  };
  for (const auto& each : cases) {
    Json answer = read_probe_json("p", Json::parse(each.json));
    EXPECT_EQ(to_compact_json(answer), std::string(R"({"path":"p","status":"ok",)") + each.expected + "}") << each.json;
  }
}

TEST_F(ProbeTest, ExtractAudioWritesSixteenKilohertzMonoWavIntoAFreshJobFolder) {
  const fs::path both = media("it's: ünïcødé.mp4", kVideoAndAudio);
  std::string first = harness_.ok("extract_audio", {{"path", both.string()}});
  std::string second = harness_.ok("extract_audio", {{"path", both.string()}});
  const fs::path wav(first);
  EXPECT_EQ(wav.filename(), "audio.wav");
  EXPECT_EQ(wav.parent_path().parent_path(), sandbox_.root() / "runtime" / "quorvane");
  const std::string folder = wav.parent_path().filename();
  EXPECT_EQ(folder.rfind("extract_", 0), 0U) << folder;
  EXPECT_NE(fs::path(second).parent_path(), wav.parent_path()) << "every extraction has a folder of its own";

  // The RIFF header: PCM, one channel, 16,000 samples a second, 16 bits.
  const std::string header = sandbox_.read_file(wav).substr(0, 36);
  // The fixed offsets below mean something only in a RIFF file. The 36 bytes read reach just past
  // the last field used, at 34 and 35.
  ASSERT_EQ(header.substr(0, 4), "RIFF");
  auto little = [&](std::size_t offset, std::size_t bytes) {
    std::uint32_t value = 0;
    for (std::size_t index = 0; index < bytes; ++index) {
      // WAV stores the lowest byte first: 16000 is 0x3E80, stored as 80 3E 00 00, so 128 plus 62
      // shifted by 8 bits gives 16000. The cast to unsigned char keeps 0x80 from being
      // sign-extended where char is signed.
      value |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[offset + index])) << (8 * index);
    }
    return value;
  };
  EXPECT_EQ(little(20, 2), 1U);
  EXPECT_EQ(little(22, 2), 1U);
  EXPECT_EQ(little(24, 4), 16000U);
  EXPECT_EQ(little(34, 2), 16U);
  // A 44-byte header plus one second of 16,000 samples at 2 bytes each is 32,044 bytes. The margin
  // of 2,000 bytes, or 62.5 ms, leaves room for codec padding and extra header chunks.
  EXPECT_NEAR(static_cast<double>(fs::file_size(wav)), 44 + 32000, 2000);
}

TEST_F(ProbeTest, ExtractionFailuresCarryTheirFixedTexts) {
  const fs::path silent = media("silent.mp4", kVideoOnly);
  std::string no_audio = harness_.error("extract_audio", {{"path", silent.string()}});
  EXPECT_EQ(no_audio, "This video has no audio track to transcribe.");
  sandbox_.write_file(media_ / "notes.mp4", std::string(4096, 'z'));
  EXPECT_EQ(harness_.error("extract_audio", {{"path", (media_ / "notes.mp4").string()}}),
            "notes.mp4 is not a video FFmpeg can read: moov atom not found; Invalid data found when processing input");

  EXPECT_EQ(harness_.error("extract_audio", {{"path", "nothing.mp4"}}), "File not found: nothing.mp4");

  sandbox_.write_file(sandbox_.root() / "a file", "");
  // "a file" is a regular file, so no folder can be made below it. The input has no sound either,
  // yet the output error is the one returned, so the folder is dealt with before the missing track
  // is reported.
  EXPECT_EQ(extract_wav(silent.string(), sandbox_.root() / "a file" / "out.wav").error(),
            "Could not create output dir: Not a directory");
  EXPECT_EQ(extract_wav(silent.string(), sandbox_.root() / "\xff.wav").error(), "Invalid WAV output path");

  sandbox_.set_env("QUORVANE_FFMPEG", (sandbox_.root() / "gone").string());
  EXPECT_EQ(harness_.error("extract_audio", {{"path", silent.string()}}),
            "QUORVANE_FFMPEG points to missing file: " + (sandbox_.root() / "gone").string());

  // Written without make_program, so it gets no execute bit: the search finds it and only the
  // launch fails.
  sandbox_.write_file(sandbox_.root() / "fake" / "ffmpeg", "not a program");
  sandbox_.set_env("QUORVANE_FFMPEG", (sandbox_.root() / "fake" / "ffmpeg").string());
  EXPECT_EQ(harness_.error("extract_audio", {{"path", silent.string()}}),
            "Failed to run ffmpeg (" + (sandbox_.root() / "fake" / "ffmpeg").string() + "): Permission denied");

  // Killed before it could say anything but its banner: the error names the kill, not the banner.
  make_program(sandbox_, sandbox_.root() / "killed" / "ffmpeg", "#!/bin/sh\necho 'ffmpeg version 5.1' >&2\nkill -9 $$\n");
  // In the script $$ is the shell's own process id, so the program ends by a signal rather than
  // with an exit code.
  sandbox_.set_env("QUORVANE_FFMPEG", (sandbox_.root() / "killed" / "ffmpeg").string());
  EXPECT_EQ(harness_.error("extract_audio", {{"path", silent.string()}}),
            "ffmpeg audio extract failed: killed by signal 9 (SIGKILL)");
}


// A file FFmpeg follows into a FIFO nobody writes: probe and extraction would wait for ever.
TEST_F(ProbeTest, AProbeOrExtractionThatHangsEndsAtTheCancelOrItsTimeLimit) {
  const fs::path stalled = testing::stalled_media(media_);
  using namespace std::chrono_literals;
  // Each call returns a new flag that a background thread sets after 300 ms, by which time the
  // program should be running. The thread is detached and never joined, so it captures its own
  // copy of the handle.
  const auto cancel_soon = [] {
    auto flag = make_cancel_flag();
    std::thread([flag] {
      std::this_thread::sleep_for(300ms);
      flag->store(true);
    }).detach();
    return flag;
  };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(probe_media_file(stalled.string(), cancel_soon()).error(), "Probe cancelled.");
  // No cancel flag is passed here, so the limit of 1 s alone has to end the probe.
  EXPECT_EQ(probe_media_file(stalled.string(), {}, 1s).error(), "ffprobe did not answer within 1 s: " + stalled.string());
  EXPECT_EQ(extract_wav(stalled.string(), sandbox_.root() / "a.wav", cancel_soon()).error(),
            "Audio extraction cancelled.");
  EXPECT_EQ(extract_wav(stalled.string(), sandbox_.root() / "b.wav", {}, 1s).error(),
            "ffmpeg audio extract failed: ffmpeg stopped answering: nothing for 1 s");
  // The four waits add up to about 0.3 + 1 + 0.3 + 1 = 2.6 s. The bound of 20 s leaves room for a
  // slow machine and still shows that no call waited on the FIFO for ever.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  // The FIFO itself, named as the video: there is something there, but no file to read.
  const std::string fifo = (media_ / "hang.fifo").string();
  // Opening a FIFO for reading normally blocks until a writer comes, so the kind of file has to be
  // checked before it is opened.
  EXPECT_EQ(harness_.error("probe_media", {{"path", fifo}}), "Not a regular file: " + fifo);
  EXPECT_EQ(harness_.error("extract_audio", {{"path", fifo}}), "Not a regular file: " + fifo);
}

}  // namespace
}  // namespace qv
