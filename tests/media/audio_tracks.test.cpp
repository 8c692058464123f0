// The audio a transcription and the speech lane hear: placed on the file's time line, taken from
// the track a player plays unless that one is silent, and as long as it decodes.
#include "media/audio_tracks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/speech_lane.h"
#include "media/test_media.h"
#include "media/vad.h"
#include "support/sandbox.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

class HeardAudio : public ::testing::Test {
 protected:
  HeardAudio() {
    sandbox_.set_env(kSileroVariable, std::nullopt);
    sandbox_.set_env("QUORVANE_FFMPEG", std::nullopt);
  }

  fs::path media(const std::string& name) const { return sandbox_.root() / name; }

  /// A sentence after `lead_s` seconds of silence, as a 16 kHz WAV.
  fs::path speech(const std::string& name, double lead_s) const {
    return testing::spoken_text(media(name), "Good morning everyone, and welcome to the show.", lead_s);
  }

  /// The first speech the job finds in what it extracts, and the note of the extraction.
  std::pair<std::optional<std::uint64_t>, std::optional<std::string>> job_hears(const fs::path& file) const {
    const fs::path wav = sandbox_.root() / "job" / (file.stem().string() + ".wav");
    auto extracted = extract_heard_audio(file.string(), wav, make_cancel_flag());
    EXPECT_TRUE(extracted.ok()) << extracted.error();
    if (!extracted) return {};
    auto segments = detect_speech_in_wav(wav.string());
    EXPECT_TRUE(segments.ok()) << segments.error();
    return {segments ? first_speech_ms(*segments) : std::nullopt, extracted->note};
  }

  Sandbox sandbox_;
};

// Recordings and TS captures often start their audio after their picture, and an encoder's priming
// gives audio a start before it: the picture's time is the time of every cue and of the lane.
TEST_F(HeardAudio, AudioIsPlacedOnTheFilesTimeLineByBothDecodes) {
  const fs::path spoken = speech("spoken.wav", 0.0);
  const fs::path late_spoken = speech("late-spoken.wav", 2.0);
  const struct {
    const char* name;
    const char* offset;  // -itsoffset of the audio
    fs::path audio;
    std::uint64_t speech_ms;  // where the picture shows the speech
  } cases[] = {
      {"clip.mp4", "2.5", spoken, 2500},
      {"clip.mkv", "2.5", spoken, 2500},
      {"primed.mp4", "-0.5", late_spoken, 1500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = media(c.name);
    testing::run_ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=64x64:r=10:d=8", "-itsoffset", c.offset, "-i",
                         c.audio.string(), "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "aac",
                         file.string()});
    const auto [job_first, note] = job_hears(file);
    ASSERT_TRUE(job_first.has_value());
    EXPECT_GE(*job_first + 400, c.speech_ms) << "the job's extraction";
    EXPECT_LE(*job_first, c.speech_ms + 150) << "the job's extraction";
    EXPECT_EQ(note, std::nullopt);

    auto built = build_speech_activity(file.string(), std::nullopt);

    ASSERT_TRUE(built) << built.error();

    const SpeechActivity& lane = *built;
    ASSERT_TRUE(lane.first_speech_ms.has_value());
    EXPECT_GE(*lane.first_speech_ms + 400, c.speech_ms) << "the speech lane's decode";
    EXPECT_LE(*lane.first_speech_ms, c.speech_ms + 150) << "the speech lane's decode";
  }
}

// A screen recording's "Desktop" track, or an MP4's default track, may be silent while the speech
// is in another track.
TEST_F(HeardAudio, TheTrackAPlayerPlaysIsHeardUnlessItIsSilentAndAnotherHoldsSound) {
  const fs::path spoken = speech("spoken.wav", 1.0);
  const fs::path late_spoken = speech("late-spoken.wav", 3.0);
  const fs::path silence = media("silence.wav");
  testing::run_ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t", "6", silence.string()});
  const struct {
    const char* name;
    fs::path first;
    fs::path second;
    std::vector<std::string> marks;  // dispositions and titles
    std::uint64_t speech_ms;
    std::optional<std::string> note;
  } cases[] = {
      {"recording.mkv",
       silence,
       spoken,
       {"-disposition:a:0", "default", "-disposition:a:1", "0", "-metadata:s:a:0", "title=Desktop",
        "-metadata:s:a:1", "title=Mic"},
       1000,
       "Audio track 1 is silent; transcribed track 2 (Mic)."},
      {"silent-default.mp4",
       spoken,
       silence,
       {"-disposition:a:0", "0", "-disposition:a:1", "default"},
       1000,
       "Audio track 2 is silent; transcribed track 1."},
      {"both-sound.mkv",
       late_spoken,
       spoken,
       {"-disposition:a:0", "0", "-disposition:a:1", "default"},
       1000,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = media(c.name);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "color=c=black:s=64x64:r=10:d=6", "-i", c.first.string(),
                                     "-i", c.second.string(), "-map", "0:v", "-map", "1:a", "-map", "2:a",
                                     "-c:v", "mpeg4", "-c:a", "aac"};
    args.insert(args.end(), c.marks.begin(), c.marks.end());
    args.push_back(file.string());
    testing::run_ffmpeg(args);

    const auto [job_first, note] = job_hears(file);
    ASSERT_TRUE(job_first.has_value()) << "the job heard no speech";
    EXPECT_NEAR(static_cast<double>(*job_first), static_cast<double>(c.speech_ms), 400.0);
    EXPECT_EQ(note, c.note);

    auto built = build_speech_activity(file.string(), std::nullopt);

    ASSERT_TRUE(built) << built.error();

    const SpeechActivity& lane = *built;
    ASSERT_TRUE(lane.first_speech_ms.has_value()) << "the lane heard no speech";
    EXPECT_NEAR(static_cast<double>(*lane.first_speech_ms), static_cast<double>(c.speech_ms), 400.0);
  }
}

// A raw AAC stream has no duration of its own: FFmpeg estimates one from the bit rate of its
// first packets, which a loud opening and a quiet rest make far too short.
TEST_F(HeardAudio, TheLaneCoversTheDecodedAudioBeyondAnEstimatedDuration) {
  const fs::path file = media("raw.aac");
  testing::run_ffmpeg({"-f", "lavfi", "-i",
                       "aevalsrc=exprs='if(lt(t,3),0.4*sin(2*PI*3000*t*t),0)+if(between(t,8,10),0.5*sin(2*PI*440*t),0)'"
                       ":s=44100:d=12",
                       "-c:a", "aac", file.string()});
  const auto estimated = probe_media_file(file.string());
  ASSERT_TRUE(estimated.ok()) << estimated.error();
  ASSERT_LT(estimated->duration_secs.value_or(0), 10.0) << "FFmpeg now knows the length; the fixture shows nothing";

  auto built = build_speech_activity(file.string(), std::nullopt);

  ASSERT_TRUE(built) << built.error();

  const SpeechActivity& lane = *built;
  EXPECT_NEAR(static_cast<double>(lane.levels.size()), 240.0, 3.0) << "12 s in buckets of 50 ms";
  ASSERT_GT(lane.levels.size(), 180u);
  EXPECT_GT(lane.levels[180], 0.0f) << "the tone at 9 s";
}

}  // namespace
}  // namespace qv
