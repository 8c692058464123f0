#include "media/transcribe_accel.h"

#include "platform/cpu.h"

namespace qv {

Result<TranscribeAccel> prepare_cpu_transcribe_accel() {
  TranscribeAccel accel;
  accel.cpu_threads = platform::available_parallelism().value_or(4);
  accel.free_cpus = platform::free_processors();
  return accel;
}

}  // namespace qv
