/*
 * Checks that leftover partial model downloads are deleted and nothing else is, through the
 * command dispatcher, by direct call and at startup. Each test plants `.part` files in sandboxed
 * folders, runs the cleanup and compares its report or log line with what was planted. The folder
 * scanned depends on saved settings and the download registry shields running downloads, so both
 * are set up before the cleanup runs.
 */
#include "media/partial_cleanup.h"

#include <sstream>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "shell/app_paths.h"
#include "shell/settings.h"
#include "support/dispatch_harness.h"
#include "support/sandbox.h"

namespace qv {
namespace {

using testing::DispatchHarness;
using testing::Sandbox;

TEST(PartialCleanup, RemovesOnlyCatalogueFilesOfDownloadsThatAreNotRunning) {
  Sandbox sandbox;
  DispatchHarness harness;
  const fs::path models = sandbox.root() / "my-models";
  ASSERT_TRUE(set_models_directory(models.string()).ok());
  // The two removable files hold 1000 and 24 bytes, which makes the 1024 freed bytes expected
  // below.
  sandbox.write_file(models / "ggml-tiny.bin.part", std::string(1000, 'x'));
  sandbox.write_file(models / "ggml-base.bin.part", std::string(24, 'x'));
  sandbox.write_file(models / "ggml-small.bin.part", "running download");
  sandbox.write_file(models / "holiday-video.mp4.part", "the user's own file");
  sandbox.write_file(models / ".part", "not ours either");
  // A folder with a catalogue name: only regular files may go.
  fs::create_directories(models / "ggml-medium.bin.part");
  // The registry knows a download by its model id, "small", which has to shield the file
  // ggml-small.bin.part.
  harness.app().registries().downloads.register_download("small", make_cancel_flag());

  Json report = harness.ok("cleanup_partial_models");
  EXPECT_EQ(report["scannedDirs"], Json({models.string()}));
  // The paths are expected in name order, base before tiny, although tiny was written first.
  EXPECT_EQ(report["removedFiles"], Json({(models / "ggml-base.bin.part").string(), (models / "ggml-tiny.bin.part").string()}));
  EXPECT_EQ(report["freedBytes"], 1024);
  for (const char* kept : {"ggml-small.bin.part", "holiday-video.mp4.part", ".part", "ggml-medium.bin.part"}) {
    EXPECT_TRUE(fs::exists(models / kept)) << kept;
  }
}

TEST(PartialCleanup, ScansTheShellProjectsVendorFolderToo) {
  Sandbox sandbox;
  const fs::path shell_models = sandbox.project() / "shell" / "vendor" / "models";
  sandbox.write_file(shell_models / "ggml-tiny.bin.part", "abc");
  DownloadRegistry downloads;
  PartialCleanupReport report = cleanup_partial_models(downloads);
  // The shell folder comes second in the scan; the size is asserted first so that index 1 exists.
  ASSERT_EQ(report.scanned_dirs.size(), 2U);
  EXPECT_EQ(report.scanned_dirs[1], shell_models.string());
  EXPECT_EQ(report.freed_bytes, 3U);
}

TEST(StartupMaintenance, ConfiguresTheModelsFolderThenCleansAndReportsOnce) {
  Sandbox sandbox;
  AppHandle app(nullptr);
  sandbox.write_file(sandbox.app_data() / "models" / "ggml-tiny.bin.part", std::string(1000, 'x'));
  sandbox.write_file(sandbox.app_data() / "models" / "ggml-base.bin.part", std::string(20, 'x'));
  sandbox.write_file(sandbox.app_data() / "models" / "ggml-small.bin.part", std::string(4, 'x'));

  std::ostringstream diagnostics;
  perform_startup_maintenance(app, diagnostics);
  // Startup has saved the app data folder as the models directory, and the files planted there
  // (1000 + 20 + 4 bytes) were cleaned in the same call.
  EXPECT_EQ(load_settings().models_directory, (sandbox.app_data() / "models").string());
  EXPECT_EQ(diagnostics.str(), "[Quorvane] cleaned 3 partial model file(s), freed 1024 bytes\n");

  std::ostringstream quiet;
  perform_startup_maintenance(app, quiet);
  EXPECT_EQ(quiet.str(), "") << "nothing to clean, nothing written";
}

TEST(StartupMaintenance, AnUnwritableSettingsFileStillCleans) {
  Sandbox sandbox;
  AppHandle app(nullptr);
  // Writing the settings fails on this folder, so the partial file is planted in the project's
  // vendor folder, which is scanned without a saved setting.
  fs::create_directories(settings_file_path());  // a folder where the file should be
  sandbox.write_file(sandbox.project() / "vendor" / "models" / "ggml-tiny.bin.part", "ab");
  std::ostringstream diagnostics;
  perform_startup_maintenance(app, diagnostics);
  EXPECT_EQ(diagnostics.str(), "[Quorvane] cleaned 1 partial model file(s), freed 2 bytes\n");
}

}  // namespace
}  // namespace qv
