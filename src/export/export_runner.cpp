#include "export/export_runner.h"

#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "core/text.h"
#include "platform/process.h"
#include "shell/ffmpeg_tools.h"

namespace qv {
namespace fs = std::filesystem;
namespace {

// How long the runner waits for FFmpeg between two looks at the cancel flag. The wait ends at
// once when FFmpeg ends, so a finished export never waits out a whole round.
constexpr std::chrono::milliseconds kPollInterval{80};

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

class ErrorText {
 public:
  void append_line(std::string_view line) {
    std::lock_guard guard(lock_);
    text_.append(line);
    text_.push_back('\n');
  }
  std::string take() {
    std::lock_guard guard(lock_);
    return std::exchange(text_, {});
  }

 private:
  std::mutex lock_;
  std::string text_;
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
                                const CancelFlag& cancel, const ExportProgressCallback& on_progress) {
  auto positions = std::make_shared<PositionQueue>();
  auto error_text = std::make_shared<ErrorText>();

  platform::ProcessOptions options;
  options.program = ffmpeg;
  options.args = {"-progress", "pipe:1", "-nostats"};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.on_stdout_line = [positions](std::string_view line) {
    if (auto position = parse_progress_line(line)) positions->push(*position);
  };
  options.on_stderr_line = [error_text](std::string_view line) { error_text->append_line(line); };

  auto child = platform::ChildProcess::spawn(std::move(options));
  if (!child) return fail(ffmpeg_start_failure(child.error(), ffmpeg));

  for (;;) {
    if (is_cancelled(cancel)) {
      child->kill();
      child->wait();
      return fail(kExportCancelled);
    }
    deliver(*positions, on_progress);
    if (auto ended = child->wait_for(kPollInterval)) {
      // wait() also drains both pipes, so every position and error line has arrived.
      child->wait();
      if (is_cancelled(cancel)) return fail(kExportCancelled);
      deliver(*positions, on_progress);
      if (ended->success()) return {};
      return fail(error_text->take());
    }
  }
}

}  // namespace qv
