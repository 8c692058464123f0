/*
 * Checks how a job's state becomes the progress numbers, payloads and events of a transcription.
 * The first tests call the calculation functions on plain states with chosen elapsed times, so
 * they need no clock. The later ones share one SharedJobState between the callbacks that write to
 * it and the heartbeat thread that reads it and sends events into a recording sink. A poisoned
 * lock must make both sides leave the state alone.
 */
#include "media/transcribe_progress.h"

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "support/dispatch_harness.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Sets just the three fields that the percent and the remaining time depend on here; the rest keep
// their defaults.
TranscribeJobState state_of(bool whisper_started, float pass_fraction, double media_secs) {
  TranscribeJobState state;
  state.whisper_started = whisper_started;
  state.pass_fraction = pass_fraction;
  state.media_duration_secs = media_secs;
  return state;
}

TEST(TranscribeProgress, PercentAndRemainingTimeFollowElapsedTimeAndPassShare) {
  // Expected percents fit three stretches: 8 * elapsed / 12 up to 8 before the pass starts, then
  // 10 + 88 * share, which ends at 98. Without a usable reported share, the share is guessed as
  // (elapsed - 10) / (3 * media), so 70 s into a 60 s media gives 60 / 180 and 39.33 %. The
  // remaining time is elapsed / (percent / 100) - elapsed, except in the low-percent rows with a
  // known media, which use media * 2.5 + 12 - elapsed: 150 + 12 - 6 = 156.
  const struct {
    const char* name;
    TranscribeJobState state;
    double elapsed;
    float percent;
    std::optional<double> eta;
  } cases[] = {
      {"climbs over the first 12 s", state_of(false, 0, 0), 6, 4.0f, 6 / 0.04 - 6},
      {"stays at 8 before the pass", state_of(false, 0, 0), 30, 8.0f, 30 / 0.08 - 30},
      {"no estimate below 3 %", state_of(false, 0, 0), 2, 8.0f / 6, std::nullopt},
      {"early estimate from the media", state_of(false, 0, 60), 6, 4.0f, 156.0},
      {"reported share counts above 0.02", state_of(true, 0.01f, 0), 20, 10.0f, 20 / 0.1 - 20},
      {"time guess while the share is small", state_of(true, 0, 60), 70, 10 + 88 * (60.0f / 180), 70 / 0.39333 - 70},
      {"0.02 exactly is still a guess", state_of(true, 0.02f, 60), 10, 10.0f, 60 * 2.5 + 12 - 10},
      {"the guess stops at 95 %", state_of(true, 0, 10), 1000, 10 + 88 * 0.95f, 1000 / 0.936 - 1000},
      {"a finished pass is 98 %", state_of(true, 1, 0), 50, 98.0f, 50 / 0.98 - 50},
      {"a share above 1 counts as 1", state_of(true, 3, 0), 50, 98.0f, 50 / 0.98 - 50},
  };
  for (const auto& c : cases) {
    const float percent = progress_percent(c.state, c.elapsed);
    EXPECT_NEAR(percent, c.percent, 1e-3) << c.name;
    // The computed percent is fed in, not the expected one, so the two functions are checked as a
    // chain.
    const auto eta = eta_secs(c.state, percent, c.elapsed);
    // Must stop the test on a mismatch, because the block below dereferences both optionals once
    // eta is set.
    ASSERT_EQ(eta.has_value(), c.eta.has_value()) << c.name;
    if (eta) {
      EXPECT_NEAR(*eta, *c.eta, 0.05) << c.name;
    }
  }
}

TEST(TranscribeProgress, ThePercentSentNeverGoesBack) {
  // The guess from the media duration runs ahead; the first reported share is lower.
  TranscribeJobState state = state_of(true, 0, 60);
  // By the guess of the table above this is 10 + 88 * 90 / 180 = 54 %, while a reported share of
  // 0.1 alone would give 18.8 %. The same state goes through all three calls, since the floor
  // comes from the earlier payloads.
  const double guessed = transcribe_progress_payload(state, "", 100)["progressPercent"];
  state.pass_fraction = 0.1f;
  const double reported = transcribe_progress_payload(state, "", 101)["progressPercent"];
  EXPECT_GT(guessed, 10.0 + 88.0 * 0.1);
  EXPECT_EQ(reported, guessed);
  // 10 + 88 * 0.9 = 89.2 % is above the floor, so the percent moves again.
  state.pass_fraction = 0.9f;
  EXPECT_GT(transcribe_progress_payload(state, "", 102)["progressPercent"].get<double>(), guessed);
}

