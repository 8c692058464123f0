#include "shell/settings.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/env.h"
#include "shell/app_paths.h"
#include "support/dispatch_harness.h"
#include "support/sandbox.h"

namespace qv {
namespace {

using testing::DispatchHarness;
using testing::Sandbox;

TEST(Settings, UnknownKeysAreDroppedAndMissingOnesWrittenAsNull) {
  Sandbox sandbox;
  sandbox.write_file(settings_file_path(), R"({"modelsDirectory": "/m", "theme": "dark"})");
  AppSettings settings = load_settings();
  EXPECT_EQ(settings.models_directory, "/m");
  EXPECT_FALSE(settings.ffmpeg_path);

  ASSERT_TRUE(store_ffmpeg_path("  /usr/bin/ffmpeg  ").ok());
  EXPECT_EQ(sandbox.read_file(settings_file_path()),
            "{\n  \"modelsDirectory\": \"/m\",\n  \"ffmpegPath\": \"/usr/bin/ffmpeg\",\n  \"editor\": null\n}");
  ASSERT_TRUE(store_ffmpeg_path("   ").ok());
  EXPECT_FALSE(read_ffmpeg_path_setting());
}

TEST(Settings, AnyFlawReadsAsAllFieldsAbsent) {
  const char* flawed[] = {
      R"({"modelsDirectory": "/m", "ffmpegPath": 5})",
      R"({"modelsDirectory": "/m", "modelsDirectory": "/n"})",
      R"({"modelsDirectory": "/m"} trailing)",
      "{\"modelsDirectory\": \"\xff\"}",
      R"(["/m"])",
      R"({"modelsDirectory": "/m", "editor": {"primaryLang": null}})",
      R"({"modelsDirectory": "/m", "editor": 3})",
  };
  for (const char* text : flawed) {
    auto parsed = parse_settings(text);
    EXPECT_FALSE(parsed.ok()) << text;
  }
  EXPECT_TRUE(parse_settings("{\"modelsDirectory\": null}\n\t\r ").ok());
}

TEST(Settings, AnUnreadableFileIsCopiedAsideBeforeASaveReplacesIt) {
  Sandbox sandbox;
  const std::string flawed = R"({"modelsDirectory": "/precious", "ffmpegPath": 5})";
  sandbox.write_file(settings_file_path(), flawed);
  EXPECT_FALSE(load_settings().models_directory);

  ASSERT_TRUE(store_ffmpeg_path("/ffmpeg").ok());
  EXPECT_EQ(sandbox.read_file(fs::path(settings_file_path()).concat(".corrupt")), flawed);
  EXPECT_EQ(load_settings().ffmpeg_path, "/ffmpeg");
}

TEST(Settings, SavingSurvivesAFolderWhereTheFileShouldBeAndAFileWhereTheFolderShouldBe) {
  {
    Sandbox sandbox;
    fs::create_directories(settings_file_path());
    auto saved = store_ffmpeg_path("/ffmpeg");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().rfind("Could not write " + settings_file_path().string() + ": ", 0), 0U) << saved.error();
    EXPECT_TRUE(fs::is_directory(settings_file_path())) << "the folder is left alone";
    EXPECT_EQ(std::distance(fs::directory_iterator(sandbox.app_data()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
  }
  {
    Sandbox sandbox;
    sandbox.write_file(sandbox.app_data(), "a file, not a folder");
    auto saved = store_ffmpeg_path("/ffmpeg");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().rfind("Could not create " + sandbox.app_data().string() + ": ", 0), 0U) << saved.error();
    EXPECT_EQ(sandbox.read_file(sandbox.app_data()), "a file, not a folder");
  }
}

TEST(ModelsStorage, ChoosingClearingAndRefusingSyncedFolders) {
  Sandbox sandbox;
  DispatchHarness harness;
  const fs::path vendor = sandbox.project() / "vendor" / "models";

  Json initial = harness.ok("get_models_storage");
  EXPECT_EQ(initial["source"], "vendor");
  EXPECT_EQ(initial["path"], vendor.string());
  EXPECT_EQ(initial["warning"], nullptr);
  EXPECT_EQ(initial.size(), 6U);

  Json recommended = harness.ok("use_recommended_models_directory");
  EXPECT_EQ(recommended["source"], "custom");
  EXPECT_EQ(recommended["path"], (sandbox.app_data() / "models").string());
  EXPECT_TRUE(fs::is_directory(sandbox.app_data() / "models"));

  const fs::path synced = sandbox.root() / "OneDrive - Firm" / "models";
  EXPECT_EQ(harness.error("set_models_directory", {{"path", "  " + synced.string() + "  "}}),
            "That folder is still on OneDrive. Pick a path under Local Disk (for example Local App Data), not "
            "OneDrive.");
  EXPECT_TRUE(fs::is_directory(synced)) << "the folder is created before it is refused";
  EXPECT_EQ(harness.ok("get_models_storage")["source"], "custom") << "nothing was stored";

  const fs::path own = sandbox.root() / "OneDriveModels";
  EXPECT_EQ(harness.ok("set_models_directory", {{"path", own.string()}})["path"], own.string());

  Json cleared = harness.ok("set_models_directory", {{"path", "   "}});
  EXPECT_EQ(cleared["source"], "vendor");
  EXPECT_EQ(harness.ok("set_models_directory", Json::object())["source"], "vendor");

  sandbox.write_file(sandbox.root() / "blocker", "x");
  EXPECT_EQ(harness.error("set_models_directory", {{"path", (sandbox.root() / "blocker" / "m").string()}})
                .rfind("Could not create " + (sandbox.root() / "blocker" / "m").string() + ": ", 0),
            0U);
}

TEST(ModelsStorage, OneDriveTestIgnoresAsciiCaseOnly) {
  EXPECT_TRUE(is_on_onedrive("/home/u/ONEDRIVE/models"));
  EXPECT_TRUE(is_on_onedrive("C:\\Users\\u\\OneDrive - Firm\\m"));
  EXPECT_TRUE(is_on_onedrive("C:\\Users\\u\\OneDrive\\m"));
  EXPECT_FALSE(is_on_onedrive("/OneDriveModels"));
  EXPECT_TRUE(is_on_onedrive("/home/u/OneDrive - Firm/m"));
  EXPECT_FALSE(is_on_onedrive("/home/u/onedrive-x/m"));
}

TEST(ModelsStorage, VendorFolderLinkedToTheRecommendedFolderCountsAsLocalAppData) {
  Sandbox sandbox;
  fs::create_directories(sandbox.app_data() / "models");
  fs::create_directories(sandbox.project() / "vendor");
  fs::create_directory_symlink(sandbox.app_data() / "models", sandbox.project() / "vendor" / "models");
  EXPECT_EQ(describe_models_storage().source, "localAppData");
}

TEST(ProjectRoot, FoundFromTheExecutableNeverFromTheWorkingFolder) {
  Sandbox sandbox;
  // Eleven folders above the executable's folder is the farthest that is searched.
  fs::path deep = sandbox.root() / "p";
  for (int i = 0; i < 11; ++i) deep /= "d" + std::to_string(i);
  fs::create_directories(deep);
  Sandbox::make_project_root(sandbox.root() / "p");
  platform::set_executable_path_for_tests(deep / "quorvane");
  EXPECT_EQ(find_project_root(), fs::canonical(sandbox.root() / "p"));

  platform::set_executable_path_for_tests(deep / "d11" / "quorvane");
  fs::create_directories(deep / "d11");
  EXPECT_EQ(find_project_root(), fs::canonical(deep / "d11")) << "twelve levels up is not searched";
}

TEST(JobFolders, EachJobGetsAFolderOfItsOwn) {
  Sandbox sandbox;
  std::set<fs::path> folders;
  for (int i = 0; i < 20; ++i) {
    auto folder = make_job_temp_dir("transcribe");
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_TRUE(fs::is_directory(*folder));
    EXPECT_EQ(folder->filename().string().rfind("transcribe_", 0), 0U);
    folders.insert(*folder);
  }
  EXPECT_EQ(folders.size(), 20U);
}

}  // namespace
}  // namespace qv
