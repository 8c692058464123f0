#pragma once
// One run of the offline translator: `translate` in the translator folder, started with the folder
// and the language pair on its command line, the text on standard input (then closed), the
// translation on standard output and a reason on standard error when the exit code is not 0.
// One process per text; it is ended when the caller cancels or when it runs too long.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/registries.h"
#include "core/result.h"

namespace qv {

inline constexpr const char* kTranslationCancelled = "Translation cancelled.";
inline constexpr const char* kOfflinePairRefused = "Offline translation covers Chinese \u2192 English only.";

/// The command line after the program: the folder, "--src", source, "--tgt", target, "--device",
/// "cpu", with the codes as `normalize_offline_lang` writes them.
std::vector<std::string> translator_args(const std::string& folder, const std::string& offline_source,
                                         const std::string& offline_target);

/// Runs `program` once over `text` with the folder and the offline codes. The errors are those
/// of a translator run ("Offline translate failed: {}", "Offline translate stdin: {}",
/// "Offline translate error: {}", "Offline translate returned empty.") and "Translation cancelled.".
Result<std::string> run_translator(const std::filesystem::path& program, const std::filesystem::path& folder,
                                   const std::string& text, const std::string& offline_source,
                                   const std::string& offline_target, const CancelFlag& cancel,
                                   std::chrono::milliseconds time_limit);

/// Translates one text with the installed translator. Equal codes give the text unchanged and a
/// blank text gives the empty text, without a run. Pairs other than Chinese to English are
/// refused: the model translates nothing else.
Result<std::string> translate_offline(const std::string& text, std::string_view source, std::string_view target,
                                      const CancelFlag& cancel = {});

}  // namespace qv
