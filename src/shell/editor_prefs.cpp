/*
 * Converts the editor preferences between their struct and JSON, merges partial updates into them,
 * and picks starting languages for a user who has none yet. Reading is driven by two key tables: a
 * record or a patch may come as an object, looked up by key, or as an array, matched by table
 * position, and the first bad value ends the read with its error. Getting and setting both begin
 * by loading the stored preferences through one shared helper, which fills in and saves the
 * languages while `language_initialized` is false. Setting then applies the patch on top and saves
 * the whole record.
 */
#include "shell/editor_prefs.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "platform/locale.h"
#include "shell/settings.h"

namespace qv {

namespace {

// A locale language outside this list becomes "en". The size is written out, so it has to match
// the list: a larger number would leave null pointers at the end, which the comparison with a
// std::string must not meet.
constexpr std::array<const char*, 10> kUiLanguages = {"en", "nl", "de", "fr", "es", "it", "pt", "pl", "ja", "zh"};



// One field of the stored record: how to read it into the record.
using FieldReader = Status (*)(EditorPreferences&, const Json&);

// The member is a template argument, so each instantiation is a plain function with the
// FieldReader signature and can sit in kStoredFields. A conversion error leaves the member
// untouched.
template <std::string EditorPreferences::*Field>
Status read_required_text(EditorPreferences& prefs, const Json& value) {
  auto text = json_text(value);
  if (!text) return Error{text.error()};
  prefs.*Field = std::move(*text);
  return {};
}

// Uses the optional-text helper where other texts use json_text, since null is what
// write_editor_preferences stores for an absent speaker field.
template <std::optional<std::string> EditorPreferences::*Field>
Status read_speaker(EditorPreferences& prefs, const Json& value) {
  auto text = json_optional_text(&value);
  if (!text) return Error{text.error()};
  prefs.*Field = std::move(*text);
  return {};
}

template <bool EditorPreferences::*Field>
Status read_flag(EditorPreferences& prefs, const Json& value) {
  auto flag = json_bool(value);
  if (!flag) return Error{flag.error()};
  prefs.*Field = *flag;
  return {};
}

Status read_input_langs(EditorPreferences& prefs, const Json& value) {
  auto list = json_text_list(value);
  if (!list) return Error{list.error()};
  // Replaces the whole list, so the default "auto" does not linger beside the stored entries.
  prefs.input_langs = std::move(*list);
  return {};
}

// The position of a row in kStoredFields matters as much as its key: array records are matched by
// index, so moving a row changes what such a record means.
struct StoredField {
  const char* key;
  FieldReader read;
};

// The stored keys in their fixed order; the writer and the array form follow it too.
const std::array<StoredField, 13> kStoredFields = {{
    {"primaryLang", read_required_text<&EditorPreferences::primary_lang>},
    {"secondaryLang", read_required_text<&EditorPreferences::secondary_lang>},
    {"inputLangs", read_input_langs},
    {"speedPreset", read_required_text<&EditorPreferences::speed_preset>},
    {"diarizationMode", read_required_text<&EditorPreferences::diarization_mode>},
    {"speakerColorA", read_speaker<&EditorPreferences::speaker_color_a>},
    {"speakerColorB", read_speaker<&EditorPreferences::speaker_color_b>},
    {"speakerColorC", read_speaker<&EditorPreferences::speaker_color_c>},
    {"speakerNameA", read_speaker<&EditorPreferences::speaker_name_a>},
    {"speakerNameB", read_speaker<&EditorPreferences::speaker_name_b>},
    {"speakerNameC", read_speaker<&EditorPreferences::speaker_name_c>},
    {"languageInitialized", read_flag<&EditorPreferences::language_initialized>},
    {"showSpeechActivity", read_flag<&EditorPreferences::show_speech_activity>},
}};

// The patch's keys in order (the stored keys without languageInitialized).
const std::array<const char*, 12> kPatchKeys = {
    "primaryLang",   "secondaryLang", "inputLangs",   "speedPreset",  "diarizationMode", "speakerColorA",
    "speakerColorB", "speakerColorC", "speakerNameA", "speakerNameB", "speakerNameC",    "showSpeechActivity"};

// `index` is a position in kPatchKeys, and `text_fields` has to keep the same order: index 5 is
// "speakerColorA" and writes speaker_color_a. Positions 2 and 11 are null pointers because those
// fields are not text and have their own branches. A key inserted into kPatchKeys shifts the later
// positions, so this table and both numbers must move with it.
Status read_patch_field(EditorPreferencesPatch& patch, std::size_t index, const Json& value) {
  // Null counts as "not given" for every key, so a patch can give a speaker field new text but
  // cannot make it absent again.
  if (value.is_null()) return {};
  std::optional<std::string>* text_fields[] = {
      &patch.primary_lang,    &patch.secondary_lang,  nullptr,
      &patch.speed_preset,    &patch.diarization_mode, &patch.speaker_color_a,
      &patch.speaker_color_b, &patch.speaker_color_c, &patch.speaker_name_a,
      &patch.speaker_name_b,  &patch.speaker_name_c,   nullptr};
  if (index == 2) {
    auto list = json_text_list(value);
    if (!list) return Error{list.error()};
    patch.input_langs = std::move(*list);
  } else if (index == 11) {
    auto flag = json_bool(value);
    if (!flag) return Error{flag.error()};
    patch.show_speech_activity = *flag;
  } else {
    auto text = json_text(value);
    if (!text) return Error{text.error()};
    *text_fields[index] = std::move(*text);
  }
  return {};
}

}  // namespace

EditorPreferences default_editor_preferences() { return EditorPreferences{}; }

// There are three outcomes: an error, an empty optional for null, or a full record. The readers
// write over a default record, which is why fields left out keep their defaults; after a failure
// the half-filled record is dropped.
Result<std::optional<EditorPreferences>> read_editor_preferences(const Json& value) {
  if (value.is_null()) return std::optional<EditorPreferences>{};
  EditorPreferences prefs = default_editor_preferences();
  if (value.is_object()) {
    for (const auto& field : kStoredFields) {
      if (const Json* item = json_find(value, field.key)) {
        if (auto read = field.read(prefs, *item); !read) return Error{read.error()};
      }
    }
    return std::optional<EditorPreferences>(std::move(prefs));
  }
  if (value.is_array()) {
    // A shorter array is accepted: 5 elements set the fields up to diarization_mode and leave the
    // other 8 at their defaults, while 14 elements are refused.
    if (value.size() > kStoredFields.size()) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct EditorPreferences with 13 elements");
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto read = kStoredFields[i].read(prefs, value[i]); !read) return Error{read.error()};
    }
    return std::optional<EditorPreferences>(std::move(prefs));
  }
  return fail(type_mismatch(value, "struct EditorPreferences"));
}

