/*
 * Checks how stretches of speech are found in media, from the rules on a single stretch up to
 * whole files decoded by FFmpeg. The plain tests hand made-up lists to the rule, merge and
 * coverage functions and synthetic samples to the energy detector. The fixture tests run real
 * decodes inside a per-test sandbox, where a Silero program answers if both it and its model are
 * present and the energy detector answers otherwise. Expected times rest on 30 ms frames, six
 * trailing quiet frames and 200 ms of padding on both sides, so changing one of those shifts the
 * numbers here.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/energy_detector.h"
#include "media/speech_segments.h"
#include "media/test_media.h"
#include "media/vad.h"
#include "shell/ffmpeg_tools.h"
#include "support/sandbox.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

// NaN compares unequal even to itself, so a test that expects it back has to ask std::isnan
// instead of comparing.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

// GoogleTest finds this printer by argument-dependent lookup, which does not look into an unnamed
// namespace. That is why it stands in qv itself, between the two unnamed blocks.
void PrintTo(const SidecarSegment& segment, std::ostream* out) {
  *out << segment.start_ms << "-" << segment.end_ms << "@" << segment.confidence;
}

namespace {

// The default confidence of 0.85 is what the energy detector gives its stretches, so a bare
// seg(start, end) can be compared whole with its results.
SidecarSegment seg(std::uint64_t start, std::uint64_t end, float confidence = 0.85f) {
  return {.start_ms = start, .end_ms = end, .confidence = confidence};
}

// Frames of a constant level: 'L' a loud one (amplitude 0.5, about −6 dB), '.' digital silence.
std::vector<float> frames(const std::string& pattern) {
  std::vector<float> samples;
  // One character is one 30 ms frame, so 40 characters are 1200 ms. Any character other than 'L'
  // becomes silence.
  for (char frame : pattern) samples.insert(samples.end(), kSamplesPerFrame, frame == 'L' ? 0.5f : 0.0f);
  return samples;
}

std::string quiet(int count) { return std::string(static_cast<std::size_t>(count), '.'); }
std::string loud(int count) { return std::string(static_cast<std::size_t>(count), 'L'); }

// --- the speech rule, merging, first speech and coverage ---------------------------------

TEST(SpeechRule, EarlyStretchesNeedLengthAndConfidenceLaterOnesOnlyLength) {
  struct Case {
    SidecarSegment segment;
    bool speech;
  };
  // The cases pin both sides of each limit. A stretch that starts before 1000 ms needs 600 ms and
  // a confidence of 0.7; from 1000 ms on, 180 ms is enough. So 999-1179 fails although 1000-1180
  // passes with the same length. A NaN confidence fails the early rule but does not matter later,
  // and 5000-4000 shows that an end before the start must not wrap round to a huge unsigned
  // length.
  const Case cases[] = {
      {seg(500, 1200, 0.69f), false},  {seg(500, 1100, 0.7f), true},    {seg(0, 599, 0.99f), false},
      {seg(999, 1599, 0.7f), true},    {seg(0, 600, kNaN), false},      {seg(1000, 1180, kNaN), true},
      {seg(1000, 1179, 0.99f), false}, {seg(5000, 4000, 0.99f), false}, {seg(999, 1179, 0.99f), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(counts_as_speech(c.segment), c.speech)
        << c.segment.start_ms << "-" << c.segment.end_ms << " @" << c.segment.confidence;
  }
}

TEST(SpeechMerge, JoinsGapsUpTo450MillisecondsKeepingStartLargerEndAndConfidence) {
  struct Case {
    std::vector<SidecarSegment> in;
    std::vector<SidecarSegment> out;
  };
  // A gap of exactly 450 ms (1000 to 1450) joins and 451 ms does not. The larger end wins, so a
  // stretch inside another does not shorten it, and a real confidence wins over NaN from either
  // side. The last case ends at the largest 64-bit value, where adding the gap to the end would
  // wrap if it were done unchecked.
  const std::vector<Case> cases = {
      {{}, {}},
      {{seg(10, 5, kNaN)}, {seg(10, 5, kNaN)}},
      {{seg(0, 1000, 0.5f), seg(1450, 2000, 0.9f)}, {seg(0, 2000, 0.9f)}},
      {{seg(0, 1000), seg(1451, 2000)}, {seg(0, 1000), seg(1451, 2000)}},
      {{seg(0, 5000, 0.9f), seg(1000, 2000, 0.3f)}, {seg(0, 5000, 0.9f)}},
      {{seg(0, 1000, kNaN), seg(500, 1500, 0.4f)}, {seg(0, 1500, 0.4f)}},
      {{seg(0, 1000, 0.4f), seg(500, 1500, kNaN)}, {seg(0, 1500, 0.4f)}},
      // Input order is kept: a later start before an earlier one still merges into it.
      {{seg(3000, 4000), seg(100, 200), seg(600, 700)}, {seg(3000, 4000)}},
      {{seg(0, std::numeric_limits<std::uint64_t>::max()), seg(7, 8)},
       {seg(0, std::numeric_limits<std::uint64_t>::max())}},
  };
  for (const auto& c : cases) {
    auto merged = merge_speech_segments(c.in);
    // Stops the test on a wrong count, because the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(merged.size(), c.out.size());
    for (std::size_t i = 0; i < merged.size(); ++i) {
      EXPECT_EQ(merged[i].start_ms, c.out[i].start_ms);
      EXPECT_EQ(merged[i].end_ms, c.out[i].end_ms);
      if (std::isnan(c.out[i].confidence)) {
        EXPECT_TRUE(std::isnan(merged[i].confidence));
      } else {
        EXPECT_EQ(merged[i].confidence, c.out[i].confidence);
      }
    }
  }
}

TEST(FirstSpeech, IsTheFirstStretchInListOrderThatPassesTheRule) {
  EXPECT_EQ(first_speech_ms({}), std::nullopt);
  // Neither stretch passes alone: 560 ms and 500 ms are both under the 600 ms an early one needs.
  // Together they would span 0-900, so the answer shows that the function does not merge its input
  // first.
  EXPECT_EQ(first_speech_ms({seg(0, 560), seg(400, 900, 0.99f)}), std::nullopt);
  // Both later stretches pass the rule. 8000 is the answer because it is listed before 1200, so
  // callers that want the earliest time must pass a list ordered by time.
  EXPECT_EQ(first_speech_ms({seg(0, 560), seg(8000, 9000), seg(1200, 1500)}), 8000U);
}

TEST(SpeechCoverage, ShareOfTheWindowCappedAtOne) {
  EXPECT_EQ(speech_coverage({seg(0, 10000)}, 1000, 3000), 1.0f);
  // The overlap is counted twice, 1500 ms + 1500 ms over a window of 2000 ms, and the cap brings
  // the 1.5 down to 1.
  EXPECT_EQ(speech_coverage({seg(1000, 2500), seg(1500, 3000)}, 1000, 3000), 1.0f);
  // Only 1000-2000 lies inside the window: 1000 ms of 4000 ms is 0.25.
  EXPECT_EQ(speech_coverage({seg(0, 2000), seg(9000, 9500)}, 1000, 5000), 0.25f);
  EXPECT_EQ(speech_coverage({seg(0, 1000), seg(3000, 4000)}, 1000, 3000), 0.0f) << "touching ends do not count";
  // An empty window gives 0 instead of a division by zero.
  EXPECT_EQ(speech_coverage({seg(0, 10000)}, 3000, 3000), 0.0f);
  EXPECT_EQ(speech_coverage({}, 0, 3000), 0.0f);
  // An end before the start adds nothing; an unsigned subtraction would otherwise turn it into
  // full coverage.
  EXPECT_EQ(speech_coverage({seg(100, 50)}, 0, 3000), 0.0f);
}

TEST(SpeechSegmentJson, WritesTheThreeKeysInOrder) {
  // Compares the text, not the parsed value, so key order and the short form 0.85 are fixed too; a
  // float widened carelessly to double would print more digits.
  EXPECT_EQ(to_compact_json(Json(seg(1780, 3890, 0.85f))), R"({"startMs":1780,"endMs":3890,"confidence":0.85})");
}

// --- the energy detector over samples --------------------------------------------------------

TEST(EnergyDetector, MarksLoudRunsAndUpToSixQuietFramesAfterSpeechStarted) {
  struct Case {
    const char* name;
    std::string pattern;
    std::vector<SidecarSegment> expected;
  };
  std::string bursts = quiet(40);
  // The single quiet frame after each five loud ones resets the loud count, which has to reach six
  // in a row before speech starts. Fifty loud frames in total therefore still give nothing.
  for (int i = 0; i < 10; ++i) bursts += loud(5) + quiet(1);
  const std::vector<Case> cases = {
      {"digital silence", quiet(200), {}},
      {"no audio at all", "", {}},
      {"five loud frames are too short", quiet(40) + loud(5) + quiet(60), {}},
      {"bursts of five never start speech", bursts + quiet(40), {}},
      // 6 loud + 6 marked quiet = 360 ms from 1200 ms, padded by 200 ms both ways.
      {"six loud frames", quiet(40) + loud(6) + quiet(60), {seg(1000, 1760)}},
      {"six loud frames at the very end", quiet(94) + loud(6), {seg(2620, 3200)}},
      {"six loud frames at the start", loud(6) + quiet(60), {seg(0, 560)}},
      // A loud frame among the trailing quiet ones restarts the quiet count.
      {"loud frame among the quiet ones", quiet(40) + loud(10) + quiet(3) + loud(1) + quiet(60), {seg(1000, 2000)}},
      // Each run is 16 frames (10 loud, 6 trailing quiet). 29 unmarked frames between the runs leave
      // 470 ms between the padded stretches: two. 28 leave 440 ms: they merge.
      {"two stretches", quiet(40) + loud(10) + quiet(6 + 29) + loud(10) + quiet(60), {seg(1000, 1880), seg(2350, 3230)}},
      {"close stretches merge", quiet(40) + loud(10) + quiet(6 + 28) + loud(10) + quiet(60), {seg(1000, 3200)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_energy_segments(frames(c.pattern)), c.expected) << c.name;
  }
}

TEST(EnergyDetector, ThresholdIsTheQuietPartOfTheWholeMediaPlusEightDecibels) {
  // Frames of a steady level: loud at about −6 dB, a bed at about −20 dB.
  auto levels = [](std::initializer_list<std::pair<float, int>> runs) {
    std::vector<float> samples;
    for (const auto& [amplitude, count] : runs) {
      // The alternating sign keeps the RMS of each frame equal to the amplitude, with a mean of
      // zero.
      for (int i = 0; i < count * static_cast<int>(kSamplesPerFrame); ++i) samples.push_back(i % 2 ? amplitude : -amplitude);
    }
    return samples;
  };
  const struct {
    const char* name;
    std::vector<float> samples;
    std::vector<SidecarSegment> expected;
  } cases[] = {
      // The bed sets the threshold near −12 dB: a stretch at −6 dB is speech, the bed is not.
      {"speech inside a bed", levels({{0.1f, 100}, {0.5f, 10}, {0.1f, 500}}), {seg(2800, 3680)}},
      // Speech from the first frame fills the opening seconds; the quiet part comes later.
      {"speech from the first frame", levels({{0.5f, 70}, {0.1f, 60}}), {seg(0, 2480)}},
      {"speech over a bed from the first frame", levels({{0.5f, 40}, {0.1f, 9}, {0.5f, 40}, {0.1f, 40}}), {seg(0, 3050)}},
      {"one steady level throughout is no speech", levels({{0.5f, 300}}), {}},
      {"a loud tenth of the media is still speech", levels({{0.1f, 270}, {0.5f, 30}}), {seg(7900, 9200)}},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_energy_segments(c.samples), c.expected) << c.name;

  // With few frames, all of them decide.
  EXPECT_EQ(detect_energy_segments(frames(loud(4) + quiet(4))), std::vector<SidecarSegment>{}) << "120 ms is too short";
}

TEST(EnergyDetector, ALastShortFrameCountsWithItsOwnLength) {
  // Silence, then six loud frames where the last one has only 10 samples: its RMS is still loud.
  std::vector<float> samples = frames(quiet(40) + loud(5));
  // The ten samples must be averaged over ten and not over a whole frame, or the RMS would drop
  // and leave only five loud frames, too few to start speech. In time the short frame still counts
  // as a full one: 1200 + 6 × 30 = 1380 ms, padded to 1580.
  samples.insert(samples.end(), 10, 0.5f);
  EXPECT_EQ(detect_energy_segments(samples), std::vector<SidecarSegment>({seg(1000, 1580)}));
}

TEST(EnergyDetector, BytesSplitAnywhereAndNonFiniteSamplesGiveTheSameStretches) {
  const std::vector<float> samples = frames(quiet(40) + loud(9) + quiet(60) + loud(20) + quiet(80));
  const auto expected = detect_energy_segments(samples);
  // Guards the comparisons below against passing on two empty answers.
  ASSERT_EQ(expected.size(), 2U);

  // NaN and infinities are dropped and the samples after them close up.
  std::vector<float> dirty;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The bad values are added beside the good samples and replace none, so dropping them restores
    // the exact sequence and the expected times hold to the millisecond.
    dirty.push_back(samples[i]);
    if (i % 997 == 0) dirty.push_back(kNaN);
    if (i % 1511 == 0) dirty.push_back(std::numeric_limits<float>::infinity());
  }
  std::string bytes(reinterpret_cast<const char*>(dirty.data()), dirty.size() * sizeof(float));
  bytes += "\x01\x02";  // a final group of fewer than four bytes is ignored

  // Chunks of 1 and 3 bytes cut through single floats, and 4097 leaves one byte over each time, so
  // the detector has to carry a partial sample from one call to the next.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4097}, bytes.size()}) {
    EnergyDetector detector;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      detector.feed_bytes(std::string_view(bytes).substr(at, chunk));
    }
    EXPECT_EQ(detector.finish(), expected) << "chunks of " << chunk;
  }
}

// --- detection over real media --------------------------------------------------------------

class SpeechDetection : public ::testing::Test {
 protected:
  // Clears both overrides, so that a Silero program or an FFmpeg set on the developer's machine
  // cannot change the results.
  SpeechDetection() {
    sandbox_.set_env(kSileroVariable, std::nullopt);
    sandbox_.set_env("QUORVANE_FFMPEG", std::nullopt);
  }

  fs::path media(const std::string& name) const { return sandbox_.root() / name; }

  // A stand-in for the Silero program: records its arguments, prints what the test put in
  // `output.json` and exits with the code in `exit_code`.
  fs::path install_fake_silero(const fs::path& where, const std::string& output, int exit_code = 0) {
    // The script finds its output, its exit code and the place for args.txt through its own
    // folder. Two fakes installed in the same folder would therefore share them, and the later
    // call would win.
    const fs::path folder = where.parent_path();
    sandbox_.write_file(folder / "output.json", output);
    sandbox_.write_file(folder / "exit_code", std::to_string(exit_code));
    sandbox_.write_file(where,
                        "#!/bin/sh\n"
                        "here=$(dirname \"$0\")\n"
                        "printf '%s\\n' \"$@\" > \"$here/args.txt\"\n"
                        "cat \"$here/output.json\"\n"
                        "exit $(cat \"$here/exit_code\")\n");
    // Without the execute permission the script could not be started.
    fs::permissions(where, fs::perms::owner_all);
    return where;
  }

  // The fake program never opens the model, so any content does; what matters is that the file
  // exists.
  void install_model() const { sandbox_.write_file(silero_model_path(), "model bytes"); }

  Sandbox sandbox_;
};

TEST_F(SpeechDetection, ToneInsideSilenceThroughTheRealDecode) {
  // The tone sounds from 2.0 s to 3.5 s of 6 s. Its first sample falls in the frame 1980-2010 and
  // its last in 3480-3510. Less 200 ms the start is 1780; with six quiet frames (180 ms) and 200
  // ms the end is 3890. Other tests reuse this pair of numbers.
  const auto tone = testing::tone_in_silence(media("tone.wav"), 2.0, 3.5, 6.0);
  auto energy = detect_speech_energy(tone.string());
  ASSERT_TRUE(energy.ok()) << energy.error();
  EXPECT_EQ(*energy, std::vector<SidecarSegment>({seg(1780, 3890)}));

  // No Silero program is installed here, so the general entry point must give the same answer as
  // the energy detector called directly.
  auto detected = detect_speech_segments(tone.string());
  ASSERT_TRUE(detected.ok()) << detected.error();
  EXPECT_EQ(*detected, std::vector<SidecarSegment>({seg(1780, 3890)}));
}

TEST_F(SpeechDetection, SpokenWordsAfterSilenceAreFoundWhereTheyStart) {
  const auto speech = testing::spoken_text(media("speech.wav"), "The quick brown fox jumps over the lazy dog.", 2.0);
  auto detected = detect_speech_segments(speech.string());
  ASSERT_TRUE(detected.ok()) << detected.error();
  ASSERT_FALSE(detected->empty());
  const auto first = first_speech_ms(*detected);
  ASSERT_TRUE(first.has_value());
  // The words begin at 2.0 s and padding moves the start back by about 200 ms. The range leaves
  // room for the voice, whose exact onset is not fixed as the tone's is.
  EXPECT_GE(*first, 1700U);
  EXPECT_LE(*first, 2100U);
  EXPECT_GT(detected->back().end_ms, 3500U);
}

// Films and clips sound from their first second: speech from 0 s, alone or over a bed of music
// or noise, is found where it starts, and the bed alone after it is not speech.
TEST_F(SpeechDetection, SpeechFromTheFirstSecondAloneOrOverMusicOrNoiseIsFound) {
  const std::string sentence = "The quick brown fox jumps over the lazy dog.";
  const auto speech = testing::spoken_text(media("speech.wav"), sentence, 0.0);
  // Short syllables, each dipping into the bed between its sounds.
  const auto greeting =
      testing::spoken_text(media("greeting.wav"), "Good morning everyone. Thank you all for coming today.", 0.0);
  const struct {
    const char* name;
    std::string bed;  // an FFmpeg source, 9 s long
    const fs::path* spoken = nullptr;  // the sentence when not the fox's
  } beds[] = {
      {"no bed", ""},
      // About 20 dB under the speech, as music under dialogue is mixed.
      {"music", "aevalsrc=exprs='0.01*sin(2*PI*220*t)+0.007*sin(2*PI*330*t)':s=16000:d=9"},
      {"noise", "anoisesrc=a=0.02:c=pink:r=16000:d=9"},
      // About 10 dB under the speech, as an intro's music bed is mixed, steady or fading out.
      {"music 10 dB under", "aevalsrc=exprs='0.03*sin(2*PI*220*t)+0.021*sin(2*PI*330*t)':s=16000:d=9", &greeting},
      {"music fading out", "aevalsrc=exprs='(0.045-0.025*t/9)*(sin(2*PI*220*t)+0.7*sin(2*PI*330*t))':s=16000:d=9",
       &greeting},
  };
  for (const auto& b : beds) {
    SCOPED_TRACE(b.name);
    const fs::path& spoken = b.spoken != nullptr ? *b.spoken : speech;
    fs::path clip = spoken;
    // Without a bed the spoken file is used as it is. Otherwise the bed is mixed in, and
    // normalize=0 keeps amix from scaling the inputs down, which would alter the levels given in
    // the table.
    if (!b.bed.empty()) {
      clip = media(std::string(b.name) + ".wav");
      testing::run_ffmpeg({"-i", spoken.string(), "-f", "lavfi", "-i", b.bed, "-filter_complex",
                           "amix=inputs=2:duration=longest:normalize=0", "-ar", "16000", "-ac", "1", clip.string()});
    }
    auto detected = detect_speech_segments(clip.string());
    ASSERT_TRUE(detected.ok()) << detected.error();
    const auto first = first_speech_ms(*detected);
    ASSERT_TRUE(first.has_value()) << "nothing found";
    EXPECT_LE(*first, 300U);
    EXPECT_GT(detected->back().end_ms, 2000U);
    // A bed lasts 9 s and the mix takes the longest input, so a detector that took the bed for
    // speech would end far beyond this limit.
    EXPECT_LT(detected->back().end_ms, 4500U) << "the bed after the sentence is not speech";
  }
}

TEST_F(SpeechDetection, SilentAndAudiolessMediaAndDecodeFailures) {
  // The tone would start at 99 s in a file of 3 s, so only silence is written. Silence is a
  // success with an empty list, while a missing audio track below is an error.
  const auto silence = testing::tone_in_silence(media("silence.wav"), 99, 99, 3.0);
  auto quiet = detect_speech_segments(silence.string());
  ASSERT_TRUE(quiet.ok()) << quiet.error();
  EXPECT_TRUE(quiet->empty());

  const auto video = testing::video_without_audio(media("no-audio.mp4"));
  auto audioless = detect_speech_segments(video.string());
  ASSERT_FALSE(audioless.ok());
  EXPECT_EQ(audioless.error(), "This video has no audio track to transcribe.");

  sandbox_.write_file(media("garbage.mp4"), std::string(5000, 'g'));
  auto garbage = detect_speech_energy(media("garbage.mp4").string());
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error(), "garbage.mp4 is not a video FFmpeg can read: moov atom not found; Invalid data found when processing input");

  EXPECT_EQ(detect_speech_segments(media("missing.wav").string()).error(), "File not found: " + media("missing.wav").string());
}

// The job detects speech in the WAV it extracted for the recogniser: that copy must not move
// or change the stretches found in the video it came from.
TEST_F(SpeechDetection, TheExtractedWavGivesTheSameStretchesAsTheVideo) {
  const fs::path video = media("talk.mp4");
  testing::run_ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=64x64:d=6", "-f", "lavfi", "-i",
                       "aevalsrc=exprs='if(between(t,2,3.5),0.5*sin(2*PI*440*t),0)':s=44100:d=6", "-c:v", "mpeg4",
                       "-c:a", "aac", "-shortest", video.string()});
  const fs::path wav = media("talk.wav");
  ASSERT_TRUE(extract_wav(video.string(), wav).ok());

  auto from_video = detect_speech_segments(video.string());
  auto from_wav = detect_speech_segments(wav.string());
  ASSERT_TRUE(from_video.ok()) << from_video.error();
  ASSERT_TRUE(from_wav.ok()) << from_wav.error();
  // Two empty lists would also be equal, so the tone must first have been found.
  ASSERT_EQ(from_video->size(), 1u);
  EXPECT_EQ(*from_wav, *from_video);
}

TEST(EnergyDecode, AsksFfmpegForLargeBlocksRatherThanAFlushPerPacket) {
  const auto args = energy_decode_args("/media/talk.mp4");
  // The option and its value are separate arguments, so the value is looked up as the next
  // element. Both asserts must come first, since dereferencing the end iterator is undefined.
  const auto flush = std::find(args.begin(), args.end(), "-flush_packets");
  ASSERT_NE(flush, args.end());
  ASSERT_NE(std::next(flush), args.end());
  EXPECT_EQ(*std::next(flush), "0");
  EXPECT_EQ(args.back(), "-") << "the samples go to standard output";
}

TEST_F(SpeechDetection, FfmpegThatCannotBeFoundOrStartedIsReported) {
  const auto tone = testing::tone_in_silence(media("tone.wav"), 1.0, 2.0, 3.0);
  sandbox_.set_env("QUORVANE_FFMPEG", media("nowhere/ffmpeg").string());
  EXPECT_EQ(detect_speech_energy(tone.string()).error(),
            "QUORVANE_FFMPEG points to missing file: " + media("nowhere/ffmpeg").string());

  // This file exists but has no execute permission, so it gets past the missing-file check and
  // fails only at the start of the process.
  sandbox_.write_file(media("not-executable/ffmpeg"), "");
  sandbox_.set_env("QUORVANE_FFMPEG", media("not-executable/ffmpeg").string());
  EXPECT_EQ(detect_speech_energy(tone.string()).error(),
            "Failed to run ffmpeg (" + media("not-executable/ffmpeg").string() + "): Permission denied");
}

TEST_F(SpeechDetection, FileNamesThatLookLikeOptionsOrProtocolsAreReadAsFiles) {
  fs::create_directories(media("work"));
  const auto tone = testing::tone_in_silence(media("work/-i.wav"), 2.0, 3.5, 6.0);
  fs::copy_file(tone, media("work/concat:x.wav"));
  const fs::path old_dir = fs::current_path();
  // Relative names are the point here: an absolute path starts with a slash and could be taken
  // neither for the option -i nor for FFmpeg's concat protocol. The working directory belongs to
  // the whole process, so it is put back before the first ASSERT, which would leave the function
  // early.
  fs::current_path(media("work"));
  auto dashed = detect_speech_energy("-i.wav");
  auto protocol = detect_speech_energy("concat:x.wav");
  fs::current_path(old_dir);
  ASSERT_TRUE(dashed.ok()) << dashed.error();
  ASSERT_TRUE(protocol.ok()) << protocol.error();
  EXPECT_EQ(*dashed, std::vector<SidecarSegment>({seg(1780, 3890)}));
  EXPECT_EQ(*protocol, *dashed);
}

TEST_F(SpeechDetection, SileroProgramIsRunWithItsCommandLineAndItsStretchesPassTheRule) {
  install_model();
  // A missing or null confidence becomes 0.92. The first two stretches are 300 ms apart and merge
  // into 4000-6000 with the larger confidence, 0.92 over 0.5. The one at 100 ms lasts only 300 ms
  // and fails the early rule despite its 0.99. The unknown key and the blanks around the array are
  // accepted.
  const fs::path program = install_fake_silero(sandbox_.app_data() / "runtime" / "silero-vad",
                                               R"(  [{"startMs": 4000, "endMs": 5000},
                                                    {"startMs": 5300, "endMs": 6000, "confidence": 0.5, "label": "x"},
                                                    {"startMs": 100, "endMs": 400, "confidence": 0.99},
                                                    {"startMs": 9000, "endMs": 9500, "confidence": null}] )");
  const auto tone = testing::tone_in_silence(media("tone.wav"), 2.0, 3.5, 6.0);
  auto detected = detect_speech_segments(tone.string());
  ASSERT_TRUE(detected.ok()) << detected.error();
  EXPECT_EQ(*detected, std::vector<SidecarSegment>({seg(4000, 6000, 0.92f), seg(9000, 9500, 0.92f)}))
      << "Silero's stretches, not the energy detector's tone";
  EXPECT_EQ(sandbox_.read_file(program.parent_path() / "args.txt"),
            "--input\n" + tone.string() + "\n--model\n" + silero_model_path().string() + "\n--json\n");
}

TEST_F(SpeechDetection, SileroStretchesThatAllFailTheRuleGiveNoSpeech) {
  install_model();
  // A list whose stretches fail the rule is still an answer from Silero. An empty array is not,
  // and falls back to the energy detector, as the table in the next test shows.
  install_fake_silero(sandbox_.app_data() / "runtime" / "silero-vad", R"([{"startMs": 100, "endMs": 400}])");
  const auto tone = testing::tone_in_silence(media("tone.wav"), 2.0, 3.5, 6.0);
  auto detected = detect_speech_segments(tone.string());
  ASSERT_TRUE(detected.ok()) << detected.error();
  EXPECT_TRUE(detected->empty()) << "the energy detector is not asked";
}

TEST_F(SpeechDetection, SileroFailuresFallBackToTheEnergyDetectorQuietly) {
  const auto tone = testing::tone_in_silence(media("tone.wav"), 2.0, 3.5, 6.0);
  const std::vector<SidecarSegment> energy_answer = {seg(1780, 3890)};
  const fs::path program_path = sandbox_.app_data() / "runtime" / "silero-vad";
  struct Case {
    const char* name;
    bool model;
    bool program;
    std::string output;
    int exit_code;
  };
  // One bad value spoils the whole output: nothing is taken from a list with a fractional,
  // negative or missing time or a confidence that is text. A nonzero exit code discards even
  // well-formed output. The stretches offered differ from the tone's 1780-3890, so a wrong choice
  // would show.
  const Case cases[] = {
      {"empty array", true, true, "[]", 0},
      {"not JSON", true, true, "Loading model...\n[{\"startMs\": 4000, \"endMs\": 5000}]", 0},
      {"failing run", true, true, R"([{"startMs": 4000, "endMs": 5000}])", 3},
      {"fractional time", true, true, R"([{"startMs": 4000.5, "endMs": 5000}])", 0},
      {"negative time", true, true, R"([{"startMs": -1, "endMs": 5000}])", 0},
      {"missing end", true, true, R"([{"startMs": 4000}])", 0},
      {"text confidence", true, true, R"([{"startMs": 4000, "endMs": 5000, "confidence": "high"}])", 0},
      {"object, not array", true, true, R"({"startMs": 4000, "endMs": 5000})", 0},
      {"no program", true, false, "", 0},
      {"no model", false, true, R"([{"startMs": 4000, "endMs": 5000}])", 0},
  };
  for (const auto& c : cases) {
    // Starts each case with no model, program or args.txt, so that the check for args.txt below
    // cannot see one left by an earlier case.
    fs::remove_all(sandbox_.app_data());
    if (c.model) install_model();
    if (c.program) install_fake_silero(program_path, c.output, c.exit_code);
    auto detected = detect_speech_segments(tone.string());
    ASSERT_TRUE(detected.ok()) << c.name << ": " << detected.error();
    EXPECT_EQ(*detected, energy_answer) << c.name;
    if (!c.model) {
      EXPECT_FALSE(fs::exists(program_path.parent_path() / "args.txt")) << "program not run without model";
    }
  }
}

TEST_F(SpeechDetection, SileroProgramIsLookedForInTheVariableThenRuntimeThenBesideTheExecutable) {
  EXPECT_EQ(silero_model_path(), sandbox_.app_data() / "vad" / "silero_vad.onnx");
  EXPECT_FALSE(fs::exists(silero_model_path().parent_path())) << "creates nothing";
  EXPECT_EQ(find_silero_sidecar(), std::nullopt);

  // The programs are installed from the lowest rank to the highest, and the earlier ones stay in
  // place, so each new answer proves that the later place outranks the ones before it.
  const fs::path shipped = install_fake_silero(sandbox_.project() / "bin" / "vendor" / "vad" / "silero-vad", "[]");
  EXPECT_EQ(find_silero_sidecar(), shipped);
  const fs::path runtime = install_fake_silero(sandbox_.app_data() / "runtime" / "silero-vad", "[]");
  EXPECT_EQ(find_silero_sidecar(), runtime);

  sandbox_.set_env(kSileroVariable, media("missing-silero").string());
  EXPECT_EQ(find_silero_sidecar(), runtime) << "a variable naming nothing falls through";
  const fs::path chosen = install_fake_silero(media("elsewhere/my-vad"), "[]");
  sandbox_.set_env(kSileroVariable, chosen.string());
  EXPECT_EQ(find_silero_sidecar(), chosen);
  // With the leading space the value names a file that does not exist, so the search goes on to
  // the runtime folder.
  sandbox_.set_env(kSileroVariable, " " + chosen.string());
  EXPECT_EQ(find_silero_sidecar(), runtime) << "the value is not trimmed";
}

}  // namespace
}  // namespace qv
