#pragma once
// The offline translator as tests install it: the stand-in program (tests/fakes/fake_translator.cpp)
// in the sandbox's translator folder, a dictionary of what it translates, and the runs it recorded.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qv::testing {

class Sandbox;

/// The stand-in translator program.
std::filesystem::path fake_translator();

/// Puts the stand-in program (and, when asked, a model.bin) into the translator folder, points
/// its run log into the sandbox and answers the folder.
std::filesystem::path install_fake_translator(Sandbox& sandbox, bool with_weights = true);

/// What the stand-in translates: each source text to its translation.
void set_translations(Sandbox& sandbox, const std::vector<std::pair<std::string, std::string>>& entries);
/// FAKE_TRANSLATOR_MODE for the stand-in ("fail", "blank", "padded", "hang", "close-stdin", "flood"
/// (20 MiB on standard error), "abort" (a line on standard error, then SIGABRT)).
void set_translator_mode(Sandbox& sandbox, const std::string& mode);

/// One line per run so far: the arguments joined by "|", a tab, the input (line feeds as "\n").
std::vector<std::string> translator_runs(const Sandbox& sandbox);

}  // namespace qv::testing
