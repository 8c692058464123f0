// Speech detection over one hour of audio: wall time and peak memory.
//
//   cmake -DQUORVANE_BENCH=ON ... && build/bench/bench_speech_detection [minutes]   (default 60)
//
// The audio is a 48 kHz stereo AAC track, as videos carry it, of 1.5 s tone bursts every 4 s over a noise floor;
// it is made once with FFmpeg and kept in build/bench/media. Detection runs in a child process
// of this program so that its peak memory, and that of the FFmpeg decode it starts, are its own.
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include "media/vad.h"
#include "platform/env.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

fs::path bench_media(int minutes) {
  const fs::path folder = fs::path(QUORVANE_BENCH_DIR) / "media";
  fs::create_directories(folder);
  const fs::path media = folder / ("speech-bursts-" + std::to_string(minutes) + "min.m4a");
  if (fs::exists(media)) return media;
  std::cout << "making " << minutes << " min of audio at " << media << " ...\n" << std::flush;
  const fs::path partial = folder / "making.m4a";
  auto made = qv::platform::run_to_end(
      {.program = "ffmpeg",
       .args = {"-y", "-v", "error", "-f", "lavfi", "-i",
                "aevalsrc=exprs='0.3*sin(2*PI*220*t)*gte(mod(t,4),2.5)+0.01*(random(0)-0.5)':s=48000:d=" +
                    std::to_string(minutes * 60),
                "-ac", "2", "-c:a", "aac", "-b:a", "96k", partial.string()}});
  if (!made || !made->status.success()) {
    std::cerr << "could not make the audio: " << (made ? made->stderr_text : made.error()) << '\n';
    std::exit(1);
  }
  fs::rename(partial, media);
  return media;
}

// The measured part, in the child.
int detect(const std::string& media) {
  const auto start = Clock::now();
  auto segments = qv::detect_speech_energy(media);
  if (!segments) {
    std::cerr << segments.error() << '\n';
    return 1;
  }
  const auto speech = qv::merge_speech_segments(qv::keep_speech(*segments));
  const double wall = seconds_since(start);
  rusage self{};
  rusage children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  std::cout << "segments " << speech.size() << "\nwall_s " << wall << "\nself_peak_kb " << self.ru_maxrss
            << "\nffmpeg_peak_kb " << children.ru_maxrss << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--detect") return detect(argv[2]);
  const int minutes = argc > 1 ? std::stoi(argv[1]) : 60;
  const fs::path media = bench_media(minutes);

  const auto self = qv::platform::executable_path();
  auto run = qv::platform::run_to_end({.program = *self, .args = {"--detect", media.string()}});
  if (!run || !run->status.success()) {
    std::cerr << "detection failed: " << (run ? run->stderr_text : run.error()) << '\n';
    return 1;
  }
  std::cout << run->stdout_text;
  const auto wall_at = run->stdout_text.find("wall_s ");
  const double wall = std::stod(run->stdout_text.substr(wall_at + 7));
  std::cout << "audio_s " << minutes * 60 << "\nspeed_x_real_time " << minutes * 60 / wall << '\n';
  return 0;
}
