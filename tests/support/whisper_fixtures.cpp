/*
 * Prepares what a recogniser run needs: models from a Python generator, WAV files from espeak-ng
 * and ffmpeg, and the request and services that tie them to a recogniser program. The external
 * programs run through one helper that throws on failure, so a test stops at the failed step and
 * not at a file missing later. Generated models stay in the build folder under a hashed name,
 * while links and WAV files go where the caller says.
 */
#include "support/whisper_fixtures.h"

#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/process.h"
#include "support/sandbox.h"

namespace qv::testing {

namespace fs = std::filesystem;

namespace {

// A file that can't be opened reads as empty text. Reading to the end of the stream also suits
// /proc, whose files report a size of 0.
std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void run_or_throw(platform::ProcessOptions options) {
  // Copied first, because the options are moved away before the failure text needs the name.
  const std::string shown = options.program.string();
  auto done = platform::run_to_end(std::move(options));
  if (!done) throw std::runtime_error(done.error());
  if (!done->status.success()) throw std::runtime_error(shown + " failed: " + done->stderr_text);
}

fs::path generator() { return fs::path(QUORVANE_SOURCE_DIR) / "tests" / "fixtures" / "gen_whisper_test_model.py"; }

// The generator is deterministic, so its own text and the arguments name the model.
fs::path cached_model_path(const std::vector<std::string>& args) {
  std::string identity = read_whole(generator());
  // The NUL keeps argument borders apart: "ab", "c" and "a", "bc" would otherwise give the same
  // identity.
  for (const auto& arg : args) identity += '\0' + arg;
  const std::size_t key = std::hash<std::string>{}(identity);
  std::ostringstream name;
  name << "ggml-test-" << std::hex << key << ".bin";
  return fs::path(QUORVANE_BINARY_DIR) / "test-models" / name.str();
}

}  // namespace

fs::path real_recogniser() { return fs::path(QUORVANE_SOURCE_DIR) / "vendor" / "whisper" / "whisper-cli"; }

fs::path fake_recogniser() { return QUORVANE_FAKE_WHISPER_CLI; }

fs::path scripted_model(const std::string& script, const std::string& preset, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"--preset", preset, "--script", script};
  args.insert(args.end(), extra.begin(), extra.end());
  // The name is worked out before the generator's path and the random partial name join `args`;
  // with them in the key, no model would be found again.
  const fs::path cached = cached_model_path(args);
  if (fs::exists(cached)) return cached;
  fs::create_directories(cached.parent_path());
  // Tests run in parallel: each writes its own file and the rename makes one of them the copy.
  const fs::path partial = cached.string() + "." + std::to_string(std::random_device{}()) + ".tmp";
  args.insert(args.begin(), generator().string());
  args.push_back(partial.string());
  run_or_throw({.program = "python3", .args = args});
  // Both names lie in one folder, so the rename is a single step and other tests see either no
  // model or a whole one.
  fs::rename(partial, cached);
  return cached;
}

fs::path model_named(const fs::path& model, const fs::path& folder, const std::string& file_name) {
  fs::create_directories(folder);
  const fs::path link = folder / file_name;
  // Throws when the name is already taken in the folder.
  fs::create_symlink(model, link);
  return link;
}

fs::path make_tone_wav(const fs::path& path, double seconds) {
  fs::create_directories(path.parent_path());
  run_or_throw({.program = "ffmpeg",
                .args = {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                         "sine=frequency=440:duration=" + std::to_string(seconds), "-ar", "16000", "-ac", "1",
                         "-c:a", "pcm_s16le", path.string()}});
  return path;
}

fs::path make_speech_wav(const fs::path& path, const std::string& words, double seconds) {
  fs::create_directories(path.parent_path());
  const fs::path spoken = path.parent_path() / (path.stem().string() + "-espeak.wav");
  run_or_throw({.program = "espeak-ng", .args = {"-w", spoken.string(), words}});
  // The input loops without end, so only -t stops ffmpeg; speech longer than `seconds` is cut
  // there.
  run_or_throw({.program = "ffmpeg",
                .args = {"-nostdin", "-loglevel", "error", "-y", "-stream_loop", "-1", "-i", spoken.string(), "-t",
                         std::to_string(seconds), "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", path.string()}});
  return path;
}

WhisperRunRequest run_request(const fs::path& wav, const fs::path& model, const fs::path& output_dir) {
  WhisperRunRequest made;
  made.wav = wav;
  made.output_dir = output_dir;
  made.base = "transcript";
  made.model = model;
  made.cancel = make_cancel_flag();
  made.options.threads = 2;
  return made;
}

WhisperRunServices services_for(const fs::path& recogniser) {
  // The path is captured by value, so the services can outlive the caller's argument.
  return {.locate_recogniser = [recogniser]() -> Result<fs::path> { return recogniser; },
          .probe_model = [](const fs::path&) { return Status{}; }};
}

void prepare_recogniser_env(Sandbox& sandbox) {
  sandbox.set_env("GGML_NO_BACKTRACE", "1");
  sandbox.set_env("FAKE_WHISPER_MODE", std::nullopt);
  sandbox.set_env("FAKE_WHISPER_CALLS", std::nullopt);
}

bool process_with_argument_runs(const std::string& argument) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    // Entries without a cmdline file read as empty and match nothing, as does a process that has
    // exited but is not yet reaped.
    const std::string command_line = read_whole(entry.path() / "cmdline");
    std::size_t start = 0;
    while (start < command_line.size()) {
      const auto end = command_line.find('\0', start);
      // Compares whole arguments: in "a\0bc\0" the first spans 0 to 1 and the second 2 to 4.
      // Without a closing NUL `end` is npos, which still covers the rest, but npos + 1 would wrap
      // to 0 and start over, hence the break.
      if (command_line.compare(start, end - start, argument) == 0) return true;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return false;
}

}  // namespace qv::testing
