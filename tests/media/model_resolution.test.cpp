/*
 * Checks how a model file and a language choice become recogniser settings: language and translate
 * flag, valid tags, the preset read from a file name, fitness for translation, and the file a
 * catalogue path resolves to. The first four need no files and run on tables or single calls. The
 * path tests share a fixture that makes sparse model files in a sandbox and records each path
 * given to the probe, so they can tell a refusal made before the probe from one the probe made.
 */
#include "media/model_resolution.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace qv {
namespace {

using testing::Sandbox;

// The primary is trimmed and lower-cased first, so " EN " counts as English. With an English
// primary the inputs choose the language: one foreign input names it, English mixed with Japanese
// leaves it unset, and {"auto", "DE", "fr"} drops "auto" and takes the first, "de". A primary
// other than English becomes the language itself without translation, unless it is empty, "none"
// or "auto".
TEST(ChooseWhisperLanguage, FollowsThePrimaryLanguageAndTheSpokenOnes) {
  const struct {
    const char* primary;
    std::vector<std::string> inputs;
    std::optional<std::string> language;
    bool translate;
  } cases[] = {
      {" EN ", {"ja"}, "ja", true},
      {"en", {"ja", "en"}, std::nullopt, true},
      {"en", {"en", "EN"}, "en", false},
      {"en", {}, std::nullopt, true},
      {"en", {"auto", ""}, std::nullopt, true},
      {"en", {"Auto"}, "auto", true},  // only the exact "auto" is left out
      {"en", {"auto", "DE", "fr"}, "de", true},
      {"JA", {"en"}, "ja", false},
      {"None", {"ja"}, std::nullopt, false},
      {"", {"ja"}, std::nullopt, false},
      {"AUTO", {"ja"}, std::nullopt, false},
      {"zh-TW", {}, "zh-tw", false},
  };
  for (const auto& test : cases) {
    const auto choice = choose_whisper_language(test.primary, test.inputs);
    EXPECT_EQ(choice.language, test.language) << "'" << test.primary << "'";
    EXPECT_EQ(choice.translate, test.translate) << "'" << test.primary << "'";
  }
}

TEST(LanguageCode, OnlyPlainTagsAreSafeForFileNamesAndArguments) {
  for (const char* good : {"en", "yue", "zh-tw", "sr-latn", "es-419", "de-1996-abcdefgh"}) {
    EXPECT_TRUE(is_valid_language_code(good)) << good;
  }
  // The bad list sits just past the limits of the good one: one or four letters in the first part,
  // one or nine characters after a hyphen (eight pass above), upper case, an underscore, a
  // trailing hyphen, and characters that would matter in a path or a command line.
  for (const char* bad : {"", "e", "engl", "EN", "zh_tw", "zh-", "zh-t", "zh-abcdefghi", "-l", "en ", "../x", "en;x",
                          "auto-", "\xc3\xa9n"}) {
    EXPECT_FALSE(is_valid_language_code(bad)) << bad;
  }
}

// Presets are spelt with dots where file names have hyphens, and a quantisation suffix is dropped:
// "ggml-large-v3-turbo-q5_0.bin" gives "large.v3.turbo". The "ggml-" prefix must be lower case
// although the rest may not be, which is why "ggml-Large-V2.bin" matches and "GGML-Large-V2.bin"
// does not.
TEST(DtwPresetForModel, NamesOnlyPresetsTheRecogniserAccepts) {
  const struct {
    const char* model;
    std::optional<std::string> preset;
  } cases[] = {
      {"/models/ggml-tiny.bin", "tiny"},
      {"ggml-base.en.bin", "base.en"},
      {"ggml-small.bin", "small"},
      {"ggml-medium.en.bin", "medium.en"},
      {"ggml-Large-V2.bin", "large.v2"},
      {"ggml-large-v1.bin", "large.v1"},
      {"ggml-large-v3.bin", "large.v3"},
      {"ggml-large-v3-q5_0.bin", "large.v3"},
      {"ggml-base.en-q8_0.bin", "base.en"},
      {"ggml-large-v3-turbo.bin", "large.v3.turbo"},
      {"ggml-large-v3-turbo-q5_0.bin", "large.v3.turbo"},
      {"turbo.bin", "large.v3.turbo"},
      {"tiny", "tiny"},
      {"ggml-distil-large-v3.5.bin", std::nullopt},  // two decoder layers: no preset fits
      {"GGML-Large-V2.bin", std::nullopt},
      {"my-model.bin", std::nullopt},
      {"custom-v9.bin", std::nullopt},
      {"ggml-.bin", std::nullopt},
      {"", std::nullopt},
      {"ggml-tiny\xff.bin", std::nullopt},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(dtw_preset_for_model(test.model), test.preset) << test.model;
  }
}

TEST(ModelFitsTranslation, TinyAndBaseModelsDoNot) {
  EXPECT_FALSE(model_fits_translation("/m/ggml-tiny.bin"));
  EXPECT_FALSE(model_fits_translation("ggml-BASE.en.bin"));
  EXPECT_TRUE(model_fits_translation("/m/ggml-small.bin"));
  EXPECT_TRUE(model_fits_translation("ggml-large-v3-turbo-q5_0.bin"));
}

class ResolveModelPath : public ::testing::Test {
 protected:
  // Must stay the first member: `models` is initialised from it.
  Sandbox sandbox;
  fs::path models = sandbox.root() / "models";
  std::vector<fs::path> probed;
  // Succeeds by default, so a failure comes from the resolver itself unless a test puts in a probe
  // of its own.
  ModelProbe probe = [this](const fs::path& path) -> Status {
    probed.push_back(path);
    return {};
  };

