#include "media/region_mode.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/ffmpeg_access.h"
#include "media/test_media.h"
#include "media/vad.h"
#include "support/sandbox.h"
#include "support/whisper_fixtures.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

SidecarSegment seg(std::uint64_t start, std::uint64_t end) { return {.start_ms = start, .end_ms = end, .confidence = 0.85f}; }

SrtCue cue(std::string text, std::uint64_t start, std::uint64_t end) {
  return {.text = std::move(text), .index = 0, .start_ms = start, .end_ms = end};
}

// A recogniser stand-in: records what it was asked and the length of the WAV it got, and answers
// two cues per region in the region's own time.
struct FakePass {
  std::vector<RegionPassRequest> requests;
  std::vector<double> wav_seconds;
  std::function<std::optional<std::string>(std::size_t call)> fail_on = [](std::size_t) { return std::nullopt; };

  RegionPass bind() {
    return [this](const RegionPassRequest& request) -> Result<std::vector<SrtCue>> {
      requests.push_back(request);
      wav_seconds.push_back(probe_duration_secs(request.wav.string()).value_or(-1));
      if (auto error = fail_on(requests.size())) return fail(*error);
      return std::vector<SrtCue>{cue(request.base + " a", 0, 1000), cue(request.base + " b", 1200, 2000)};
    };
  }
};

class RegionMode : public ::testing::Test {
 protected:
  RegionMode() {
    sandbox_.set_env("QUORVANE_FFMPEG", std::nullopt);
    testing::run_ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t", "25", wav_.string()});
  }

  Result<std::vector<SrtCue>> run(const std::vector<SidecarSegment>& segments, FakePass& pass,
                                     const CancelFlag& cancel = make_cancel_flag()) {
    return transcribe_region_cues(wav_, job_, segments, cancel, [this](float f) { progress_.push_back(f); },
                                  pass.bind());
  }

  Sandbox sandbox_;
  fs::path wav_ = sandbox_.root() / "audio.wav";
  fs::path job_ = sandbox_.root() / "transcribe_1";
  std::vector<float> progress_;
};

