// A stand-in for whisper-cli that shows, on demand, the faults the real program shows only by
// accident: crashes with or without a word of log, bytes that are not UTF-8, progress above
// 100 %, megabytes of output, a run that never ends; and, unlike a scripted model, a different
// answer for each spoken language ("-l"). FAKE_WHISPER_MODE picks the behaviour;
// FAKE_WHISPER_CALLS, when set, names a file that gets one line of arguments per start.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void record_call(const std::vector<std::string>& args) {
  const std::string calls = env_text("FAKE_WHISPER_CALLS");
  if (calls.empty()) return;
  std::ofstream out(calls, std::ios::app);
  for (const auto& arg : args) out << arg << ' ';
  out << '\n';
}

std::string value_after(const std::vector<std::string>& args, const std::string& flag) {
  for (std::size_t at = 0; at + 1 < args.size(); ++at) {
    if (args[at] == flag) return args[at + 1];
  }
  return "";
}

bool has_arg(const std::vector<std::string>& args, const std::string& wanted) {
  for (const auto& arg : args) {
    if (arg == wanted) return true;
  }
  return false;
}

int write_srt_and_succeed(const std::vector<std::string>& args) {
  std::ofstream(value_after(args, "-of") + ".srt") << "1\n00:00:00,000 --> 00:00:01,000\n fake words\n\n";
  return 0;
}

void flood(std::ostream& stream, int lines) {
  for (int i = 0; i < lines; ++i) stream << "filler line " << i << " ..............................................\n";
  stream.flush();
}

// Long lines: a few of them fill a pipe, yet stay inside the reader's 80-line log.
void flood_long(std::ostream& stream, int lines) {
  for (int i = 0; i < lines; ++i) stream << std::string(4096, 'x') << '\n';
  stream.flush();
}

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  record_call(args);
  const std::string mode = env_text("FAKE_WHISPER_MODE");

  if (mode == "ok") return write_srt_and_succeed(args);
  if (mode == "silent-exit-3") return 3;
  if (mode == "no-srt") return 0;
  if (mode == "bad-srt") {
    // What "-ml 1" without "-sow" can do: a character split across two cues.
    std::ofstream(value_after(args, "-of") + ".srt") << "1\n00:00:00,000 --> 00:00:01,000\n \xe5\xad\n\n";
    return 0;
  }
  if (mode == "failed-then-segv") {
    std::cerr << "whisper_model_load: failed to allocate buffer" << std::endl;
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
    return 0;
  }
  if (mode == "noisy") {
    std::cerr << "\xff\xfe not text \xc3" << std::endl;
    std::cerr << "whisper_print_progress_callback: progress =  50%" << std::endl;
    pause(700);
    flood(std::cout, 5000);
    flood(std::cerr, 5000);
    std::cerr << "whisper_print_progress_callback: progress = 300%" << std::endl;
    return write_srt_and_succeed(args);
  }
  if (mode == "noisy-fail") {
    std::cerr << "load failed: \xff\xfe" << std::endl;
    flood_long(std::cerr, 70);
    std::cerr << "error: the last words" << std::endl;
    return 1;
  }
  if (mode.starts_with("fail-if:")) {
    const std::string refused = mode.substr(8);
    if (!has_arg(args, refused)) return write_srt_and_succeed(args);
    std::cerr << "error: refused " << refused << std::endl;
    return 1;
  }
  if (mode == "by-language") {
    // FAKE_WHISPER_TEXTS: "zh=你好;ja=;ko=hello" — the cue text for each "-l"; a language that is
    // not named, or named with nothing, gives an SRT without cues; "!" fails the run.
    const std::string wanted = value_after(args, "-l");
    const std::string table = env_text("FAKE_WHISPER_TEXTS");
    std::string text;
    for (std::size_t start = 0; start <= table.size();) {
      const auto end = std::min(table.find(';', start), table.size());
      const std::string entry = table.substr(start, end - start);
      const auto equals = entry.find('=');
      if (equals != std::string::npos && entry.substr(0, equals) == wanted) text = entry.substr(equals + 1);
      start = end + 1;
    }
    if (text == "!") {
      std::cerr << "error: refused language " << wanted << std::endl;
      return 1;
    }
    std::ofstream srt(value_after(args, "-of") + ".srt");
    if (!text.empty()) srt << "1\n00:00:00,000 --> 00:00:01,000\n" << text << "\n\n";
    return 0;
  }
  if (mode == "fail") {
    std::cerr << "error: always fails" << std::endl;
    return 1;
  }
  if (mode == "hang") {
    std::cerr << "whisper_print_progress_callback: progress =  10%" << std::endl;
    pause(60'000);
    return 0;
  }
  std::cerr << "fake whisper-cli: unknown FAKE_WHISPER_MODE '" << mode << "'" << std::endl;
  return 99;
}
