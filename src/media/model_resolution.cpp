/*
 * Turns the user's language and model choices into arguments a recogniser run can use. The
 * language functions work on text alone, while path resolution picks a catalogue row from the
 * model text and then checks that row's file on disk. The alignment preset and the translation
 * check read only the model's file name, so the file need not exist for them. No state is kept
 * between calls.
 */
#include "media/model_resolution.h"

#include <array>
#include <system_error>

#include "core/text.h"
#include "media/model_catalog.h"
#include "media/model_delete.h"
#include "platform/process.h"
#include "shell/app_paths.h"

namespace qv {

namespace {

bool is_lower_alpha(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A name that is not valid UTF-8 becomes empty text, which matches no model word, so
// model_fits_translation then answers true.
std::string file_name_text(const fs::path& model) {
  const std::string name = model.filename().string();
  return is_valid_utf8(name) ? name : std::string();
}

// "large-v3-q5_0" -> "large-v3": quantised files share their base model's alignment heads.
std::string without_quantisation(std::string name) {
  const auto marker = name.rfind("-q");
  // A digit must follow "-q", so a name that merely has a word starting with q after a hyphen is
  // left whole.
  if (marker == std::string::npos || marker + 2 >= name.size() || !is_digit(name[marker + 2])) return name;
  // The marker must also run to the end of the name: "large-v3-q5_0-custom" comes back unchanged
  // because of its last hyphen. Upper-case letters stop the match too, so callers lower-case
  // first.
  for (std::size_t at = marker + 2; at < name.size(); ++at) {
    if (!is_lower_alpha(name[at]) && !is_digit(name[at]) && name[at] != '_') return name;
  }
  name.erase(marker);
  return name;
}

std::string dotted_versions(std::string name) {
  // Swapping one character for another keeps the length, so the search can go on just past the
  // "-v" it found. "large-v3-turbo" becomes "large.v3-turbo".
  for (auto at = name.find("-v"); at != std::string::npos; at = name.find("-v", at + 2)) name[at] = '.';
  return name;
}

}  // namespace

// For a primary of "en", inputs {"de", "fr"} give "de" with translation, {"en", "de"} give
// detection with translation, and {"en"} alone gives plain "en". For any other primary the inputs
// are not looked at.
LanguageChoice choose_whisper_language(std::string_view primary, const std::vector<std::string>& inputs) {
  const std::string_view trimmed = trim_ascii(primary);
  if (trimmed.empty() || equals_ignoring_ascii_case(trimmed, "none")) return {};

  if (equals_ignoring_ascii_case(trimmed, "en")) {
    std::vector<std::string> spoken;
    for (const auto& input : inputs) {
      if (!input.empty() && input != "auto") spoken.push_back(ascii_lower(input));
    }
    bool english_spoken = false;
    std::optional<std::string> first_other;
    for (const auto& code : spoken) {
      if (code == "en") {
        english_spoken = true;
      } else if (!first_other) {
        first_other = code;
      }
    }
    if (!first_other && english_spoken) return {"en", false};
    // With English among other languages, no single language fits the whole video.
    if (first_other && !english_spoken) return {first_other, true};
    // Also reached when the inputs name no language at all, being empty or just "auto".
    return {std::nullopt, true};
  }

  if (equals_ignoring_ascii_case(trimmed, "auto")) return {};
  return {ascii_lower(trimmed), false};
}

bool is_valid_language_code(std::string_view code) {
  std::size_t at = 0;
  while (at < code.size() && is_lower_alpha(code[at])) ++at;
  if (at < 2 || at > 3) return false;
  while (at < code.size()) {
    if (code[at] != '-') return false;
    // Steps over the hyphen before measuring, so "en-" or "en--us" yields a sub-tag of length 0
    // and is refused.
    const std::size_t subtag_start = ++at;
    while (at < code.size() && (is_lower_alpha(code[at]) || is_digit(code[at]))) ++at;
    const std::size_t length = at - subtag_start;
    if (length < 2 || length > 8) return false;
  }
  return true;
}

// The model text only selects a row; the path is built from models_dir and the row's file name, so
// folders named in the text are ignored.
Result<fs::path> resolve_model_path(std::string_view model, const fs::path& models_dir, const ModelProbe& probe) {
  const WhisperModelSpec* row = nullptr;
  for (const auto& spec : model_catalog()) {
    if (model.ends_with(spec.file)) {
      row = &spec;
      break;
    }
  }
  if (row == nullptr) return fail("Unknown model path: " + std::string(model) + ". Pick a model from the catalog.");

  const fs::path model_file = models_dir / row->file;
  const fs::path partial_file = models_dir / (std::string(row->file) + ".part");
  std::error_code error;
  // Checked before the finished file, so a running download is not reported as missing. A partial
  // file blocks the model even if the finished file is there too.
  if (fs::is_regular_file(partial_file, error)) {
    return fail(std::string(row->label) + " is still downloading. Wait for the download to finish or cancel it.");
  }
  if (!fs::is_regular_file(model_file, error)) {
    return fail(std::string(row->label) + " is not installed. Open Models and download it.");
  }
  const std::uintmax_t size = fs::file_size(model_file, error);
  // The error is tested first because file_size returns the largest possible value on failure,
  // which would pass the minimum.
  if (error || size < row->min_bytes) {
    const std::uintmax_t size_mb = error ? 0 : size / 1'000'000;
    return fail(std::string(row->label) + " looks incomplete (~" + std::to_string(size_mb) + " MB of ~" +
                std::to_string(row->approx_mb) + " MB). Delete it and download again.");
  }
  // The probe has to open the file, so it runs after the checks that need only file metadata.
  if (auto probed = probe(model_file); !probed) return fail(probed.error());
  return model_file;
}

Result<fs::path> resolve_model_path(std::string_view model) {
  return resolve_model_path(model, resolve_models_dir(), probe_model_file);
}

// Traced for "ggml-large-v3-turbo-q5_0.bin": the stem loses "ggml-", then "-q5_0", the version
// hyphen becomes a dot, and "large.v3-turbo" maps to "large.v3.turbo".
std::optional<std::string> dtw_preset_for_model(const fs::path& model) {
  std::string stem = model.filename().stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) return std::nullopt;
  if (stem.size() >= 5 && stem.starts_with("ggml-")) stem.erase(0, 5);
  if (stem.empty()) return std::nullopt;

  const std::string name = dotted_versions(without_quantisation(ascii_lower(stem)));
  static constexpr std::array<std::string_view, 11> kOwnPresets = {
      "tiny", "tiny.en", "base", "base.en", "small", "small.en", "medium", "medium.en", "large.v1", "large.v2",
      "large.v3"};
  // Whole names are compared, so "distil-large.v3" does not pick up the preset of "large.v3".
  for (auto preset : kOwnPresets) {
    if (name == preset) return std::string(preset);
  }
  // Turbo has four decoder layers: large.v3's heads would not fit it.
  if (name == "turbo" || name == "large.v3-turbo" || name == "large.v3.turbo") return "large.v3.turbo";
  return std::nullopt;
}

bool model_fits_translation(const fs::path& model) {
  const std::string name = ascii_lower(file_name_text(model));
  return name.find("tiny") == std::string::npos && name.find("base") == std::string::npos;
}

}  // namespace qv