// The spelling of the keys must match kStoredFields, because a key that table does not hold is
// skipped without an error on the next read.
Json write_editor_preferences(const EditorPreferences& prefs) {
  Json out = Json::object();
  out["primaryLang"] = prefs.primary_lang;
  out["secondaryLang"] = prefs.secondary_lang;
  out["inputLangs"] = prefs.input_langs;
  out["speedPreset"] = prefs.speed_preset;
  out["diarizationMode"] = prefs.diarization_mode;
  out["speakerColorA"] = json_or_null(prefs.speaker_color_a);
  out["speakerColorB"] = json_or_null(prefs.speaker_color_b);
  out["speakerColorC"] = json_or_null(prefs.speaker_color_c);
  out["speakerNameA"] = json_or_null(prefs.speaker_name_a);
  out["speakerNameB"] = json_or_null(prefs.speaker_name_b);
  out["speakerNameC"] = json_or_null(prefs.speaker_name_c);
  out["languageInitialized"] = prefs.language_initialized;
  out["showSpeechActivity"] = prefs.show_speech_activity;
  return out;
}

// The JSON library finds this function through the argument's namespace, so its name and its place
// in qv must stay.
void to_json(Json& out, const EditorPreferences& prefs) { out = write_editor_preferences(prefs); }

Result<EditorPreferencesPatch> EditorPreferencesPatch::from_json_arg(const Json& value) {
  EditorPreferencesPatch patch;
  if (value.is_object()) {
    for (std::size_t i = 0; i < kPatchKeys.size(); ++i) {
      if (const Json* item = json_find(value, kPatchKeys[i])) {
        if (auto read = read_patch_field(patch, i, *item); !read) return Error{read.error()};
      }
    }
    return patch;
  }
  if (value.is_array()) {
    // The length must be exactly 12, where a stored record may be shorter. Null holds the place of
    // a field that is to stay: "nl" at index 1 and null elsewhere changes only secondary_lang.
    if (value.size() != kPatchKeys.size()) {
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected struct EditorPreferencesPatch with 12 elements");
    }
    for (std::size_t i = 0; i < kPatchKeys.size(); ++i) {
      if (auto read = read_patch_field(patch, i, value[i]); !read) return Error{read.error()};
    }
    return patch;
  }
  return fail(type_mismatch(value, "struct EditorPreferencesPatch"));
}

