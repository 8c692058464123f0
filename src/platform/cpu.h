#pragma once
// What the processor offers this process.
#include <chrono>
#include <cstdint>
#include <optional>

namespace qv::platform {

/// The number of processors this process may run on (its affinity mask), at least 1; none when
/// the system does not say.
std::optional<std::uint32_t> available_parallelism();

/// How many of the processors this process may run on other programs keep busy, measured over
/// `window` from /proc/stat (this process's own use is not counted); 0 when it cannot be read.
std::uint32_t processors_busy_elsewhere(std::chrono::milliseconds window);

/// The processors a compute job of this process can have to itself: those it may run on, less
/// those other programs keep busy, at least 1. Threads that spin while they wait must never
/// outnumber these. A transcription waits for the window before it starts: 100 ms are ten clock
/// ticks of every processor, enough to tell one another program holds from a free one.
std::uint32_t free_processors(std::chrono::milliseconds window = std::chrono::milliseconds(100));

}  // namespace qv::platform
