/*
 * Gives tests the path of the translator program fixed at build time, if there is one, and makes
 * translation models by running a Python generator script to its end.
 */
#include "support/real_translator.h"

#include <stdexcept>

#include "platform/process.h"

namespace qv::testing {

namespace fs = std::filesystem;

std::optional<fs::path> real_translator() {
#ifdef QUORVANE_REAL_TRANSLATOR
  return fs::path(QUORVANE_REAL_TRANSLATOR);
#else
  return std::nullopt;
#endif
}

void make_translator_model(const fs::path& folder, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {
      (fs::path(QUORVANE_SOURCE_DIR) / "tests" / "fixtures" / "gen_translator_test_model.py").string(), "--out",
      folder.string(), "--sentence", kModelSentence};
  args.insert(args.end(), extra.begin(), extra.end());
  auto run = platform::run_to_end({.program = "python3", .args = args});
  if (!run) throw std::runtime_error("python3: " + run.error());
  // A run that started can still fail; its stderr text goes into the exception, so the test shows
  // the generator's own message.
  if (!run->status.success()) {
    throw std::runtime_error("the translator model generator failed (" + run->status.describe() + "): " +
                             run->stderr_text);
  }
}

}  // namespace qv::testing
