// A stand-in for the offline translator program, which this system does not ship: it speaks the
// same contract (the model folder, "--src", "--tgt" and "--device" on the command line, the text on
// standard input, the translation on standard output, a reason on standard error with exit code 1).
//
// FAKE_TRANSLATOR_MODE picks the behaviour (default "dictionary"); FAKE_TRANSLATOR_DICT names a
// file of "source<TAB>translation" lines; FAKE_TRANSLATOR_CALLS, when set, names a file that gets
// one line per run: the arguments joined by "|", a tab, and the input with line feeds as "\n".
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string escaped_line_feeds(const std::string& text) {
  std::string escaped;
  for (char c : text) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  return escaped;
}

void record_call(const std::vector<std::string>& args, const std::string& input) {
  const std::string calls = env_text("FAKE_TRANSLATOR_CALLS");
  if (calls.empty()) return;
  std::string line;
  for (const auto& arg : args) line += (line.empty() ? "" : "|") + arg;
  line += '\t' + escaped_line_feeds(input);
  std::ofstream(calls, std::ios::app) << line << '\n';
}

std::string unescaped_line_feeds(const std::string& text) {
  std::string plain;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text.compare(at, 2, "\\n") == 0) {
      plain += '\n';
      ++at;
    } else {
      plain += text[at];
    }
  }
  return plain;
}

// Line feeds are written "\n" in the dictionary, which has one entry per line.
int translate_by_dictionary(const std::string& input) {
  std::ifstream dictionary(env_text("FAKE_TRANSLATOR_DICT"));
  std::string line;
  while (std::getline(dictionary, line)) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos && line.substr(0, tab) == escaped_line_feeds(input)) {
      std::cout << unescaped_line_feeds(line.substr(tab + 1)) << '\n';
      return 0;
    }
  }
  std::cerr << "no translation for: " << input << '\n';
  return 1;
}

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string mode = env_text("FAKE_TRANSLATOR_MODE");
  if (mode == "close-stdin") {
    // Gone before the text is written: the writer sees a closed pipe.
    record_call(args, "");
    ::close(0);
    pause(300);
    return 0;
  }
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  record_call(args, input);

  if (mode.empty() || mode == "dictionary") return translate_by_dictionary(input);
  if (mode == "fail") {
    std::cerr << "model failed to load\n";
    return 1;
  }
  if (mode == "blank") {
    std::cout << "\n\n";
    return 0;
  }
  if (mode == "padded") {
    std::cout << "  hello there \n";
    return 0;
  }
  if (mode == "flood") {
    // A first line, twenty megabytes on one line, then why it failed.
    std::cerr << "loading the model\n" << std::string(20 * 1024 * 1024, 'A') << "\ncannot load model.bin: bad magic\n";
    return 1;
  }
  if (mode == "abort") {
    // What glibc prints before it ends a program whose heap is corrupt.
    std::cerr << "munmap_chunk(): invalid pointer\n" << std::flush;
    std::abort();
  }
  if (mode == "hang") {
    pause(60'000);
    return 0;
  }
  std::cerr << "fake translator: unknown FAKE_TRANSLATOR_MODE '" << mode << "'\n";
  return 99;
}
