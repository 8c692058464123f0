/*
 * Checks how editor preferences are read, initialised from the locale, patched and stored.
 * Commands go through DispatchHarness as JSON, and the tests compare the replies with the settings
 * file, which they also overwrite to set up older or partial records. Locale variables are set
 * before the command that reads them. The last test covers the mapping from locale names to
 * interface languages.
 */
#include "shell/editor_prefs.h"

#include <gtest/gtest.h>

#include "shell/settings.h"
#include "support/dispatch_harness.h"
#include "support/sandbox.h"

namespace qv {
namespace {

using testing::DispatchHarness;
using testing::Sandbox;

// Parses the file anew on each call, so comparing it with a reply shows that the reply was really
// stored.
Json stored_editor(Sandbox& sandbox) {
  return parse_json_strict(sandbox.read_file(settings_file_path())).value()["editor"];
}

TEST(EditorPreferences, FirstRunInitialisesLanguagesFromTheLocaleAndStoresThem) {
  Sandbox sandbox;
  // LC_ALL outranks LC_MESSAGES, so it is cleared to let the German locale decide.
  sandbox.set_env("LC_ALL", std::nullopt);
  sandbox.set_env("LC_MESSAGES", "de_DE.UTF-8");
  DispatchHarness harness;
  Json prefs = harness.ok("get_editor_preferences");
  // Compared as text, which pins the order of the keys as well as each default.
  EXPECT_EQ(to_compact_json(prefs),
            R"({"primaryLang":"de","secondaryLang":"none","inputLangs":["auto"],"speedPreset":"balanced",)"
            R"("diarizationMode":"heuristic","speakerColorA":null,"speakerColorB":null,"speakerColorC":null,)"
            R"("speakerNameA":null,"speakerNameB":null,"speakerNameC":null,"languageInitialized":true,)"
            R"("showSpeechActivity":true})");
  EXPECT_EQ(stored_editor(sandbox), prefs);
}

TEST(EditorPreferences, StoredRecordsFillMissingKeysAndInitialiseOnlyOnce) {
  Sandbox sandbox;
  sandbox.set_env("LC_ALL", "fr_FR.UTF-8");
  DispatchHarness harness;

  sandbox.write_file(settings_file_path(),
                     R"({"editor": {"languageInitialized": true, "primaryLang": "de", "extra": [1]}})");
  Json initialised = harness.ok("get_editor_preferences");
  // The flag is set in the file, so the French locale does not replace "de"; keys the record lacks
  // get defaults.
  EXPECT_EQ(initialised["primaryLang"], "de");
  EXPECT_EQ(initialised["speedPreset"], "balanced");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(settings_file_path()).concat(".corrupt")));
  // The unknown key would be lost if reading rewrote the file.
  EXPECT_NE(sandbox.read_file(settings_file_path()).find("extra"), std::string::npos) << "nothing was stored";

  sandbox.write_file(settings_file_path(), R"({"editor": {"primaryLang": "de", "speedPreset": "fast"}})");
  Json fresh = harness.ok("get_editor_preferences");
  // With no flag in the record the locale wins over the stored "de", while the stored speed preset
  // is kept.
  EXPECT_EQ(fresh["primaryLang"], "fr");
  EXPECT_EQ(fresh["speedPreset"], "fast");

  // The array form is read too.
  sandbox.write_file(settings_file_path(), R"({"editor": ["ja", "en", [], "fast"]})");
  // Values go by position in the order of the keys: primary language, secondary language, input
  // languages, speed preset.
  EXPECT_EQ(load_editor_preferences().primary_lang, "ja");
  EXPECT_TRUE(load_editor_preferences().input_langs.empty());
}

TEST(EditorPreferences, PatchesChangeOnlyWhatTheyCarry) {
  Sandbox sandbox;
  DispatchHarness harness;
  Json first = harness.ok("set_editor_preferences",
                          {{"patch", {{"primaryLang", "fr"}, {"speakerNameA", "Ann"}, {"languageInitialized", false}}}});
  EXPECT_EQ(first["primaryLang"], "fr");
  EXPECT_EQ(first["inputLangs"], Json({"auto"}));
  // The patch asked for false, but this flag cannot be changed through a patch.
  EXPECT_EQ(first["languageInitialized"], true);

  Json second = harness.ok("set_editor_preferences",
                           {{"patch", {{"speakerNameA", nullptr}, {"inputLangs", Json::array()}, {"speakerNameB", ""}}}});
  EXPECT_EQ(second["speakerNameA"], "Ann") << "null leaves a field as it is";
  EXPECT_EQ(second["speakerNameB"], "");
  // Only null means "leave alone"; an empty list or an empty string is a value and gets stored.
  EXPECT_EQ(second["inputLangs"], Json::array());
  EXPECT_EQ(stored_editor(sandbox), second);

  // A patch array has twelve places, one fewer than the record has keys, because
  // languageInitialized has none. The last place is therefore showSpeechActivity.
  Json by_array = harness.ok("set_editor_preferences",
                             {{"patch", {"nl", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, false}}});
  EXPECT_EQ(by_array["primaryLang"], "nl");
  EXPECT_EQ(by_array["showSpeechActivity"], false);
}

TEST(EditorPreferences, UnreadablePatchesAreArgumentErrorsAndChangeNothing) {
  Sandbox sandbox;
  DispatchHarness harness;
  // Makes the settings file exist with its initial values, so the comparison at the end has
  // something to hold against.
  harness.ok("get_editor_preferences");
  const std::string before = sandbox.read_file(settings_file_path());
  const std::string prefix = "invalid args `patch` for command `set_editor_preferences`: ";
  EXPECT_EQ(harness.error("set_editor_preferences"),
            prefix + "command set_editor_preferences missing required key patch");
  EXPECT_EQ(harness.error("set_editor_preferences", {{"patch", nullptr}}),
            prefix + "invalid type: null, expected struct EditorPreferencesPatch");
  EXPECT_EQ(harness.error("set_editor_preferences", {{"patch", {{"primaryLang", 3}}}}),
            prefix + "invalid type: integer `3`, expected a string");
  // A short array is refused, not filled up with nulls.
  EXPECT_EQ(harness.error("set_editor_preferences", {{"patch", {"en"}}}),
            prefix + "invalid length 1, expected struct EditorPreferencesPatch with 12 elements");
  EXPECT_EQ(sandbox.read_file(settings_file_path()), before);
}

TEST(EditorPreferences, UiLanguageFromLocaleNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"en-US", "en"}, {"EN-gb", "en"}, {"pt-BR", "pt"}, {"zh-Hans-CN", "zh"}, {"nl", "nl"},
      {"sv-SE", "en"}, {"fil-PH", "en"}, {"x", "en"},
  };
  // Only the part before the first hyphen counts, in either case; languages outside the supported
  // set, such as "sv", fall back to "en".
  for (const auto& [locale, code] : cases) EXPECT_EQ(ui_language_from_locale(locale), code) << locale;

  Sandbox sandbox;
  sandbox.set_env("LC_ALL", "C");
  sandbox.set_env("LC_MESSAGES", "");
  // "C" and the empty value name no language, so LANG decides; territory, encoding and modifier
  // are dropped, leaving "pl".
  sandbox.set_env("LANG", "pl_PL.UTF-8@euro");
  DispatchHarness harness;
  EXPECT_EQ(harness.ok("get_system_ui_language"), "pl");
  sandbox.set_env("LANG", "POSIX");
  EXPECT_EQ(harness.ok("get_system_ui_language"), "en");
}

}  // namespace
}  // namespace qv