void apply_patch(EditorPreferences& prefs, const EditorPreferencesPatch& patch) {
  auto set = [](auto& field, const auto& update) {
    if (update) field = *update;
  };
  set(prefs.primary_lang, patch.primary_lang);
  set(prefs.secondary_lang, patch.secondary_lang);
  set(prefs.input_langs, patch.input_langs);
  set(prefs.speed_preset, patch.speed_preset);
  set(prefs.diarization_mode, patch.diarization_mode);
  // Both sides are optionals here, so the test is what keeps an absent update from clearing a
  // stored value.
  if (patch.speaker_color_a) prefs.speaker_color_a = patch.speaker_color_a;
  if (patch.speaker_color_b) prefs.speaker_color_b = patch.speaker_color_b;
  if (patch.speaker_color_c) prefs.speaker_color_c = patch.speaker_color_c;
  if (patch.speaker_name_a) prefs.speaker_name_a = patch.speaker_name_a;
  if (patch.speaker_name_b) prefs.speaker_name_b = patch.speaker_name_b;
  if (patch.speaker_name_c) prefs.speaker_name_c = patch.speaker_name_c;
  set(prefs.show_speech_activity, patch.show_speech_activity);
}

std::string ui_language_from_locale(const std::string& locale_name) {
  const std::string language = ascii_lower(locale_name.substr(0, locale_name.find('-')));
  if (language.size() == 2 && std::find(kUiLanguages.begin(), kUiLanguages.end(), language) != kUiLanguages.end()) {
    return language;
  }
  return "en";
}

std::string system_ui_language() {
  auto locale = platform::user_locale_name();
  return locale ? ui_language_from_locale(*locale) : "en";
}

namespace {
// While the flag is false, the three language fields are overwritten even if the loaded record had
// values for them; the other fields keep what was loaded. The flag is set before the save so that
// the stored record stops later calls from doing this again.
EditorPreferences preferences_with_languages_initialised() {
  EditorPreferences prefs = load_editor_preferences();
  if (!prefs.language_initialized) {
    prefs.primary_lang = system_ui_language();
    prefs.secondary_lang = "none";
    prefs.input_langs = {"auto"};
    prefs.language_initialized = true;
    (void)save_editor_preferences(prefs);  // a failed save only means the next call tries again
  }
  return prefs;
}
}  // namespace

EditorPreferences get_editor_preferences() { return preferences_with_languages_initialised(); }

// Initialisation runs before the patch, so a first call that patches only secondary_lang still
// gets its primary language from the system, and languages in the patch win over the initial ones.
// Such a first call saves twice.
Result<EditorPreferences> set_editor_preferences(const EditorPreferencesPatch& patch) {
  EditorPreferences prefs = preferences_with_languages_initialised();
  apply_patch(prefs, patch);
  prefs.language_initialized = true;
  // Unlike the save during initialisation, a failure here reaches the caller, who would otherwise
  // take the change as stored.
  if (auto saved = save_editor_preferences(prefs); !saved) return Error{saved.error()};
  return prefs;
}

std::string get_system_ui_language() { return system_ui_language(); }

}  // namespace qv
