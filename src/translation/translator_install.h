#pragma once
// The offline translator's folder, its readiness, and its install: three model files from the
// model hub and the translator program from a runtime archive, each checked against the pinned
// size and SHA-256 of the endpoints table before it is written.
#include <filesystem>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace qv {

inline constexpr const char* kTranslatorProgram = "translate";
inline constexpr const char* kTranslatorWeights = "model.bin";
/// The archive entry that holds the program: its name ends with this.
inline constexpr const char* kRuntimeEntrySuffix = "ct2-translate";

/// `translate/zh-en` in the application-data folder; not created here.
std::filesystem::path translate_model_dir();
/// The model weights and the program are both there (nothing else is looked at).
bool is_translate_model_ready();
/// The program is there or can be fetched, so an install can succeed.
bool translator_installable();

struct TranslateModelStatus {
  bool installed = false;
  std::string path;
  std::string hint;
};
/// {installed, path, hint}.
void to_json(Json& out, const TranslateModelStatus& status);

TranslateModelStatus get_translate_model_status();
/// Fetches whatever is missing, then answers the status. One install runs at a time.
Result<TranslateModelStatus> download_translate_model();

}  // namespace qv
