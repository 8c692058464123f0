#pragma once
// The real offline translator program (built over CTranslate2 when set-up has built the engine)
// and the small translation models tests make for it with tests/fixtures/gen_translator_test_model.py.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::testing {

/// The program the build made, or none when CTranslate2 was not built (tests then skip).
std::optional<std::filesystem::path> real_translator();

/// The sentence every test model answers with.
inline constexpr const char* kModelSentence = "Hello world.";

/// Writes a model folder (model.bin, config.json, shared_vocabulary.json, source.spm, target.spm);
/// `extra` goes to the generator as it is (for instance {"--crash"}).
void make_translator_model(const std::filesystem::path& folder, const std::vector<std::string>& extra = {});

}  // namespace qv::testing