TEST(RegionCut, MarginsClampAtZeroAndAtTheLargestTime) {
  using Cut = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  const auto max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(region_cut(seg(100, 2100)), Cut({0, 2350}));
  EXPECT_EQ(region_cut(seg(10'000, 12'000)), Cut({9850, 12'250}));
  EXPECT_EQ(region_cut(seg(5000, 5079)), std::nullopt);
  EXPECT_EQ(region_cut(seg(5000, 5080)), Cut({4850, 5330}));
  EXPECT_EQ(region_cut(seg(5000, 100)), std::nullopt);
  EXPECT_EQ(region_cut(seg(max - 100, max)), Cut({max - 250, max}));
}

TEST_F(RegionMode, TwoRegionsAreCutNamedAndMovedOntoTheFileTimeLine) {
  FakePass pass;
  auto cues = run({seg(10'000, 12'000), seg(20'000, 21'000)}, pass);
  ASSERT_TRUE(cues.ok()) << cues.error();
  // The second region's cut ends at 21,250 ms: its last cue ends there too.
  EXPECT_EQ(*cues, std::vector<SrtCue>({cue("transcript_0 a", 9850, 10'850), cue("transcript_0 b", 11'050, 11'850),
                                        cue("transcript_1 a", 19'850, 20'850), cue("transcript_1 b", 21'050, 21'250)}));
  ASSERT_EQ(pass.requests.size(), 2U);
  const fs::path segments = job_ / "segments";
  EXPECT_EQ(pass.requests[0].wav, segments / "seg_0.wav");
  EXPECT_EQ(pass.requests[0].output_dir, segments);
  EXPECT_EQ(pass.requests[0].base, "transcript_0");
  EXPECT_EQ(pass.requests[1].wav, segments / "seg_1.wav");
  EXPECT_EQ(pass.requests[1].base, "transcript_1");
  EXPECT_EQ(pass.wav_seconds, std::vector<double>({2.4, 1.4}));
  EXPECT_EQ(progress_, std::vector<float>({0.0f, 0.5f, 1.0f}));
}

// The recogniser times cues by its 30 s window, not by the cut it was given: a cue may run past the
// cut into the next region, or past the end of the media. Each stays inside its own cut and the
// media; one timed wholly past its cut keeps the cut's last 200 ms.
TEST_F(RegionMode, CuesStayInsideTheirRegionAndInsideTheMedia) {
  FakePass pass;  // 0 to 1,000 and 1,200 to 2,000 ms of each region's own time
  auto cues = run({seg(10'000, 10'500), seg(11'300, 12'000), seg(24'500, 24'900)}, pass);
  ASSERT_TRUE(cues.ok()) << cues.error();
  EXPECT_EQ(*cues, std::vector<SrtCue>({
                       cue("transcript_0 a", 9850, 10'750), cue("transcript_0 b", 10'550, 10'750),    // cut to 10,750
                       cue("transcript_1 a", 11'150, 12'150), cue("transcript_1 b", 12'050, 12'250),  // cut to 12,250
                       cue("transcript_2 a", 24'350, 25'000), cue("transcript_2 b", 24'800, 25'000),  // media to 25,000
                   }));
}

TEST_F(RegionMode, ShortRegionsAreSkippedButStillCounted) {
  FakePass pass;
  auto only_short = run({seg(5000, 5050)}, pass);
  ASSERT_TRUE(only_short.ok()) << only_short.error();
  EXPECT_TRUE(only_short->empty());
  EXPECT_TRUE(pass.requests.empty());
  EXPECT_EQ(progress_, std::vector<float>({0.0f, 1.0f}));
  EXPECT_TRUE(fs::is_directory(job_ / "segments"));

  auto second_kept = run({seg(5000, 5050), seg(100, 2100)}, pass);
  ASSERT_TRUE(second_kept.ok()) << second_kept.error();
  ASSERT_EQ(pass.requests.size(), 1U);
  EXPECT_EQ(pass.requests[0].wav.filename(), "seg_1.wav");
  EXPECT_EQ(pass.requests[0].base, "transcript_1");
  EXPECT_EQ(pass.wav_seconds, std::vector<double>({2.35})) << "cut from 0 to 2,350 ms";
  EXPECT_EQ(second_kept->front(), cue("transcript_1 a", 0, 1000)) << "moved by 0";
  EXPECT_FALSE(fs::exists(job_ / "segments" / "seg_0.wav"));
}

TEST_F(RegionMode, CancelIsSeenBeforeEachRegionAndLaterRegionsAreNeverCut) {
  std::vector<SidecarSegment> ten;
  for (std::uint64_t i = 0; i < 10; ++i) ten.push_back(seg(1000 + i * 2000, 2000 + i * 2000));
  const CancelFlag cancel = make_cancel_flag();
  FakePass pass;
  // The third region's pass sees the cancel and ends as a cancelled run does.
  pass.fail_on = [&](std::size_t call) -> std::optional<std::string> {
    if (call < 3) return std::nullopt;
    cancel->store(true);
    return "Transcription cancelled.";
  };
  EXPECT_EQ(run(ten, pass, cancel).error(), "Transcription cancelled.");
  EXPECT_EQ(pass.requests.size(), 3U);
  EXPECT_FALSE(fs::exists(job_ / "segments" / "seg_3.wav"));

  // A flag already set stops the call before the first cut.
  FakePass untouched;
  progress_.clear();
  EXPECT_EQ(run(ten, untouched, cancel).error(), "Transcription cancelled.");
  EXPECT_TRUE(untouched.requests.empty());
  EXPECT_TRUE(progress_.empty());
}

TEST_F(RegionMode, AFailingCutOrPassEndsTheWholeCall) {
  FakePass pass;
  pass.fail_on = [](std::size_t call) -> std::optional<std::string> {
    if (call == 2) return "whisper.cpp exited with exit code: 3 (no log output)";
    return std::nullopt;
  };
  EXPECT_EQ(run({seg(1000, 2000), seg(5000, 6000), seg(9000, 9500)}, pass).error(),
            "whisper.cpp exited with exit code: 3 (no log output)");
  EXPECT_EQ(pass.requests.size(), 2U);

  FakePass never;
  const fs::path missing = sandbox_.root() / "gone.wav";
  EXPECT_EQ(transcribe_region_cues(missing, job_, {seg(1000, 2000)}, make_cancel_flag(), {}, never.bind()).error(),
            "WAV not found: " + missing.string());
  EXPECT_TRUE(never.requests.empty());

  sandbox_.write_file(sandbox_.root() / "job-file", "not a folder");
  const std::string error =
      transcribe_region_cues(wav_, sandbox_.root() / "job-file", {seg(1000, 2000)}, make_cancel_flag(), {}, never.bind())
          .error();
  EXPECT_TRUE(error.starts_with("Could not create segments dir: ")) << error;
}

// --- with the real recogniser and a scripted model --------------------------------------

// Every pass emits "hello there" from 0 to 2 s and "general idea" from 2.5 to 4.5 s of its audio,
// whatever the audio holds, as far as the audio reaches.
constexpr const char* kScript = "hello there|general idea";

class RegionModeRecogniser : public ::testing::Test {
 protected:
  RegionModeRecogniser() {
    sandbox_.set_env("QUORVANE_FFMPEG", std::nullopt);
    sandbox_.set_env(kSileroVariable, std::nullopt);
    testing::prepare_recogniser_env(sandbox_);
    fs::create_directories(job_);
  }

  Result<WhisperRunResult> transcribe(const std::vector<SidecarSegment>& segments, const fs::path& model,
                                      const WhisperOptions& options) {
    return transcribe_regions(wav_, job_, segments, "en", model, make_cancel_flag(),
                              [this](float f) { progress_.push_back(f); }, options, services_);
  }

  static WhisperOptions fast_options() { return {.threads = 2, .flash_attn = true}; }

  Sandbox sandbox_;
  fs::path job_ = sandbox_.root() / "transcribe_1";
  fs::path wav_ = job_ / "audio.wav";
  WhisperRunServices services_ = testing::services_for(testing::real_recogniser());
  std::vector<float> progress_;
};

TEST_F(RegionModeRecogniser, TwoRegionRecordingGivesTheMergedSrt) {
  // Tones at 2.0 to 3.2 s and 8.0 to 12.5 s: detection finds 1,780 to 3,590 and 7,780 to 12,890 ms;
  // the cuts run from 1,630 (2.21 s of audio: one cue) and from 7,630 ms (5.51 s: both cues).
  testing::run_ffmpeg({"-f", "lavfi", "-i",
                       "aevalsrc=exprs='0.5*sin(2*PI*440*t)*(between(t,2,3.2)+between(t,8,12.5))':s=16000:d=16",
                       "-c:a", "pcm_s16le", wav_.string()});
  auto segments = detect_speech_segments(wav_.string());
  ASSERT_TRUE(segments.ok()) << segments.error();
  ASSERT_EQ(*segments, std::vector<SidecarSegment>({{1780, 3590, kEnergyConfidence}, {7780, 12'890, kEnergyConfidence}}));

  auto result = transcribe(*segments, testing::scripted_model(kScript), fast_options());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->srt_text,
            "1\n00:00:01,630 --> 00:00:03,630\nhello there\n\n"
            "2\n00:00:07,630 --> 00:00:09,630\nhello there\n\n"
            "3\n00:00:10,130 --> 00:00:12,130\ngeneral idea\n");
  EXPECT_EQ(result->srt_path, job_ / "merged.srt");
  EXPECT_FALSE(fs::exists(job_ / "merged.srt")) << "named, not written";
  EXPECT_EQ(result->warning, std::nullopt);
  EXPECT_FALSE(result->dtw_used);
  EXPECT_FALSE(result->retried_without_dtw);
  for (const char* file : {"seg_0.wav", "transcript_0.srt", "seg_1.wav", "transcript_1.srt"}) {
    EXPECT_TRUE(fs::exists(job_ / "segments" / file)) << file;
  }
  EXPECT_EQ(progress_, std::vector<float>({0.0f, 0.5f, 1.0f})) << "region passes report nothing of their own";
}

TEST_F(RegionModeRecogniser, WithoutSegmentsOneWholeFilePassIsAnsweredUnchanged) {
  testing::make_tone_wav(wav_, 6);
  auto result = transcribe({}, testing::scripted_model(kScript), fast_options());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->srt_path, job_ / "transcript.srt");
  EXPECT_EQ(result->srt_text,
            "1\n00:00:00,000 --> 00:00:02,000\n hello there\n\n2\n00:00:02,500 --> 00:00:04,500\n general idea\n\n")
      << "the recogniser's own text";
  EXPECT_FALSE(fs::exists(job_ / "segments"));
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back(), 1.0f);
}

TEST_F(RegionModeRecogniser, RegionsThatNeededTheRetryWithoutDtwStillReportDtw) {
  // The "tiny" alignment heads do not fit this model's decoder: each region's first attempts crash
  // and the ladder's last one, without DTW, succeeds.
  const fs::path model = testing::model_named(testing::scripted_model(kScript, "small", {"--n-text-layer", "4"}),
                                              sandbox_.root() / "models", "ggml-tiny.bin");
  testing::make_tone_wav(wav_, 12);
  WhisperOptions options = fast_options();
  options.flash_attn = false;
  options.dtw_preset = "tiny";
  auto result = transcribe({{1000, 3000, 0.9f}, {6000, 9000, 0.9f}}, model, options);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->dtw_used);
  EXPECT_FALSE(result->retried_without_dtw);
  EXPECT_EQ(parse_srt(result->srt_text).size(), 3U);
}

}  // namespace
}  // namespace qv
