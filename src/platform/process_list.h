#pragma once
// The running processes as /proc shows them, and ending one of them safely: a process is
// ended only through a pidfd that was opened and then re-checked against the snapshot, so an
// id that has passed to another process since the list was taken is never signalled.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace qv::platform {

struct ProcessEntry {
  int pid = 0;
  int parent_pid = 0;
  std::uint64_t start_time = 0;        // clock ticks after boot, from /proc/<pid>/stat
  std::filesystem::path executable{};  // the exe link, without the " (deleted)" mark
};

/// Every process whose executable can be read (other users' processes usually cannot).
std::vector<ProcessEntry> list_processes();

/// This process's own entry values.
int own_pid();
std::uint64_t own_start_time();

/// Sends SIGKILL to the process of `entry` when it is still that process (same start time)
/// and waits up to `wait` for it to end. False when it was gone, changed or not ours to kill.
bool end_process(const ProcessEntry& entry, std::chrono::milliseconds wait);

}  // namespace qv::platform
