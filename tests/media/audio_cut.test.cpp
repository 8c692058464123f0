#include "media/audio_cut.h"

#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "media/energy_detector.h"
#include "media/test_media.h"
#include "media/vad.h"
#include "support/sandbox.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

// The first audio stream as ffprobe sees it.
Json audio_stream(const fs::path& media) {
  auto run = platform::run_to_end(
      {.program = "ffprobe", .args = {"-v", "error", "-print_format", "json", "-show_streams", media.string()}});
  EXPECT_TRUE(run.ok() && run->status.success());
  auto root = parse_json_strict(run->stdout_text);
  EXPECT_TRUE(root.ok());
  return (*root)["streams"][0];
}

TEST(SecondsText, ThreeDecimalsAlways) {
  EXPECT_EQ(seconds_text(0), "0.000");
  EXPECT_EQ(seconds_text(80), "0.080");
  EXPECT_EQ(seconds_text(1234), "1.234");
  EXPECT_EQ(seconds_text(2350), "2.350");
  EXPECT_EQ(seconds_text(18446744073709551615ULL), "18446744073709551.615");
}

class AudioCut : public ::testing::Test {
 protected:
  AudioCut() { sandbox_.set_env("QUORVANE_FFMPEG", std::nullopt); }
  Sandbox sandbox_;
};

TEST_F(AudioCut, WritesTheStretchAs16kMono16BitPcm) {
  // A 48 kHz stereo source: the cut is converted, and holds the tone where it was.
  const fs::path source = sandbox_.root() / "source.wav";
  testing::run_ffmpeg({"-f", "lavfi", "-i",
                       "aevalsrc=exprs='if(between(t,2,3.5),0.5*sin(2*PI*440*t),0)':s=48000:d=6", "-ac", "2",
                       source.string()});
  const fs::path cut = sandbox_.root() / "segments" / "deeper" / "seg_0.wav";
  ASSERT_TRUE(cut_audio_segment(source, 300, 5300, cut).ok());
  const Json stream = audio_stream(cut);
  EXPECT_EQ(stream["codec_name"], "pcm_s16le");
  EXPECT_EQ(stream["sample_rate"], "16000");
  EXPECT_EQ(stream["channels"], 1);
  EXPECT_EQ(stream["duration"], "5.000000");
  auto speech = detect_speech_energy(cut.string());
  ASSERT_TRUE(speech.ok()) << speech.error();
  // The tone from 2.0 to 3.5 s lies at 1.7 to 3.2 s in the cut (padded to frames and by 200 ms).
  EXPECT_EQ(*speech, std::vector<SidecarSegment>({{.start_ms = 1480, .end_ms = 3590, .confidence = kEnergyConfidence}}));

  // The shortest cut that is allowed, over an existing file, which is replaced.
  ASSERT_TRUE(cut_audio_segment(source, 1000, 1080, cut).ok());
  EXPECT_EQ(audio_stream(cut)["duration"], "0.080000");
}

TEST_F(AudioCut, RefusalsAndFailures) {
  const fs::path source = testing::tone_in_silence(sandbox_.root() / "source.wav", 1, 2, 3);
  const fs::path out = sandbox_.root() / "out.wav";
  EXPECT_EQ(cut_audio_segment(sandbox_.root() / "none.wav", 0, 1000, out).error(),
            "WAV not found: " + (sandbox_.root() / "none.wav").string());
  EXPECT_EQ(cut_audio_segment(source, 1000, 1079, out).error(), "Audio segment too short to re-translate.");
  EXPECT_EQ(cut_audio_segment(source, 2000, 1000, out).error(), "Audio segment too short to re-translate.");

  sandbox_.write_file(sandbox_.root() / "blocker", "a file");
  const std::string folder_error = cut_audio_segment(source, 0, 1000, sandbox_.root() / "blocker" / "x.wav").error();
  EXPECT_TRUE(folder_error.starts_with("Could not create output dir: ")) << folder_error;

  EXPECT_EQ(cut_audio_segment(source, 0, 1000, sandbox_.root() / "bad-\xff.wav").error(), "Invalid segment output path");

  // Past the end of the audio FFmpeg writes nothing it could fail on; a folder as output fails.
  fs::create_directories(sandbox_.root() / "folder.wav");
  const std::string run_error = cut_audio_segment(source, 0, 1000, sandbox_.root() / "folder.wav").error();
  EXPECT_TRUE(run_error.starts_with("ffmpeg segment extract failed: ")) << run_error;

  sandbox_.set_env("QUORVANE_FFMPEG", (sandbox_.root() / "no-ffmpeg").string());
  EXPECT_EQ(cut_audio_segment(source, 0, 1000, out).error(),
            "QUORVANE_FFMPEG points to missing file: " + (sandbox_.root() / "no-ffmpeg").string());
}

}  // namespace
}  // namespace qv
