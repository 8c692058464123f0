/*
 * Checks the slot that holds the cancel flag of a running job, and the registry that keeps such
 * flags by download id. Beginning a job hands out a shared flag, a cancel sets the flag the slot
 * holds at that moment, and the job passes its own flag back to clear the slot. Several tests
 * poison the lock first, because the functions differ in what they answer then.
 */
#include "core/registries.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace qv {
namespace {

// The exception unwinds through the live guard, and that is what marks the mutex as poisoned. A
// failed ASSERT leaves only this helper, so the calling test would carry on.
void poison(PoisonableMutex& mutex) {
  try {
    auto guard = mutex.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(mutex.poisoned());
}

TEST(CancelSlot, CancelReachesTheStoredJobUntilItIsCleared) {
  CancelSlot slot;
  EXPECT_FALSE(cancel_job(slot)) << "nothing began yet";

  CancelFlag job = begin_job(slot);
  EXPECT_FALSE(job->load());
  EXPECT_TRUE(cancel_job(slot));
  EXPECT_TRUE(cancel_job(slot)) << "a second cancel still answers true";
  EXPECT_TRUE(job->load());

  clear_job(slot, job);
  EXPECT_FALSE(cancel_job(slot));
  EXPECT_TRUE(job->load()) << "the job keeps reading its own flag after the clear";
}

TEST(CancelSlot, AFinishingJobDoesNotClearTheJobThatReplacedIt) {
  CancelSlot slot;
  CancelFlag first = begin_job(slot);
  CancelFlag second = begin_job(slot);

  clear_job(slot, first);  // the first job ends while the second still runs
  EXPECT_TRUE(cancel_job(slot)) << "the running job must stay cancellable";
  // Replacing a job does not cancel it: the cancel above set only the flag stored last.
  EXPECT_FALSE(first->load());
  EXPECT_TRUE(second->load());

  clear_job(slot, second);
  EXPECT_FALSE(cancel_job(slot));
}

TEST(CancelSlot, PoisonedLockActsAsIfNoJobRan) {
  CancelSlot slot;
  CancelFlag stored = begin_job(slot);
  poison(slot.lock);

  // The caller still gets a usable flag, but the slot does not store it, so no cancel through the
  // slot can reach this job.
  CancelFlag unstored = begin_job(slot);
  ASSERT_TRUE(unstored);
  EXPECT_FALSE(unstored->load());
  EXPECT_FALSE(cancel_job(slot));
  clear_job(slot, stored);
  EXPECT_EQ(slot.current, stored) << "a poisoned slot keeps what it held";
}

TEST(ExportSlot, RefusesASecondExportAndReportsPoison) {
  CancelSlot slot;
  auto first = begin_export(slot);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(begin_export(slot).error(), "An export is already running.");
  clear_job(slot, *first);
  EXPECT_TRUE(begin_export(slot).ok());

  CancelSlot poisoned;
  poison(poisoned.lock);
  // Unlike begin_job, which hands out a flag regardless, begin_export turns the poisoned lock into
  // an error.
  EXPECT_EQ(begin_export(poisoned).error(), "export lock: poisoned lock: another task failed inside");
}

TEST(DownloadRegistry, TracksRunningDownloadsAndIgnoresAPoisonedLock) {
  DownloadRegistry downloads;
  EXPECT_TRUE(downloads.active_download_ids().empty());
  EXPECT_EQ(downloads.download_cancel_flag("tiny"), nullptr);
  downloads.unregister_download("tiny");

  CancelFlag flag = make_cancel_flag();
  downloads.register_download("tiny", flag);
  downloads.register_download("base", make_cancel_flag());
  EXPECT_TRUE(downloads.is_download_registered("tiny"));
  EXPECT_EQ(downloads.download_cancel_flag("tiny"), flag);
  EXPECT_EQ(downloads.active_download_ids().size(), 2U);
  downloads.unregister_download("tiny");
  EXPECT_FALSE(downloads.is_download_registered("tiny"));

  // "base" is still registered here, so the empty answers below come from the poison and not from
  // an empty registry.
  poison(downloads.mutex());
  EXPECT_TRUE(downloads.active_download_ids().empty());
  EXPECT_FALSE(downloads.is_download_registered("base"));
  EXPECT_EQ(downloads.download_cancel_flag("base"), nullptr);
}


TEST(ExportSlot, ACancelThatFindsNoExportStopsOnlyTheExportThatBeginsRightAfterIt) {
  using namespace std::chrono_literals;
  // The clock is read once and later times are offsets from it, so the result does not depend on
  // how fast the test runs.
  const auto t0 = SlotClock::now();
  CancelSlot slot;
  EXPECT_FALSE(cancel_or_remember_job(slot, t0));
  auto early = begin_export(slot, t0 + 1s);
  ASSERT_TRUE(early.ok());
  EXPECT_TRUE((*early)->load()) << "the cancel sent together with the export";
  clear_job(slot, *early, t0 + 1s);

  // Within the window after an export ended, a cancel is that export's late one.
  EXPECT_FALSE(cancel_or_remember_job(slot, t0 + 2s));
  // The cancel came 1 s after the clear at t0 + 1s, so it was not remembered and this flag starts
  // unset.
  auto next = begin_export(slot, t0 + 2s);
  EXPECT_FALSE((*next)->load());
  clear_job(slot, *next, t0 + 2s);

  // A cancel long before the export is not meant for it, and a remembered one is used up.
  EXPECT_FALSE(cancel_or_remember_job(slot, t0 + 10s));
  // This cancel came 8 s after the last clear, but the export begins 3 s after it, which is too
  // late; the 1 s gap of the first export was still close enough.
  auto late = begin_export(slot, t0 + 13s);
  EXPECT_FALSE((*late)->load());
  EXPECT_TRUE(cancel_or_remember_job(slot, t0 + 13s));
  EXPECT_TRUE((*late)->load());
}

}  // namespace
}  // namespace qv
