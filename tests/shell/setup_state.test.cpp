/*
 * Checks when first-run setup counts as done and how its record file is read and written. Most
 * tests put model files, a search path or a record into a sandbox, then ask through the dispatch
 * harness and compare the whole compact JSON answer, so a changed field or key order also fails.
 * The remaining ones call the loading and status functions directly with chosen readiness values.
 * Readiness and completion are separate inputs: the wizard hides when FFmpeg and a model are both
 * present, or once completion is recorded.
 */
#include "shell/setup_state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/registries.h"
#include "shell/ffmpeg_tools.h"
#include "support/dispatch_harness.h"
#include "support/sandbox.h"

namespace qv {
namespace {

using testing::DispatchHarness;
using testing::Sandbox;
namespace fs = std::filesystem;

// A sparse file of the given size: a "complete model" without writing its bytes.
void make_sized_file(const fs::path& path, std::uintmax_t size) {
  // An output stream does not create missing parent folders, so they have to exist first.
  fs::create_directories(path.parent_path());
  // resize_file needs an existing file; opening and closing the stream leaves an empty one to
  // stretch.
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, size);
}

class SetupStatusTest : public ::testing::Test {
 protected:
  // FFmpeg is located through PATH: the machine's real install.
  fs::path models() const { return sandbox_.project() / "vendor" / "models"; }
  Json status() { return harness_.ok("get_setup_wizard_status"); }