  // The file is created empty first because resizing needs an existing file. A second call with
  // the same name replaces the size.
  void make_file(const std::string& name, std::uintmax_t size) {
    sandbox.write_file(models / name, "");
    fs::resize_file(models / name, size);  // sparse: no real disk use
  }
  // A success comes back as text too, so a test expecting an error fails with the resolved path in
  // view.
  std::string error_for(const std::string& model) {
    auto resolved = resolve_model_path(model, models, probe);
    return resolved ? "resolved to " + resolved->string() : resolved.error();
  }
};

TEST_F(ResolveModelPath, FindsTheCatalogueFileAndProbesIt) {
  make_file("ggml-base.en.bin", 120'000'000);
  // A near namesake that must not be picked.
  make_file("ggml-base.bin", 10);
  auto resolved = resolve_model_path("vendor/models/ggml-base.en.bin", models, probe);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(*resolved, models / "ggml-base.en.bin");
  // Checked before the next call, which probes again and would add a second entry.
  EXPECT_EQ(probed, std::vector<fs::path>{models / "ggml-base.en.bin"});
  // A full path elsewhere that ends in the same file name finds the same row.
  EXPECT_EQ(error_for("/somewhere/else/ggml-base.en.bin"), "resolved to " + (models / "ggml-base.en.bin").string());
}

TEST_F(ResolveModelPath, SaysWhatToDoWhenTheModelIsNotReady) {
  make_file("ggml-small.bin", 300'000'000);
  EXPECT_EQ(error_for("vendor/models/ggml-small.bin"),
            "Small looks incomplete (~300 MB of ~466 MB). Delete it and download again.");
  // The size is now sufficient, so the partial file beside it is what makes the answer "still
  // downloading".
  make_file("ggml-small.bin", 500'000'000);
  make_file("ggml-small.bin.part", 5);
  EXPECT_EQ(error_for("vendor/models/ggml-small.bin"),
            "Small is still downloading. Wait for the download to finish or cancel it.");
  EXPECT_EQ(error_for("vendor/models/ggml-medium.bin"), "Medium is not installed. Open Models and download it.");
  EXPECT_EQ(error_for("vendor/models/ggml-small.bin.bak"),
            "Unknown model path: vendor/models/ggml-small.bin.bak. Pick a model from the catalog.");
  // None of the refusals above may reach the probe.
  EXPECT_TRUE(probed.empty());

  // 60 MB passes the size check for this model, so the probe runs and its error must come back
  // word for word.
  make_file("ggml-tiny.bin", 60'000'000);
  probe = [](const fs::path&) -> Status { return fail("Cannot open model file x: denied. hint"); };
  EXPECT_EQ(error_for("vendor/models/ggml-tiny.bin"), "Cannot open model file x: denied. hint");
}

}  // namespace
}  // namespace qv
