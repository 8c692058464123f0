#include "platform/cpu.h"

#include <sched.h>
#include <unistd.h>

namespace qv::platform {

std::optional<std::uint32_t> available_parallelism() {
  // The affinity mask, not the machine's processor count: a process pinned to two cores (taskset,
  // a container's cpuset) gains nothing from more threads.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<std::uint32_t>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return static_cast<std::uint32_t>(online);
  return std::nullopt;
}

}  // namespace qv::platform
