#include "platform/cpu.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"

namespace qv::platform {

namespace {

// One line per processor of /proc/stat: "cpuN user nice system idle iowait irq softirq steal ...".
std::vector<ProcessorTicks> read_cpu_ticks() {
  std::vector<ProcessorTicks> ticks;
  auto text = read_file_bytes("/proc/stat");
  if (!text) return ticks;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("cpu") || line.size() < 4 || line[3] == ' ') continue;
    std::istringstream fields(line.substr(3));
    ProcessorTicks entry;
    fields >> entry.cpu;
    double value = 0;
    for (int field = 0; field < 8 && fields >> value; ++field) {
      entry.total += value;
      if (field != 3 && field != 4) entry.busy += value;  // idle and iowait are free time
    }
    ticks.push_back(entry);
  }
  return ticks;
}

// User plus system time of this process, in clock ticks.
double own_ticks() {
  auto text = read_file_bytes("/proc/self/stat");
  if (!text) return 0;
  const auto after_name = text->rfind(')');
  if (after_name == std::string::npos) return 0;
  std::istringstream fields(text->substr(after_name + 2));
  std::string field;
  double utime = 0;
  double stime = 0;
  // Fields 3..13 come before utime (14) and stime (15).
  for (int index = 3; index <= 13 && fields >> field; ++index) {
  }
  fields >> utime >> stime;
  return utime + stime;
}

}  // namespace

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

ProcessorUseSample::ProcessorUseSample()
    : before_(read_cpu_ticks()), own_before_(own_ticks()), started_(std::chrono::steady_clock::now()) {}

std::uint32_t ProcessorUseSample::busy_elsewhere() const {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return 0;
  const auto after = read_cpu_ticks();
  const double own_used = own_ticks() - own_before_;
  double busy = 0;
  double ticks_per_cpu = 0;
  for (const auto& now : after) {
    if (now.cpu < 0 || now.cpu >= CPU_SETSIZE || !CPU_ISSET(now.cpu, &allowed)) continue;
    const auto then =
        std::find_if(before_.begin(), before_.end(), [&](const ProcessorTicks& t) { return t.cpu == now.cpu; });
    if (then == before_.end() || now.total <= then->total) continue;
    busy += (now.busy - then->busy) / (now.total - then->total);
    ticks_per_cpu = std::max(ticks_per_cpu, now.total - then->total);
  }
  if (ticks_per_cpu > 0) busy -= own_used / ticks_per_cpu;
  // A processor counts as taken once another program holds more than half of it.
  return busy > 0 ? static_cast<std::uint32_t>(std::lround(busy)) : 0;
}

std::uint32_t processors_busy_elsewhere(std::chrono::milliseconds window) {
  const ProcessorUseSample sample;
  std::this_thread::sleep_for(window);
  return sample.busy_elsewhere();
}

namespace {

std::uint32_t free_given(std::uint32_t busy) {
  const std::uint32_t allowed = available_parallelism().value_or(1);
  return busy >= allowed ? 1 : allowed - busy;
}

}  // namespace

std::uint32_t free_processors(const ProcessorUseSample& sample) { return free_given(sample.busy_elsewhere()); }

std::uint32_t free_processors(std::chrono::milliseconds window) { return free_given(processors_busy_elsewhere(window)); }

}  // namespace qv::platform
