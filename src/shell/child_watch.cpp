#include "shell/child_watch.h"

#include <algorithm>
#include <utility>

namespace qv {
namespace {

// How long a wait lasts between two looks at the cancel flag and the clock. The wait ends at once
// when the program ends, so a finished program never waits out a whole round.
constexpr std::chrono::milliseconds kRound{50};

}  // namespace

void LogTail::append_line(std::string_view line) {
  std::lock_guard guard(lock_);
  std::string& kept = lines_.emplace_back(line.substr(0, capacity_));
  kept.push_back('\n');
  bytes_ += kept.size();
  while (bytes_ > capacity_ && lines_.size() > 1) {
    bytes_ -= lines_.front().size();
    lines_.pop_front();
  }
}

std::string LogTail::text() const {
  std::lock_guard guard(lock_);
  std::string text;
  text.reserve(bytes_);
  for (const auto& line : lines_) text += line;
  return text;
}

WatchedEnd watch_child(platform::ChildProcess& child, const CancelFlag& cancel, std::chrono::milliseconds quiet_limit,
                       const ChildActivity* activity, const std::function<void()>& each_round) {
  const auto started = ChildActivity::Clock::now();
  auto stop = [&child](ChildEnd end) {
    child.kill();
    return WatchedEnd{end, child.wait()};
  };
  for (;;) {
    if (is_cancelled(cancel)) return stop(ChildEnd::Cancelled);
    const auto last_sign = activity != nullptr ? std::max(started, activity->last()) : started;
    if (ChildActivity::Clock::now() - last_sign > quiet_limit) return stop(ChildEnd::TimedOut);
    if (child.wait_for(kRound)) {
      // wait() also drains both pipes, so every line has arrived.
      WatchedEnd ended{ChildEnd::Exited, child.wait()};
      if (each_round) each_round();
      if (is_cancelled(cancel)) ended.end = ChildEnd::Cancelled;
      return ended;
    }
    if (each_round) each_round();
  }
}

std::string quiet_limit_text(std::string_view program, std::chrono::milliseconds quiet_limit) {
  return std::string(program) + " stopped answering: nothing for " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(quiet_limit).count()) + " s";
}

}  // namespace qv
