// Measures what a recogniser run through `run_whisper_cli` costs over starting the same
// whisper-cli command directly, on 60 s of speech with a model of the real tiny dimensions.
//
//   cmake --build build --target bench_recogniser_run
//   build/bench/bench_recogniser_run [whisper-cli path] [rounds] [threads]
//
// One recogniser thread by default: with several, ggml's threads wait for each other at every
// step, and on a shared machine a descheduled thread makes the times swing by a factor of five.
// Needs python3, espeak-ng and ffmpeg. The model is generated once into the build folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "media/model_delete.h"
#include "media/whisper_run.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kScript = "The quick brown fox|jumps over the lazy dog|and runs away";
constexpr const char* kWords =
    "The quick brown fox jumps over the lazy dog. Then it runs away into the forest, where nobody can find it.";

bool run_tool(const std::string& program, std::vector<std::string> args) {
  auto done = qv::platform::run_to_end({.program = program, .args = std::move(args)});
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return false;
  }
  if (!done->status.success()) std::fprintf(stderr, "%s: %s\n", program.c_str(), done->stderr_text.c_str());
  return done->status.success();
}

bool prepare_model(const fs::path& model) {
  if (fs::exists(model)) return true;
  fs::create_directories(model.parent_path());
  const fs::path generator = fs::path(QUORVANE_SOURCE_DIR) / "tests" / "fixtures" / "gen_whisper_test_model.py";
  const fs::path partial = model.string() + ".tmp";
  if (!run_tool("python3", {generator.string(), "--preset", "tiny", "--script", kScript, partial.string()})) return false;
  fs::rename(partial, model);
  return true;
}

bool prepare_speech(const fs::path& wav) {
  const fs::path spoken = wav.parent_path() / "espeak.wav";
  return run_tool("espeak-ng", {"-w", spoken.string(), kWords}) &&
         run_tool("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-stream_loop", "-1", "-i", spoken.string(), "-t",
                             "60", "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", wav.string()});
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path recogniser =
      argc > 1 && argv[1][0] != '\0' ? fs::path(argv[1]) : fs::path(QUORVANE_SOURCE_DIR) / "vendor" / "whisper" / "whisper-cli";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const fs::path work = fs::path(QUORVANE_BINARY_DIR) / "bench-recogniser-run";
  const fs::path model = fs::path(QUORVANE_BINARY_DIR) / "bench-data" / "ggml-tiny-scripted.bin";
  fs::remove_all(work);
  fs::create_directories(work);
  const fs::path wav = work / "speech.wav";
  if (!prepare_model(model) || !prepare_speech(wav)) return 1;

  qv::WhisperRunRequest request;
  request.wav = wav;
  request.output_dir = work;
  request.base = "transcript";
  request.model = model;
  request.cancel = qv::make_cancel_flag();
  request.options.threads = argc > 3 ? static_cast<std::uint32_t>(std::max(1, std::atoi(argv[3]))) : 1;
  const qv::WhisperRunServices services{
      .locate_recogniser = [&]() -> qv::Result<fs::path> { return recogniser; },
      .probe_model = qv::probe_model_file,
  };
  // Exactly the command the run starts, from the same folder.
  const auto args = qv::whisper_cli_args(model, wav, work / request.base, "auto", request.options);
  const auto run_direct = [&] {
    auto done = qv::platform::run_to_end({.program = recogniser, .args = args, .working_dir = recogniser.parent_path()});
    return done && done->status.success() && fs::exists(work / "transcript.srt");
  };

  if (!run_direct()) {  // warms the page cache for both
    std::fprintf(stderr, "whisper-cli failed on its own\n");
    return 1;
  }
  std::vector<double> direct, wrapped;
  const auto time_direct = [&]() -> bool {
    fs::remove(work / "transcript.srt");
    const auto start = Clock::now();
    if (!run_direct()) return false;
    direct.push_back(seconds_since(start));
    return true;
  };
  const auto time_wrapped = [&]() -> bool {
    const auto start = Clock::now();
    auto result = qv::run_whisper_cli(request, services);
    wrapped.push_back(seconds_since(start));
    if (!result) std::fprintf(stderr, "run_whisper_cli: %s\n", result.error().c_str());
    return result.ok();
  };
  for (int round = 0; round < rounds; ++round) {
    // Alternating the order keeps a slow start or a warm cache from favouring one side.
    const bool ok = round % 2 == 0 ? time_direct() && time_wrapped() : time_wrapped() && time_direct();
    if (!ok) return 1;
    std::printf("round %d: direct %.3f s, run_whisper_cli %.3f s\n", round + 1, direct.back(), wrapped.back());
    std::fflush(stdout);
  }
  // On a busy machine the fastest round is the one least disturbed by others.
  const double best_direct = *std::min_element(direct.begin(), direct.end());
  const double best_wrapped = *std::min_element(wrapped.begin(), wrapped.end());
  std::printf("median: direct %.3f s, run_whisper_cli %.3f s, ratio %.3f\n", median(direct), median(wrapped),
              median(wrapped) / median(direct));
  std::printf("fastest: direct %.3f s, run_whisper_cli %.3f s, ratio %.3f\n", best_direct, best_wrapped,
              best_wrapped / best_direct);
  return 0;
}
