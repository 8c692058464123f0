/*
 * Runs acceleration detection and copies four fields of its record into the job's own type,
 * handing a detection error on unchanged.
 */
#include "media/transcribe_accel.h"

#include "media/accel.h"

namespace qv {

TranscribeAccel job_accel(const AccelInfo& info) {
  return TranscribeAccel{
      .backend = info.backend,
      .gpu_available = info.gpu_available,
      .gpu_label = info.gpu_label,
      .cpu_threads = info.cpu_threads,
  };
}

Result<TranscribeAccel> prepare_job_accel() {
  auto info = prepare_transcribe_accel();
  if (!info) return Error{info.error()};
  return job_accel(*info);
}

}  // namespace qv
