// Shows how many recogniser threads a transcription asks for when the process may use 1, 2 or 4
// processors, alone and beside programs that keep some of those processors busy. The
// recogniser's threads spin while they wait, so a thread count above the free processors makes
// it crawl (8 threads on 4 processors measured 37 times slower than 4).
//
//   cmake --build build --target bench_thread_choice
//   build/bench/bench_thread_choice
//
// Each row pins this process (and the competing load) to the first N processors it may use.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "media/transcribe_accel.h"
#include "media/transcribe_job.h"
#include "platform/cpu.h"

namespace {

// The first `count` processors of `allowed`; false when it has fewer.
bool first_processors(const cpu_set_t& allowed, int count, cpu_set_t& chosen) {
  CPU_ZERO(&chosen);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      ++taken;
    }
  }
  return taken == count;
}

// `count` processes that spin on the given processors until killed.
std::vector<pid_t> start_load(int count, const cpu_set_t& processors) {
  std::vector<pid_t> spinners;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      sched_setaffinity(0, sizeof processors, &processors);
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    if (pid > 0) spinners.push_back(pid);
  }
  return spinners;
}

void stop_load(const std::vector<pid_t>& spinners) {
  for (pid_t pid : spinners) kill(pid, SIGKILL);
  for (pid_t pid : spinners) waitpid(pid, nullptr, 0);
}

}  // namespace

int main() {
  cpu_set_t original;
  sched_getaffinity(0, sizeof original, &original);
  std::printf("| processors | competing load | free | fast | balanced | quality | floors before (fast/balanced/quality) |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (int processors : {1, 2, 4}) {
    cpu_set_t chosen;
    if (!first_processors(original, processors, chosen)) {
      std::printf("| %d | (this machine lets the process use fewer) | | | | | |\n", processors);
      continue;
    }
    sched_setaffinity(0, sizeof chosen, &chosen);
    std::vector<int> loads{0};
    if (processors / 2 > 0) loads.push_back(processors / 2);
    loads.push_back(processors);
    for (int busy : loads) {
      const auto spinners = start_load(busy, chosen);
      usleep(300'000);  // the load settles before it is measured
      auto accel = qv::prepare_job_accel();
      stop_load(spinners);
      if (!accel) return 1;
      const auto threads = [&](qv::SpeedPreset preset) {
        return qv::transcribe_options(preset, *accel, false, "ggml-base.bin").threads;
      };
      std::printf("| %d | %d busy | %u | %u | %u | %u | %u / %u / %u |\n", processors, busy,
                  accel->free_cpus.value_or(0), threads(qv::SpeedPreset::Fast), threads(qv::SpeedPreset::Balanced),
                  threads(qv::SpeedPreset::Quality), std::max<unsigned>(accel->cpu_threads, 2),
                  std::max<unsigned>(accel->cpu_threads - 1, 4), std::max<unsigned>(accel->cpu_threads - 1, 4));
    }
  }
  sched_setaffinity(0, sizeof original, &original);
  return 0;
}