  // Declared before harness_, so it is built first and destroyed last, and the harness lives
  // wholly inside the sandbox.
  Sandbox sandbox_;
  DispatchHarness harness_;
};

TEST_F(SetupStatusTest, FfmpegAndOneCompleteModelHideTheWizardEvenWhenNeverCompleted) {
  // Exactly the smallest size accepted for this model; the next test shows that one byte less is
  // not ready.
  make_sized_file(models() / "ggml-tiny.bin", 60'000'000);
  EXPECT_EQ(to_compact_json(status()),
            R"({"showWizard":false,"setupComplete":false,"ffmpegAvailable":true,"modelReady":true})");
}

TEST_F(SetupStatusTest, ShortModelsPartialFilesAndRunningDownloadsAreNotReady) {
  // Three near misses at once: a file one byte short, a partial file under its .part name, and a
  // folder bearing a model's name.
  make_sized_file(models() / "ggml-tiny.bin", 59'999'999);
  make_sized_file(models() / "ggml-small.bin.part", 500'000'000);
  fs::create_directories(models() / "ggml-base.bin");
  EXPECT_EQ(to_compact_json(status()),
            R"({"showWizard":true,"setupComplete":false,"ffmpegAvailable":true,"modelReady":false})");

  make_sized_file(models() / "ggml-medium.bin", 1'350'000'000);
  // The file already has its full length, so this entry in the registry is the one thing that
  // keeps the model from being ready.
  harness_.app().registries().downloads.register_download("medium", make_cancel_flag());
  EXPECT_FALSE(status()["modelReady"]) << "a file still being downloaded is not ready, however long";
  harness_.app().registries().downloads.unregister_download("medium");
  EXPECT_TRUE(status()["modelReady"]);

  // The folder the user chose is where models are looked for.
  const fs::path chosen = sandbox_.root() / "my models";
  // The chosen folder replaces the default one: the complete medium model still lies there, yet
  // the answer turns false.
  harness_.ok("set_models_directory", {{"path", chosen.string()}});
  EXPECT_FALSE(status()["modelReady"]);
  make_sized_file(chosen / "ggml-base.en.bin", 120'000'000);
  EXPECT_TRUE(status()["modelReady"]);
}

TEST_F(SetupStatusTest, WithoutFfmpegTheWizardShowsUntilCompleted) {
  // The fallback folder is searched besides PATH, so an install there would defeat the emptied
  // PATH below.
  if (fs::exists(fs::path(kFfmpegFallbackDir) / "ffmpeg")) GTEST_SKIP() << "FFmpeg in the fallback folder";
  make_sized_file(models() / "ggml-tiny.bin", 60'000'000);
  sandbox_.set_env("PATH", (sandbox_.root() / "empty").string());
  EXPECT_EQ(to_compact_json(status()),
            R"({"showWizard":true,"setupComplete":false,"ffmpegAvailable":false,"modelReady":true})");
  // Completing changes neither readiness value; the record alone hides the wizard while FFmpeg is
  // still missing.
  EXPECT_EQ(harness_.ok("complete_setup_wizard"), nullptr);
  EXPECT_EQ(to_compact_json(status()),
            R"({"showWizard":false,"setupComplete":true,"ffmpegAvailable":false,"modelReady":true})");
}

TEST_F(SetupStatusTest, TheModelCheckIsAskedWithTheRunningDownloads) {
  auto& downloads = harness_.app().registries().downloads;
  downloads.register_download("tiny", make_cancel_flag());
  std::vector<std::string> asked_with;
  // The injected check keeps the ids it was given and answers true with no model on disk, so
  // model_ready can come only from its result.
  auto status = setup_wizard_status_with(downloads, [&](const std::vector<std::string>& ids) {
    asked_with = ids;
    return true;
  });
  EXPECT_EQ(asked_with, std::vector<std::string>{"tiny"});
  EXPECT_TRUE(status.model_ready);
  EXPECT_FALSE(status.show_wizard);
}

TEST(SetupCompleteFile, OnlyAWellFormedRecordReadsAsCompleted) {
  struct Case {
    const char* text;
    bool completed;
  };
  // Key order, unknown keys, a null time and trailing whitespace are accepted. A wrong type, a
  // repeated key, text after the object or invalid UTF-8 makes the whole record count as not
  // completed.
  const Case cases[] = {
      {R"({"complete": true})", true},
      {"{\"complete\": true, \"completedAtUnix\": null, \"note\": [1]}\n\t\r ", true},
      {R"({"completedAtUnix": 5, "complete": true})", true},
      {R"({"complete": false, "completedAtUnix": 1700000000})", false},
      {R"({})", false},
      {R"({"complete": true} x)", false},
      {R"({"complete": true}{})", false},
      {R"({"complete": true, "complete": true})", false},
      {R"({"complete": "true"})", false},
      {R"({"complete": true, "completedAtUnix": -1})", false},
      {R"({"complete": true, "completedAtUnix": 1.5})", false},
      {R"({"complete": true, "completedAtUnix": "1700000000"})", false},
      {R"([true, 5])", false},
      {"{\"complete\": true, \"x\": \"\xff\"}", false},
      {"", false},
  };
  Sandbox sandbox;
  const fs::path file = sandbox.app_data() / "setup-complete.json";
  for (const auto& each : cases) {
    sandbox.write_file(file, each.text);
    // Both readiness arguments are false, which leaves the file as the only source of
    // setup_complete.
    EXPECT_EQ(load_setup_state(false, false).setup_complete, each.completed) << each.text;
  }
  // The last case left an empty file behind; removing it tests an absent one.
  fs::remove(file);
  EXPECT_FALSE(load_setup_state(false, false).setup_complete);
  EXPECT_TRUE(load_setup_state(false, false).show_wizard);
  EXPECT_TRUE(load_setup_state(true, false).show_wizard);
  EXPECT_FALSE(load_setup_state(true, true).show_wizard);
}

TEST(CompleteSetupWizard, WritesTheRecordAndRewritesItsTimeWhenCompletedAgain) {
  Sandbox sandbox;
  DispatchHarness harness;
  const fs::path file = sandbox.app_data() / "setup-complete.json";
  // The old time and the extra key must both go: a surviving extra key would put another number
  // after the last space read below.
  sandbox.write_file(file, R"({"complete": true, "completedAtUnix": 7, "extra": 1})");
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  EXPECT_EQ(harness.ok("complete_setup_wizard"), nullptr);
  const std::string written = sandbox.read_file(file);
  ASSERT_EQ(written.rfind("{\n  \"complete\": true,\n  \"completedAtUnix\": ", 0), 0U) << written;
  ASSERT_EQ(written.substr(written.size() - 2), "\n}") << "no line feed after the brace";
  // The time follows the last space, and stoll stops at the line feed before the brace, so
  // "1700000000\n}" gives 1700000000.
  const auto seconds = std::stoll(written.substr(written.rfind(' ') + 1));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, before + 60);
  EXPECT_EQ(harness.ok("complete_setup_wizard"), nullptr);
  EXPECT_TRUE(harness.ok("get_setup_wizard_status")["setupComplete"]);
}

TEST(CompleteSetupWizard, FailuresNameTheFolderOrTheFile) {
  {
    Sandbox sandbox;
    DispatchHarness harness;
    // A plain file at the folder's path makes creating the folder fail.
    sandbox.write_file(sandbox.app_data(), "a file where the folder belongs");
    std::string error = harness.error("complete_setup_wizard");
    EXPECT_EQ(error.rfind("Could not create " + sandbox.app_data().string() + ": ", 0), 0U) << error;
  }
  {
    Sandbox sandbox;
    DispatchHarness harness;
    const fs::path file = sandbox.app_data() / "setup-complete.json";
    // Writing a child turns the record's own path into a folder that is not empty, so it cannot be
    // opened or replaced as a file.
    sandbox.write_file(file / "inside", "kept");
    EXPECT_EQ(harness.error("complete_setup_wizard"), "Could not write " + file.string() + ": Is a directory");
    EXPECT_EQ(sandbox.read_file(file / "inside"), "kept");
  }
}

}  // namespace
}  // namespace qv
