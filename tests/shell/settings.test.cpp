/*
 * Checks that settings and the small state files beside them survive flawed content, writers at
 * the same time and blocked folders, and that the models folder, project root and job folders are
 * found where expected. A Sandbox has to exist before settings are touched, because it decides
 * where settings_file_path() leads. Tests plant a file or folder, make a change through a function
 * or a dispatched command, then read the settings back or compare the bytes on disk. Saving reads
 * the old file first, so what a flawed or unreadable file does to a save matters as much as what
 * it does to a load.
 */
#include "shell/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <thread>

#include "platform/env.h"
#include "platform/files.h"
#include "shell/app_paths.h"
#include "shell/setup_state.h"
#include "shell/update_check.h"
#include "support/dispatch_harness.h"
#include "support/sandbox.h"
#include "support/unprivileged.h"

namespace qv {
namespace {

using testing::DispatchHarness;
using testing::Sandbox;

// One read-change-write that counts up in a field, so a change lost to a concurrent one shows
// as a count short at the end.
Status count_up() {
  // An absent value counts as 0, so the first call stores "1". Reading and writing happen inside
  // one change_settings() call; a separate load and store would let two callers start from the
  // same number.
  return change_settings([](AppSettings& settings) {
    settings.ffmpeg_path = std::to_string(std::stoi(settings.ffmpeg_path.value_or("0")) + 1);
    return Status{};
  });
}

TEST(Settings, UnknownKeysAreDroppedAndMissingOnesWrittenAsNull) {
  Sandbox sandbox;
  sandbox.write_file(settings_file_path(), R"({"modelsDirectory": "/m", "theme": "dark"})");
  AppSettings settings = load_settings();
  EXPECT_EQ(settings.models_directory, "/m");
  EXPECT_FALSE(settings.ffmpeg_path);

  ASSERT_TRUE(store_ffmpeg_path("  /usr/bin/ffmpeg  ").ok());
  // The bytes are fixed: two-space indent, set key order, no newline at the end. `theme` is gone,
  // the blanks around the path are trimmed, and the untouched models folder is carried over.
  EXPECT_EQ(sandbox.read_file(settings_file_path()),
            "{\n  \"modelsDirectory\": \"/m\",\n  \"ffmpegPath\": \"/usr/bin/ffmpeg\",\n  \"editor\": null\n}");
  // A path of blanks alone clears the setting.
  ASSERT_TRUE(store_ffmpeg_path("   ").ok());
  EXPECT_FALSE(read_ffmpeg_path_setting());
}

TEST(Settings, AnyFlawReadsAsAllFieldsAbsent) {
  // A wrong type, a repeated key, text after the end, a byte that is not UTF-8, an array at the
  // top and two bad `editor` values. One flaw spoils the whole file, even where `modelsDirectory`
  // is fine. The \xff case is an ordinary literal because a raw one would keep the backslash as
  // text.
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
  // Blank space after the object is no flaw, and null is a valid way to say absent.
  EXPECT_TRUE(parse_settings("{\"modelsDirectory\": null}\n\t\r ").ok());
}

TEST(Settings, AnUnreadableFileIsCopiedAsideBeforeASaveReplacesIt) {
  Sandbox sandbox;
  const std::string flawed = R"({"modelsDirectory": "/precious", "ffmpegPath": 5})";
  sandbox.write_file(settings_file_path(), flawed);
  EXPECT_FALSE(load_settings().models_directory);

  // The save starts from empty settings, so `/precious` would be lost for good if the old bytes
  // were not copied first.
  ASSERT_TRUE(store_ffmpeg_path("/ffmpeg").ok());
  // concat() changes the path it is called on, so it works on a temporary copy; the name becomes
  // `settings.json.corrupt`.
  EXPECT_EQ(sandbox.read_file(fs::path(settings_file_path()).concat(".corrupt")), flawed);
  EXPECT_EQ(load_settings().ffmpeg_path, "/ffmpeg");
}

TEST(Settings, ChangesMadeAtOnceThroughTheDispatcherAreAllKept) {
  Sandbox sandbox;
  DispatchHarness harness;
  // Repeating gives the two threads many chances to overlap, and new values in each round keep an
  // old value from passing for a kept one.
  for (int round = 0; round < 30; ++round) {
    const std::string speaker = "speaker " + std::to_string(round);
    const fs::path models = sandbox.root() / ("models-" + std::to_string(round));
    // The two commands change different fields of the same file. If both read it before either
    // wrote, the later write would put back the old value of the other's field.
    std::thread editor([&] { harness.ok("set_editor_preferences", {{"patch", {{"speakerNameA", speaker}}}}); });
    std::thread folder([&] { harness.ok("set_models_directory", {{"path", models.string()}}); });
    editor.join();
    folder.join();
    const AppSettings stored = load_settings();
    ASSERT_EQ(stored.models_directory, models.string()) << "round " << round;
    // Has to stop the test on failure, since the next line dereferences `editor`.
    ASSERT_TRUE(stored.editor) << "round " << round;
    ASSERT_EQ(stored.editor->speaker_name_a, speaker) << "round " << round;
  }
}

TEST(Settings, ChangesFromAnotherProcessAreNotLost) {
  Sandbox sandbox;
  constexpr int kEach = 150;
  // The child inherits the environment, so both processes count in the same settings file.
  const pid_t other = ::fork();
  if (other == 0) {
    // The child reports through its exit code. `_exit` skips destructors, so the child does not
    // tear down the sandbox the parent is still using.
    int failures = 0;
    for (int i = 0; i < kEach; ++i) failures += count_up().ok() ? 0 : 1;
    ::_exit(failures == 0 ? 0 : 1);
  }
  ASSERT_GT(other, 0);
  for (int i = 0; i < kEach; ++i) ASSERT_TRUE(count_up().ok());
  int status = 0;
  // The count is final only once the child has ended, so it is waited for before the file is read.
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Each process adds 150, so 300 is expected; a smaller number means one overwrote the other's
  // step.
  EXPECT_EQ(load_settings().ffmpeg_path, std::to_string(2 * kEach));
}

// Root reads any file, so the unreadable file is met as the unprivileged user.
TEST(Settings, AStateFileThatCannotBeReadFailsTheChangeAndStaysAsItIs) {
  testing::UnprivilegedFolder home;
  std::string why_not;
  // Problems are collected as text and handed back, so the assertion is made out here. No result
  // means the switch of user was not possible, and the test is skipped with the reason.
  const auto problems = testing::run_unprivileged(
      [&]() -> std::string {
        ::setenv("LOCALAPPDATA", home.path().c_str(), 1);
        // Resolved after LOCALAPPDATA is set, because the folder depends on it.
        const fs::path folder = resolve_app_data_dir();
        fs::create_directories(folder);
        struct Case {
          std::string file;
          std::function<Status()> change;
          std::string error_start;
        };
        // `settings.json` is tried through two different changes. The update preferences answer
        // with the bare system error, so their expected start differs.
        const Case cases[] = {
            {"settings.json", [] { return store_ffmpeg_path("/usr/bin/ffmpeg"); }, "Could not read "},
            {"settings.json", [] { return save_editor_preferences(default_editor_preferences()); }, "Could not read "},
            {"setup-complete.json", [] { return complete_setup_wizard(); }, "Could not read "},
            {"update-prefs.json", [] { return snooze_update_check(); }, "Permission denied"},
        };
        std::string found;
        for (const auto& c : cases) {
          const fs::path file = folder / c.file;
          // Taking an unreadable file for a missing one would write defaults over this content,
          // and `/kept` would be gone.
          const std::string kept = R"({"modelsDirectory": "/kept", "ffmpegPath": null, "editor": null})";
          if (!platform::write_file_atomic(file, kept).ok() || ::chmod(file.c_str(), 0) != 0) return "setup failed";
          const Status changed = c.change();
          // The mode is noted before it is set back to 0600, which the byte comparison below needs
          // in order to read the file.
          struct stat info {};
          ::stat(file.c_str(), &info);
          ::chmod(file.c_str(), 0600);
          if (changed.ok()) found += c.file + ": the change answered ok\n";
          // rfind(text, 0) looks at position 0 only, so it is a test for a prefix.
          if (!changed.ok() && changed.error().rfind(c.error_start, 0) != 0) found += c.file + ": " + changed.error() + "\n";
          if ((info.st_mode & 0777) != 0) found += c.file + ": its mode changed\n";
          if (const auto bytes = platform::read_file_bytes(file); !bytes.ok() || *bytes != kept) found += c.file + ": its content changed\n";
          // Setting a copy aside is for content that was read and found flawed, not for a file
          // that could not be read.
          if (fs::exists(fs::path(file).concat(".corrupt"))) found += c.file + ": a copy was set aside\n";
        }
        return found;
      },
      why_not);
  if (!problems) GTEST_SKIP() << why_not;
  EXPECT_EQ(*problems, "");
}

TEST(Settings, SavingSurvivesAFolderWhereTheFileShouldBeAndAFileWhereTheFolderShouldBe) {
  {
    Sandbox sandbox;
    fs::create_directories(settings_file_path());
    auto saved = store_ffmpeg_path("/ffmpeg");
    ASSERT_FALSE(saved.ok());
    // Only the start is compared, which leaves the system's own error text open.
    EXPECT_EQ(saved.error().rfind("Could not write " + settings_file_path().string() + ": ", 0), 0U) << saved.error();
    EXPECT_TRUE(fs::is_directory(settings_file_path())) << "the folder is left alone";
    // The lock file is expected to stay; a temporary file would be a third name.
    EXPECT_EQ(testing::names_in(sandbox.app_data()), (std::vector<std::string>{"settings.json", "settings.json.lock"}))
        << "no temporary file is left behind";
  }
  {
    Sandbox sandbox;
    // Here the app data folder itself is a file, so the save fails at creating the folder, before
    // it gets to the settings.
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
  // The answer has exactly six fields, so adding one means changing this number.
  EXPECT_EQ(initial.size(), 6U);

  Json recommended = harness.ok("use_recommended_models_directory");
  EXPECT_EQ(recommended["source"], "custom");
  EXPECT_EQ(recommended["path"], (sandbox.app_data() / "models").string());
  EXPECT_TRUE(fs::is_directory(sandbox.app_data() / "models"));

  const fs::path synced = sandbox.root() / "OneDrive - Firm" / "models";
  const std::string app_models = (sandbox.app_data() / "models").string();
  EXPECT_EQ(harness.error("set_models_directory", {{"path", "  " + synced.string() + "  "}}),
            "That folder is still on OneDrive. Pick a local folder (for example " + app_models + "), not OneDrive.");
  EXPECT_TRUE(fs::is_directory(synced)) << "the folder is created before it is refused";
  EXPECT_EQ(harness.ok("get_models_storage")["source"], "custom") << "nothing was stored";
  const std::string stored = sandbox.read_file(sandbox.app_data() / "settings.json");
  // The command refuses such a folder, so the file is written by hand: one already stored brings a
  // warning, not an error.
  sandbox.write_file(sandbox.app_data() / "settings.json", Json{{"modelsDirectory", synced.string()}}.dump());
  EXPECT_EQ(harness.ok("get_models_storage")["warning"],
            "This folder is on OneDrive. Sync can change large model files while they are in use and make "
            "transcription fail. Choose a local folder (recommended: " + app_models + ").");
  sandbox.write_file(sandbox.app_data() / "settings.json", stored);

  const fs::path own = sandbox.root() / "OneDriveModels";
  // The name merely begins with "OneDrive", which is not enough to be refused.
  EXPECT_EQ(harness.ok("set_models_directory", {{"path", own.string()}})["path"], own.string());

  Json cleared = harness.ok("set_models_directory", {{"path", "   "}});
  EXPECT_EQ(cleared["source"], "vendor");
  // Leaving `path` out clears the choice just as blanks do.
  EXPECT_EQ(harness.ok("set_models_directory", Json::object())["source"], "vendor");

  sandbox.write_file(sandbox.root() / "blocker", "x");
  EXPECT_EQ(harness.error("set_models_directory", {{"path", (sandbox.root() / "blocker" / "m").string()}})
                .rfind("Could not create " + (sandbox.root() / "blocker" / "m").string() + ": ", 0),
            0U);
}

TEST(ModelsStorage, OneDriveTestIgnoresAsciiCaseOnly) {
  // A path counts when one of its folders is named `OneDrive`, or that followed by " - " and a
  // name, with either kind of slash. `OneDriveModels` and `onedrive-x` do not match.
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
  // The vendor path is a link, so the source is told by where it leads, not by how it is spelled.
  EXPECT_EQ(describe_models_storage().source, "localAppData");
}

TEST(ProjectRoot, FoundFromTheExecutableNeverFromTheWorkingFolder) {
  Sandbox sandbox;
  // Eleven folders above the executable's folder is the farthest that is searched.
  fs::path deep = sandbox.root() / "p";
  // Adds d0 to d10, which puts `p` exactly eleven levels above the executable's folder.
  for (int i = 0; i < 11; ++i) deep /= "d" + std::to_string(i);
  fs::create_directories(deep);
  Sandbox::make_project_root(sandbox.root() / "p");
  platform::set_executable_path_for_tests(deep / "quorvane");
  EXPECT_EQ(find_project_root(), fs::canonical(sandbox.root() / "p"));

  // One level deeper, `p` is twelve up and out of reach, so the answer falls back to the
  // executable's own folder.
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
  // A set drops duplicates, so 20 entries prove that no two jobs share a folder.
  EXPECT_EQ(folders.size(), 20U);
}

}  // namespace
}  // namespace qv
