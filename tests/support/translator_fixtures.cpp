/*
 * Installs a fake translator program where translate_model_dir points and steers it through
 * environment variables. Its dictionary and list of runs are files in the sandbox root, and the
 * variables are set through the Sandbox, which restores them at the end.
 */
#include "support/translator_fixtures.h"

#include <fstream>

#include "support/sandbox.h"
#include "translation/translator_install.h"

namespace qv::testing {

namespace fs = std::filesystem;

namespace {

fs::path runs_file(const Sandbox& sandbox) { return sandbox.root() / "translator-runs.txt"; }

}  // namespace

fs::path fake_translator() { return QUORVANE_FAKE_TRANSLATOR; }

fs::path install_fake_translator(Sandbox& sandbox, bool with_weights) {
  const fs::path folder = translate_model_dir();
  fs::create_directories(folder);
  fs::copy_file(fake_translator(), folder / kTranslatorProgram, fs::copy_options::overwrite_existing);
  if (with_weights) sandbox.write_file(folder / kTranslatorWeights, "weights");
  sandbox.set_env("FAKE_TRANSLATOR_CALLS", runs_file(sandbox).string());
  return folder;
}

// Writes the whole dictionary anew, so entries of an earlier call are gone, and switches the mode
// to dictionary; a different mode must be set afterwards.
void set_translations(Sandbox& sandbox, const std::vector<std::pair<std::string, std::string>>& entries) {
  const fs::path dictionary = sandbox.root() / "translator-dictionary.txt";
  std::string text;
  const auto escaped = [](const std::string& line) {
    std::string out;
    // Each entry takes one line, so a newline inside a text becomes a backslash and an n. Tabs and
    // backslashes pass unchanged.
    for (char c : line) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
  };
  for (const auto& [source, translation] : entries) text += escaped(source) + "\t" + escaped(translation) + "\n";
  sandbox.write_file(dictionary, text);
  sandbox.set_env("FAKE_TRANSLATOR_DICT", dictionary.string());
  sandbox.set_env("FAKE_TRANSLATOR_MODE", "dictionary");
}

void set_translator_mode(Sandbox& sandbox, const std::string& mode) { sandbox.set_env("FAKE_TRANSLATOR_MODE", mode); }

std::vector<std::string> translator_runs(const Sandbox& sandbox) {
  std::vector<std::string> runs;
  // Without a file the stream fails to open and the list stays empty.
  std::ifstream in(runs_file(sandbox));
  for (std::string line; std::getline(in, line);) runs.push_back(line);
  return runs;
}

}  // namespace qv::testing