TEST(TranscribeProgress, PayloadHasEveryKeyInOrderWithThePassLabelOfItsPhase) {
  TranscribeJobState state = state_of(true, 1, 0);
  state.phase = "done";
  state.backend = "CPU";
  state.speed_preset = "balanced";
  state.model_label = "ggml-small.bin";
  state.threads = 7;
  state.beam_size = 3;
  const Json payload = transcribe_progress_payload(state, "Transcription finished \u2014 2 cues.", 50);
  std::vector<std::string> keys;
  for (const auto& item : payload.items()) keys.push_back(item.key());
  // Compares the keys as a sequence, so a reordered key fails as well as a missing or an added
  // one.
  EXPECT_EQ(keys, (std::vector<std::string>{"phase", "message", "progressPercent", "elapsedSecs", "etaSecs", "backend",
                                            "gpuUsed", "gpuLabel", "threads", "beamSize", "speedPreset", "twoPass",
                                            "modelLabel", "passLabel"}));
  EXPECT_EQ(payload["message"], "Transcription finished \u2014 2 cues.");
  EXPECT_EQ(payload["progressPercent"], 98.0);
  EXPECT_EQ(payload["elapsedSecs"], 50.0);
  EXPECT_NEAR(payload["etaSecs"].get<double>(), 1.0204, 1e-3) << "about 2 % of the elapsed time";
  EXPECT_EQ(payload["gpuLabel"], nullptr);
  EXPECT_EQ(payload["twoPass"], false);
  EXPECT_EQ(payload["threads"], 7);
  EXPECT_EQ(payload["passLabel"], "Done");
  state.gpu_label = "GeForce";
  EXPECT_EQ(transcribe_progress_payload(state, "", 50)["gpuLabel"], "GeForce");

  // The last two rows show the fallback: a phase that is not matched exactly, even by case, reads
  // as "Starting".
  const std::pair<const char*, const char*> labels[] = {
      {"vad", "Detecting speech"}, {"extract", "Extracting audio"}, {"primary", "Transcribing"},
      {"sanitize", "Cleaning cues"}, {"translate", "Translating"},  {"done", "Done"},
      {"start", "Starting"},         {"Done", "Starting"},
  };
  for (const auto& [phase, label] : labels) EXPECT_EQ(pass_label(phase), label) << phase;
}

TEST(TranscribeProgress, RegionCallbackNamesTheRegionAboutToRunAndSendsNothing) {
  auto shared = std::make_shared<SharedJobState>(0);
  const auto progress = on_region_progress(shared, 5);
  // The region is the whole part of fraction * total, plus one, held between 1 and the total: 0.99
  // * 5 = 4.95 gives 5, and 1.0 would give 6 but stays at 5. NaN has to end up at the first region
  // rather than reach an integer conversion.
  const std::pair<float, const char*> steps[] = {
      {0.0f, "1/5"}, {0.2f, "2/5"}, {0.99f, "5/5"}, {1.0f, "5/5"}, {-1.0f, "1/5"}, {NAN, "1/5"}, {INFINITY, "5/5"},
  };
  for (const auto& [fraction, region] : steps) {
    progress(fraction);
    EXPECT_EQ(shared->state.message, std::string("Transcribing region ") + region + "\u2026") << fraction;
  }
  // A total of zero must still yield a message and not a division or clamping failure.
  on_region_progress(shared, 0)(0.5f);
  EXPECT_EQ(shared->state.message, "Transcribing region 1/0\u2026");

  on_pass_progress(shared)(0.4f);
  EXPECT_EQ(shared->state.pass_fraction, 0.4f);
  shared->lock.poison();
  on_pass_progress(shared)(0.9f);
  on_region_progress(shared, 2)(0.9f);
  EXPECT_EQ(shared->state.pass_fraction, 0.4f) << "a poisoned lock is left alone";
}

TEST(TranscribeProgress, HeartbeatSendsAtOnceThenEachPeriodAndNothingAfterItEnds) {
  auto events = std::make_shared<testing::RecordingEventSink>();
  const AppHandle app(events);
  auto shared = std::make_shared<SharedJobState>(0);
  // Written without the lock, which is fine because the heartbeat thread does not exist yet.
  shared->state.message = "Extracting audio with FFmpeg\u2026";
  {
    ProgressHeartbeat heartbeat(shared, app, 100ms);
    // With a 100 ms period, sends are due at about 0, 100, 200 and 300 ms, so four are expected;
    // the bounds of 3 and 5 leave room for scheduling delays.
    std::this_thread::sleep_for(350ms);
  }
  const auto sent = events->payloads("transcribe-progress");
  ASSERT_GE(sent.size(), 3U);
  EXPECT_LE(sent.size(), 5U);
  EXPECT_EQ(sent.front()["message"], "Extracting audio with FFmpeg\u2026");
  EXPECT_LT(sent.front()["elapsedSecs"].get<double>(), 0.09) << "the first event goes out at start";

  // Waits for more than two further periods, long enough for a surviving thread to show itself by
  // another event.
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(events->payloads("transcribe-progress").size(), sent.size()) << "the thread ended with its owner";
}

TEST(TranscribeProgress, HeartbeatEndsPromptlyAndSkipsAPoisonedState) {
  auto events = std::make_shared<testing::RecordingEventSink>();
  auto shared = std::make_shared<SharedJobState>(0);
  shared->lock.poison();
  const auto started = std::chrono::steady_clock::now();
  { ProgressHeartbeat heartbeat(shared, AppHandle(events)); }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms) << "ending does not wait out the period";
  EXPECT_TRUE(events->events().empty());
}

}  // namespace
}  // namespace qv
