#pragma once
// The editor's per-user preferences, stored under `editor` in settings.json.
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace qv {

struct EditorPreferences {
  std::string primary_lang = "en";
  std::string secondary_lang = "none";
  std::vector<std::string> input_langs{"auto"};
  std::string speed_preset = "balanced";
  std::string diarization_mode = "heuristic";
  std::optional<std::string> speaker_color_a;
  std::optional<std::string> speaker_color_b;
  std::optional<std::string> speaker_color_c;
  std::optional<std::string> speaker_name_a;
  std::optional<std::string> speaker_name_b;
  std::optional<std::string> speaker_name_c;
  bool language_initialized = false;
  bool show_speech_activity = true;

  bool operator==(const EditorPreferences&) const = default;
};

EditorPreferences default_editor_preferences();
/// Reads the stored record: an object (unknown keys skipped, missing keys defaulted) or an array
/// in key order. Null reads as no record.
Result<std::optional<EditorPreferences>> read_editor_preferences(const Json& value);
/// All thirteen keys in their fixed order, null for an absent speaker field.
Json write_editor_preferences(const EditorPreferences& prefs);
void to_json(Json& out, const EditorPreferences& prefs);

/// A partial update: absent fields leave the preferences as they are.
struct EditorPreferencesPatch {
  std::optional<std::string> primary_lang;
  std::optional<std::string> secondary_lang;
  std::optional<std::vector<std::string>> input_langs;
  std::optional<std::string> speed_preset;
  std::optional<std::string> diarization_mode;
  std::optional<std::string> speaker_color_a;
  std::optional<std::string> speaker_color_b;
  std::optional<std::string> speaker_color_c;
  std::optional<std::string> speaker_name_a;
  std::optional<std::string> speaker_name_b;
  std::optional<std::string> speaker_name_c;
  std::optional<bool> show_speech_activity;

  static Result<EditorPreferencesPatch> from_json_arg(const Json& value);
};

void apply_patch(EditorPreferences& prefs, const EditorPreferencesPatch& patch);

/// The two-letter code of the user's interface language, limited to the ten the editor offers.
std::string system_ui_language();
/// The same rule over a locale name such as "pt_BR.UTF-8" (exposed for tests).
std::string ui_language_from_locale(const std::string& locale_name);

EditorPreferences get_editor_preferences();
Result<EditorPreferences> set_editor_preferences(const EditorPreferencesPatch& patch);
std::string get_system_ui_language();

}  // namespace qv
