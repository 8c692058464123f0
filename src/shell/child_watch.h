#pragma once
// What a job needs to keep a helper program (FFmpeg, ffprobe, a detector) under control: the end of
// its log for the failure text, without keeping all of it, and a wait that ends the program when
// the job is cancelled or when the program stops showing signs of work.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/registries.h"
#include "platform/process.h"

namespace qv {

/// The end of a program's log, line by line, at most `capacity` bytes: what a failure text quotes
/// is its last 16 KiB, and a program that logs without end must not fill the memory. Lines are
/// added from a reader thread and read by the owner, so it takes a lock.
class LogTail {
 public:
  static constexpr std::size_t kDefaultCapacity = 64 * 1024;
  explicit LogTail(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  void append_line(std::string_view line);
  /// The kept lines, each ending in a line feed.
  std::string text() const;

 private:
  mutable std::mutex lock_;
  std::deque<std::string> lines_;
  std::size_t bytes_ = 0;
  std::size_t capacity_;
};

/// When a program last showed it was working (a line or a piece of output), written by its reader
/// threads and read by the thread that waits for it.
class ChildActivity {
 public:
  using Clock = std::chrono::steady_clock;
  ChildActivity() { touch(); }
  void touch() { last_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
  Clock::time_point last() const { return Clock::time_point(Clock::duration(last_.load(std::memory_order_relaxed))); }

 private:
  std::atomic<Clock::rep> last_{};
};

enum class ChildEnd { Exited, Cancelled, TimedOut };

struct WatchedEnd {
  ChildEnd end = ChildEnd::Exited;
  platform::ExitStatus status{};
};

/// Waits for `child` in short rounds, calling `each_round` (when given) after every round. Kills it
/// when `cancel` is set, or when `activity` shows nothing for `quiet_limit` (without an activity,
/// `quiet_limit` counts from the start: a plain time limit). Afterwards both pipes are drained.
WatchedEnd watch_child(platform::ChildProcess& child, const CancelFlag& cancel, std::chrono::milliseconds quiet_limit,
                       const ChildActivity* activity = nullptr, const std::function<void()>& each_round = {});

/// "{program} stopped answering: nothing for {N} s" for a program killed by its time limit.
std::string quiet_limit_text(std::string_view program, std::chrono::milliseconds quiet_limit);

}  // namespace qv
