/*
 * Exercises how a running job and the cancel commands meet in a registry slot: starting a job
 * stores its flag there, a cancel raises the flag that the slot holds, and a job that returns
 * takes out its own flag. The commands are called by name through a dispatch harness, while
 * run_transcribe_frame is called directly with small lambdas as jobs, so that the moments of
 * start, cancel and end can be chosen. The last test runs a transcription whose media input
 * stalls, to see that a cancel gets through to it.
 */
#include "app/job_commands.h"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "media/stalled_media.h"
#include "support/dispatch_harness.h"
#include "support/sandbox.h"

namespace qv {
namespace {

using testing::DispatchHarness;

TEST(JobCommands, CancelCommandsAnswerWhetherAJobRuns) {
  DispatchHarness harness;
  EXPECT_EQ(harness.error("cancel_transcribe"), "No transcription is running.");
  EXPECT_EQ(harness.error("cancel_export"), "No export is running.");

  // The test plays the job itself by putting flags into the registries the dispatcher's commands
  // look at, so no real work has to run.
  auto& registries = harness.app().registries();
  CancelFlag transcription = begin_job(registries.transcribe.slot);
  auto export_flag = begin_export(registries.exports.slot);
  ASSERT_TRUE(export_flag.ok());
  EXPECT_EQ(harness.ok("cancel_transcribe"), nullptr);
  EXPECT_EQ(harness.ok("cancel_export"), nullptr);
  EXPECT_TRUE(transcription->load());
  EXPECT_TRUE((*export_flag)->load());

  // The slot is emptied by handing back the flag it holds; after that a cancel finds no export
  // again.
  clear_job(registries.exports.slot, *export_flag);
  EXPECT_EQ(harness.error("cancel_export"), "No export is running.");
  EXPECT_EQ(harness.ok("get_distribution_channel"), "direct");
}

TEST(TranscribeFrame, AppliesDefaultsRunsTheJobAndClearsOnlyItsOwnFlag) {
  AppHandle app(nullptr);
  auto& registry = app.registries().transcribe;
  TranscribeArgs seen;
  CancelFlag job_flag;
  auto job = [&](const AppHandle&, const CancelFlag& cancel, const TranscribeArgs& args) -> Result<Json> {
    seen = args;
    job_flag = cancel;
    // The cancel comes from inside the job, when its flag must already be stored. The next line
    // then sees the flag raised, which shows that the flag passed to the job and the one in the
    // registry are the same.
    EXPECT_TRUE(cancel_transcribe(registry).ok()) << "a running job is cancellable";
    return is_cancelled(cancel) ? Result<Json>(fail("Transcription cancelled.")) : Result<Json>(Json("srt"));
  };
  TranscribeArgs args;
  args.path = "/v.mp4";
  auto outcome = run_transcribe_frame(app, registry, args, job);
  EXPECT_EQ(outcome.error(), "Transcription cancelled.");
  EXPECT_EQ(seen.speed_preset, "fast");
  EXPECT_FALSE(seen.precise_timing);
  EXPECT_TRUE(seen.input_languages.empty());
  EXPECT_EQ(cancel_transcribe(registry).error(), "No transcription is running.") << "cleared after the job";
}

TEST(TranscribeFrame, ASecondJobStaysCancellableWhenTheFirstEnds) {
  AppHandle app(nullptr);
  auto& registry = app.registries().transcribe;
  std::promise<void> second_started, first_may_end;
  std::shared_future<void> first_gate = first_may_end.get_future().share();

  auto first_job = [&](const AppHandle&, const CancelFlag&, const TranscribeArgs&) -> Result<Json> {
    first_gate.wait();
    return Json("first");
  };
  std::thread first([&] { (void)run_transcribe_frame(app, registry, {}, first_job); });

  // Let the first job begin, then start the second, which replaces the stored flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::promise<void> second_may_end;
  std::shared_future<void> second_gate = second_may_end.get_future().share();
  CancelFlag second_flag;
  auto second_job = [&](const AppHandle&, const CancelFlag& cancel, const TranscribeArgs&) -> Result<Json> {
    second_flag = cancel;
    second_started.set_value();
    second_gate.wait();
    return Json("second");
  };
  std::thread second([&] { (void)run_transcribe_frame(app, registry, {}, second_job); });
  // Once this returns, the second job's flag is in the slot and second_flag has been written, so
  // this thread may read it below.
  second_started.get_future().wait();

  first_may_end.set_value();
  first.join();
  EXPECT_TRUE(cancel_transcribe(registry).ok()) << "the first job's end must not orphan the second";
  EXPECT_TRUE(second_flag->load());
  second_may_end.set_value();
  second.join();
}

// An exception from the job becomes an error with a fixed prefix and the exception's text. Unlike
// a normal return, this path leaves the flag in the slot, so a cancel afterwards still succeeds
// although nothing runs.
TEST(TranscribeFrame, AFailedTaskAnswersItsTextAndKeepsTheFlag) {
  AppHandle app(nullptr);
  auto& registry = app.registries().transcribe;
  auto job = [](const AppHandle&, const CancelFlag&, const TranscribeArgs&) -> Result<Json> {
    throw std::runtime_error("worker panicked");
  };
  EXPECT_EQ(run_transcribe_frame(app, registry, {}, job).error(), "Transcribe task failed: worker panicked");
  EXPECT_TRUE(cancel_transcribe(registry).ok()) << "the stale flag is still stored";
}


TEST(JobCommands, CancelEndsATranscriptionWhoseExtractionHangs) {
  using namespace std::chrono_literals;
  testing::Sandbox sandbox;
  DispatchHarness harness;
  const std::filesystem::path stalled = testing::stalled_media(sandbox.root());
  auto answer = std::async(std::launch::async, [&] {
    return harness.call("transcribe", {{"path", stalled.string()},
                                       {"primaryLanguage", "en"},
                                       {"modelRelativePath", "models/ggml-tiny.bin"}});
  });
  // Gives the job time to store its flag and get into the extraction; a cancel sent before the
  // flag is stored would answer that no transcription is running.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(harness.ok("cancel_transcribe"), nullptr);
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready) << "the extraction's FFmpeg is still waiting";
  auto reply = answer.get();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->value, "Transcription cancelled.");
}

}  // namespace
}  // namespace qv
