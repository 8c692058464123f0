#pragma once
// What the transcription job asks of acceleration detection before it starts: the back end, the
// GPU and the processor threads the recogniser will use.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"

namespace qv {

/// What the job reads of the acceleration record.
struct TranscribeAccel {
  std::string backend = "CPU";
  bool gpu_available = false;
  std::optional<std::string> gpu_label;
  std::uint32_t cpu_threads = 4;
  /// The processors no other program keeps busy when the job starts; the recogniser never runs
  /// more threads than these (its threads spin while they wait). None: as many as cpu_threads.
  std::optional<std::uint32_t> free_cpus{};
};

/// The answer for a recogniser that runs on the processor: back end "CPU", no GPU, the threads
/// this process may run in parallel (4 when the system does not say) and how many of them are
/// free now. This build has no
/// GPU back end for the recogniser, so this is the whole answer; GPU detection replaces it.
Result<TranscribeAccel> prepare_cpu_transcribe_accel();

}  // namespace qv
