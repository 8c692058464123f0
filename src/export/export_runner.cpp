#include "export/export_runner.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <deque>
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

struct LeveledLine {
  std::string text;  // the line without its level tag
  bool is_error = false;
};

// "[mp4 @ 0x55d0] [error] Could not find tag…" or "[fatal] Unknown encoder 'x'": the level tag
// follows the optional context of the component that logged the line.
LeveledLine split_log_level(std::string_view line) {
  std::size_t tag = 0;
  if (line.starts_with('[') && line.find(" @ ") < line.find("] ")) tag = line.find("] ") + 2;
  const std::string_view rest = line.substr(tag);
  const auto close = rest.find("] ");
  if (!rest.starts_with('[') || close == std::string_view::npos) return {std::string(line)};
  const std::string_view level = rest.substr(1, close - 1);
  constexpr std::string_view kLevels[] = {"panic", "fatal", "error", "warning", "info", "verbose", "debug", "trace"};
  if (std::find(std::begin(kLevels), std::end(kLevels), level) == std::end(kLevels)) return {std::string(line)};
  const bool is_error = level == "panic" || level == "fatal" || level == "error";
  // An error line is read by the user: the component's name and address say nothing to them.
  if (is_error) return {std::string(rest.substr(close + 2)), true};
  return {std::string(line.substr(0, tag)) + std::string(rest.substr(close + 2)), false};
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

// FFmpeg's standard error, read from its reader thread. Every line carries its level (FFmpeg is
// started with "-loglevel level+info"), so what went wrong is told apart from what FFmpeg reports
// on the way (the input and output descriptions, an encoder's closing statistics).
class FfmpegLog {
 public:
  void add(std::string_view line) {
    const LeveledLine leveled = split_log_level(line);
    tail_.append_line(leveled.text);
    if (!leveled.is_error) return;
    std::lock_guard guard(lock_);
    std::string text(trim_ascii(leveled.text));
    if (text.ends_with(" --")) text.resize(text.size() - 3);  // "Error initializing output stream 0:1 --"
    if (text.empty()) return;
    if (!write_failure_ && is_write_failure(text)) write_failure_ = text.substr(text.rfind(": ") + 2);
    if (std::find(first_errors_.begin(), first_errors_.end(), text) != first_errors_.end() ||
        std::find(last_errors_.begin(), last_errors_.end(), text) != last_errors_.end()) {
      return;
    }
    if (first_errors_.size() < kKeptErrors) {
      first_errors_.push_back(std::move(text));
      return;
    }
    last_errors_.push_back(std::move(text));
    if (last_errors_.size() > kKeptErrors) last_errors_.pop_front();
  }

  /// The system's words for a file FFmpeg could not finish ("No space left on device"), if any.
  std::optional<std::string> write_failure() const {
    std::lock_guard guard(lock_);
    return write_failure_;
  }

  /// Why the run failed: a file it could not finish, else its error lines, else the end of its log.
  std::string failure_text(const platform::ExitStatus& status) const {
    if (status.signal) return status.describe();
    std::lock_guard guard(lock_);
    if (write_failure_) return kUnfinishedOutput + *write_failure_;
    if (first_errors_.empty()) return ffmpeg_failure_text(status, tail_.text());
    std::string text;
    for (const auto& error : first_errors_) text += (text.empty() ? "" : "\n") + error;
    for (const auto& error : last_errors_) text += "\n" + error;
    return text;
  }

 private:
  // The cause is mostly the first error and what follows from it; a damaged source can give an
  // error for every frame before a last one says why FFmpeg stopped.
  static constexpr std::size_t kKeptErrors = 3;
  static constexpr const char* kUnfinishedOutput = "Could not finish writing the output file: ";

  // FFmpeg 5.1 ends with exit code 0 when the container's end or the file's close fails, leaving a
  // file cut short: these lines are then the only sign.
  static bool is_write_failure(std::string_view text) {
    return (text.starts_with("Error writing trailer") || text.starts_with("Error closing file")) &&
           text.rfind(": ") != std::string_view::npos;
  }

  LogTail tail_;
  mutable std::mutex lock_;
  std::vector<std::string> first_errors_;
  std::deque<std::string> last_errors_;
  std::optional<std::string> write_failure_;
};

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
  auto log = std::make_shared<FfmpegLog>();

  platform::ProcessOptions options;
  options.program = ffmpeg;
  options.args = {"-hide_banner", "-loglevel", "level+info", "-progress", "pipe:1", "-nostats"};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.on_stdout_line = [positions](std::string_view line) {
    if (auto position = parse_progress_line(line)) positions->push(*position);
  };
  options.on_stderr_line = [log](std::string_view line) { log->add(line); };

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
  if (ended.status.success() && !log->write_failure()) return {};
  return fail(log->failure_text(ended.status));
}

}  // namespace qv
