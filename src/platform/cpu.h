#pragma once
// What the processor offers this process.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace qv::platform {

/// The number of processors this process may run on (its affinity mask), at least 1; none when
/// the system does not say.
std::optional<std::uint32_t> available_parallelism();

/// Clock ticks of one processor from /proc/stat: those it spent working, and all of them.
struct ProcessorTicks {
  int cpu = -1;
  double busy = 0;
  double total = 0;
};

/// What other programs do on the processors this process may run on, from the sample's making to
/// its reading: a program can measure while it does its own start-up work instead of waiting.
class ProcessorUseSample {
 public:
  ProcessorUseSample();
  /// How many of those processors other programs kept busy since the sample was made (this
  /// process's own use is not counted); 0 when it cannot be read or no clock tick has passed.
  std::uint32_t busy_elsewhere() const;
  std::chrono::steady_clock::duration elapsed() const { return std::chrono::steady_clock::now() - started_; }

 private:
  std::vector<ProcessorTicks> before_;
  double own_before_ = 0;
  std::chrono::steady_clock::time_point started_;
};

/// How many of the processors this process may run on other programs keep busy, measured over
/// `window` from /proc/stat (this process's own use is not counted); 0 when it cannot be read.
std::uint32_t processors_busy_elsewhere(std::chrono::milliseconds window);

/// The processors a compute job of this process can have to itself: those it may run on, less
/// those other programs keep busy, at least 1. Threads that spin while they wait must never
/// outnumber these. A transcription waits for the window before it starts: 100 ms are ten clock
/// ticks of every processor, enough to tell one another program holds from a free one.
std::uint32_t free_processors(std::chrono::milliseconds window = std::chrono::milliseconds(100));
/// As above, over the time since `sample` was made.
std::uint32_t free_processors(const ProcessorUseSample& sample);

}  // namespace qv::platform
