#pragma once
// What a recogniser run is asked to do with the user's choices: the language to pass and
// whether to translate into English, the model file behind the front end's model text, the DTW
// alignment preset for a model, and whether a model is big enough to translate.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qv {

namespace fs = std::filesystem;

/// Opens a model file and reads its first bytes; answers nothing or the error for the user.
using ModelProbe = std::function<Status(const fs::path&)>;

struct LanguageChoice {
  std::optional<std::string> language;  // none: the recogniser detects the language
  bool translate = false;               // the recogniser translates the speech into English
};

/// The language for the recogniser from the primary subtitle language and the languages the
/// user said the video speaks ("auto" and "none" are the front end's words for detection and
/// for no language).
LanguageChoice choose_whisper_language(std::string_view primary, const std::vector<std::string>& inputs);

/// A language code safe to put into a file name or a command line: lower-case letters, two or
/// three of them, then optional "-" sub-tags of 2 to 8 lower-case letters or digits.
bool is_valid_language_code(std::string_view code);

/// The model file in `models_dir` behind the front end's model text ("vendor/models/<file>" or any
/// path ending in a catalogue file name), checked with `probe`. Errors say what to do: unknown,
/// still downloading, incomplete, not installed, or the probe's text.
Result<fs::path> resolve_model_path(std::string_view model, const fs::path& models_dir, const ModelProbe& probe);
/// The same in the models folder in use, with the runtime's model probe.
Result<fs::path> resolve_model_path(std::string_view model);

/// The DTW alignment preset for a model file, always one the recogniser knows (tiny, tiny.en,
/// base, base.en, small, small.en, medium, medium.en, large.v1, large.v2, large.v3,
/// large.v3.turbo): quantised models take their base model's preset, turbo models the turbo
/// preset. None for models without a known alignment (distilled or custom models), so the
/// recogniser is never handed a preset it rejects or one that does not fit the model.
std::optional<std::string> dtw_preset_for_model(const fs::path& model);

/// False for the tiny and base models, which translate unreliably.
bool model_fits_translation(const fs::path& model);

}  // namespace qv
