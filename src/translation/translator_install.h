#pragma once
// The offline translator's folder, its readiness, and its install: the model files from the model
// hub (checked against the pinned size and SHA-256 of the endpoints table where it gives them) and
// the translator program, the one built with this copy (scripts/setup) or else one from a runtime
// archive. The install counts only once the installed program has translated a text.
#include <filesystem>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/json.h"
#include "core/result.h"

namespace qv {

inline constexpr const char* kTranslatorProgram = "translate";
inline constexpr const char* kTranslatorWeights = "model.bin";
/// The translator program built with the application, next to its executable.
inline constexpr const char* kBuiltTranslatorName = "quorvane-translate";
/// Names the translator program to install in place of the one next to the executable.
inline constexpr const char* kTranslatorProgramVariable = "QUORVANE_TRANSLATOR_PROGRAM";
/// The archive entry that holds the program: its name ends with this.
inline constexpr const char* kRuntimeEntrySuffix = "ct2-translate";

/// `translate/zh-en` in the application-data folder; not created here.
std::filesystem::path translate_model_dir();
/// The model weights and the program are both there (nothing else is looked at).
bool is_translate_model_ready();
/// The program is there or can be fetched, so an install can succeed.
bool translator_installable();
/// The translator program built with this copy, when there is one: the file
/// QUORVANE_TRANSLATOR_PROGRAM names, else `quorvane-translate` next to the executable.
std::optional<std::filesystem::path> built_translator_program();

struct TranslateModelStatus {
  bool installed = false;
  std::string path;
  std::string hint;
};
/// {installed, path, hint}.
void to_json(Json& out, const TranslateModelStatus& status);

/// The install's progress: {phase "progress", file, bytesReceived, bytesTotal (null when the
/// server did not say), message}, for each file at most every 401 ms.
inline constexpr const char* kTranslatorDownloadEvent = "translate-model-download";

TranslateModelStatus get_translate_model_status();
/// Fetches whatever is missing, then answers the status. One install runs at a time. Each file
/// is streamed into "<name>.part" beside it, capped at its pinned size (or a cap of its kind),
/// resumed from what a cut-off install kept, and ends when nothing arrives for the idle limit.
Result<TranslateModelStatus> download_translate_model(const AppHandle& app);
/// Ends the running install's download; it keeps what it fetched for the next install.
Status cancel_translate_model_download(const AppHandle& app);

}  // namespace qv
