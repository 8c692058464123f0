#include "export/export_runner.h"

#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "core/text.h"
#include "platform/process.h"
#include "shell/child_watch.h"
#include "shell/ffmpeg_tools.h"

namespace qv {
namespace fs = std::filesystem;
namespace {

// An encode may go without a progress report for a long time (a slow encoder's look-ahead fills
// before its first frame); the user's cancel is what ends a stuck export.
constexpr std::chrono::hours kNoQuietLimit{24 * 365};

std::optional<double> decimal(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<double> clock_seconds(std::string_view text) {
  double total = 0;
  for (const double scale : {3600.0, 60.0}) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto piece = decimal(text.substr(0, colon));
    if (!piece) return std::nullopt;
    total += *piece * scale;
    text.remove_prefix(colon + 1);
  }
  auto seconds = decimal(text);
  if (!seconds) return std::nullopt;
  return total + *seconds;
}

// Positions travel from the reader thread of FFmpeg's standard output to the runner's thread,
// which alone calls the job's callback.
class PositionQueue {
 public:
  void push(double position) {
    std::lock_guard guard(lock_);
    waiting_.push_back(position);
  }
  std::vector<double> take() {
    std::lock_guard guard(lock_);
    return std::exchange(waiting_, {});
  }

 private:
  std::mutex lock_;
  std::vector<double> waiting_;
};

void deliver(PositionQueue& queue, const ExportProgressCallback& on_progress) {
  if (!on_progress) return;
  for (const double position : queue.take()) on_progress(position);
}

}  // namespace

std::optional<double> parse_progress_line(std::string_view line) {
  line = trim_ascii(line);
  constexpr std::string_view micros_key = "out_time_ms=";
  constexpr std::string_view clock_key = "out_time=";
  if (line.starts_with(micros_key)) {
    auto micros = decimal(line.substr(micros_key.size()));
    if (!micros) return std::nullopt;
    return *micros / 1'000'000.0;
  }
  if (line.starts_with(clock_key)) return clock_seconds(line.substr(clock_key.size()));
  return std::nullopt;
}

Status run_ffmpeg_with_progress(const fs::path& ffmpeg, const std::vector<std::string>& args,
                                const CancelFlag& cancel, const ExportProgressCallback& on_progress,
                                const std::function<bool()>& still_wanted) {
  auto positions = std::make_shared<PositionQueue>();
  auto log = std::make_shared<LogTail>();

  platform::ProcessOptions options;
  options.program = ffmpeg;
  options.args = {"-hide_banner", "-progress", "pipe:1", "-nostats"};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.on_stdout_line = [positions](std::string_view line) {
    if (auto position = parse_progress_line(line)) positions->push(*position);
  };
  options.on_stderr_line = [log](std::string_view line) { log->append_line(line); };

  auto child = platform::ChildProcess::spawn(std::move(options));
  if (!child) return fail(ffmpeg_start_failure(child.error(), ffmpeg));

  // The watch ends FFmpeg at one flag: the job's cancel or the caller's change of mind sets it.
  const CancelFlag stop = make_cancel_flag();
  auto look = [&] {
    if (is_cancelled(cancel) || (still_wanted && !still_wanted())) stop->store(true);
  };
  look();
  const WatchedEnd ended = watch_child(*child, stop, kNoQuietLimit, nullptr, [&] {
    deliver(*positions, on_progress);
    look();
  });
  if (ended.end == ChildEnd::Cancelled) return fail(is_cancelled(cancel) ? kExportCancelled : kRunNotWanted);
  if (ended.status.success()) return {};
  return fail(ffmpeg_failure_text(ended.status, log->text()));
}

}  // namespace qv
