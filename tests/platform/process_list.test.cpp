/*
 * Checks list_processes and end_process against real processes: the test program itself and a
 * "sleep" child it spawns. Both tests poll through entry_of until the child appears, then use that
 * entry. The second test depends on its order of calls, as the child must survive a mismatched
 * entry before the true one ends it.
 */
#include "platform/process_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/process.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

std::optional<ProcessEntry> entry_of(int pid) {
  for (const auto& entry : list_processes()) {
    if (entry.pid == pid) return entry;
  }
  return std::nullopt;
}

TEST(ProcessList, ShowsThisProcessAndItsChildrenWithParentStartTimeAndExecutable) {
  auto self = entry_of(own_pid());
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->executable, std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_EQ(self->start_time, own_start_time());
  // Without this, the comparison above would also pass if both values were zero.
  EXPECT_GT(self->start_time, 0U);

  auto child = ChildProcess::spawn({.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(child.ok()) << child.error();
  std::optional<ProcessEntry> listed;
  // The child shows its own executable once it has exec'd.
  for (int tries = 0; tries < 200; ++tries) {
    listed = entry_of(child->pid());
    if (listed && listed->executable.filename() == "sleep") break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->parent_pid, own_pid());
  EXPECT_GE(listed->start_time, own_start_time());
  EXPECT_EQ(listed->executable.filename(), "sleep");
}

TEST(ProcessList, EndsAProcessOnlyWhileItIsStillTheOneInTheSnapshot) {
  auto child = ChildProcess::spawn({.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(child.ok()) << child.error();
  std::optional<ProcessEntry> listed;
  // Waits about two seconds at most, well inside the child's 30.
  for (int tries = 0; tries < 200 && !listed; ++tries) {
    listed = entry_of(child->pid());
    if (!listed) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(listed.has_value());

  ProcessEntry stale = *listed;
  stale.start_time += 1;  // as if the id had passed to a newer process
  EXPECT_FALSE(end_process(stale, 100ms));
  EXPECT_FALSE(child->wait_for(200ms).has_value()) << "a process that no longer matches is left alone";

  // The same child and the unaltered entry: only the start time differs from the refused call, so
  // that field alone decided the refusal.
  EXPECT_TRUE(end_process(*listed, 2s));
  auto status = child->wait_for(2s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, 9);  // SIGKILL
  EXPECT_FALSE(end_process(*listed, 100ms)) << "a reaped process is gone";
}

}  // namespace
}  // namespace qv::platform
