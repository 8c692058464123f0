#pragma once
// What the transcription job asks of acceleration detection before it starts: the back end, the
// GPU and the processor threads the recogniser will use.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"

namespace qv {

struct AccelInfo;

/// What the job reads of the acceleration record.
struct TranscribeAccel {
  std::string backend = "CPU";
  bool gpu_available = false;
  std::optional<std::string> gpu_label;
  std::uint32_t cpu_threads = 4;
};

TranscribeAccel job_accel(const AccelInfo& info);

/// The readiness test of acceleration detection, as the job reads it: fails with the text that
/// ends the job while a GPU build could be installed but is not.
Result<TranscribeAccel> prepare_job_accel();

}  // namespace qv
