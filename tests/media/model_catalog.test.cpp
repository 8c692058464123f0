/*
 * Checks how the model catalogue is listed, how each entry's state is derived from files on disk
 * and registered downloads, and how ids and file sizes are validated. Most state cases write files
 * of chosen sizes into a sandbox folder, ask for the list through the dispatch harness, and pick
 * entries out by id. The folder has to be selected before listing, since the states are read from
 * it. Lookup and readiness are tested by direct calls, without the harness.
 */
#include "media/model_catalog.h"

#include <fstream>

#include <gtest/gtest.h>

#include "shell/app_paths.h"
#include "support/dispatch_harness.h"
#include "support/sandbox.h"

namespace qv {
namespace {

using testing::DispatchHarness;
using testing::Sandbox;

// A file of exactly `bytes` that takes no room on disk.
void sized_file(const fs::path& path, std::uintmax_t bytes) {
  // The order matters: resize_file needs an existing file, and the temporary stream is closed by
  // the end of its statement. Opening it also truncates, so a second call on the same path
  // replaces the earlier size.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).flush();
  fs::resize_file(path, bytes);
}

Json entry_of(const Json& list, const std::string& id) {
  for (const auto& entry : list) {
    if (entry["id"] == id) return entry;
  }
  // This failure does not stop the test; the caller carries on with a null entry.
  ADD_FAILURE() << id << " is missing from the list";
  return {};
}

TEST(ModelCatalog, AnEmptyFolderListsAllTenModelsInCatalogueOrderWithTheirHubAddresses) {
  Sandbox sandbox;
  DispatchHarness harness;
  Json list = harness.ok("list_whisper_models");
  ASSERT_EQ(list.size(), 10U);
  std::vector<std::string> ids;
  for (const auto& entry : list) {
    ids.push_back(entry["id"]);
    EXPECT_FALSE(entry["installed"]);
    EXPECT_FALSE(entry["incomplete"]);
    EXPECT_FALSE(entry["downloading"]);
    EXPECT_TRUE(entry["sizeMb"].is_null());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"large-v3", "large-v3-turbo", "large-v3-q5_0", "large-v3-turbo-q5_0",
                                           "distil-large-v3.5", "medium", "small", "base", "tiny", "base-en"}));
  const std::string first_entry =
      "{\"id\":\"large-v3\",\"label\":\"Large v3 (max accuracy)\",\"relativePath\":\"vendor/models/ggml-large-v3.bin\","
      "\"installed\":false,\"incomplete\":false,\"downloading\":false,\"sizeMb\":null,\"approxMb\":2900,"
      "\"tier\":\"best\",\"multilingual\":true,"
      "\"downloadUrl\":\"https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3.bin\"}";
  // The dumped text fixes key order as well as values, which comparing parsed objects would not.
  EXPECT_EQ(list[0].dump(), first_entry);
  EXPECT_EQ(entry_of(list, "distil-large-v3.5")["downloadUrl"],
            "https://huggingface.co/distil-whisper/distil-large-v3.5-ggml/resolve/main/ggml-model.bin");
}

TEST(ModelCatalog, StatusFollowsTheFilesOnDiskAndTheRunningDownloads) {
  Sandbox sandbox;
  DispatchHarness harness;
  const fs::path models = sandbox.root() / "chosen-models";
  ASSERT_TRUE(set_models_directory(models.string()).ok());
  // One byte below the 60,000,000 at which this model counts as installed; the test later rewrites
  // the file at exactly that size.
  sized_file(models / "ggml-tiny.bin", 59'999'999);
  sized_file(models / "ggml-base.bin", 120'000'000);
  sized_file(models / "ggml-base.bin.part", 5'000'000);
  sized_file(models / "ggml-small.bin.part", 1'500'000);
  sized_file(models / "ggml-medium.bin", 0);
  sized_file(models / "ggml-large-v3-turbo.bin.part", 0);
  fs::create_directories(models / "ggml-large-v3.bin");

  struct Expected {
    const char* id;
    bool installed;
    bool incomplete;
    // Held as Json so that one field can expect either a number or null.
    Json size_mb;
  };
  const Expected cases[] = {
      {"tiny", false, true, 59},
      {"base", true, false, 120},  // the complete file counts, not the leftover partial file
      {"small", false, true, 1},
      {"medium", false, true, nullptr},        // an empty model file exists
      {"large-v3-turbo", false, false, nullptr},  // an empty partial file is nothing
      {"large-v3", false, true, nullptr},         // a folder of the model's name
      {"base-en", false, false, nullptr},
  };
  Json list = harness.ok("list_whisper_models");
  for (const auto& c : cases) {
    Json entry = entry_of(list, c.id);
    EXPECT_EQ(entry["installed"], c.installed) << c.id;
    EXPECT_EQ(entry["incomplete"], c.incomplete) << c.id;
    EXPECT_EQ(entry["sizeMb"], c.size_mb) << c.id;
  }
  EXPECT_EQ(entry_of(list, "base-en")["relativePath"], "vendor/models/ggml-base.en.bin")
      << "the same whatever folder is in use";

  sized_file(models / "ggml-tiny.bin", 60'000'000);
  // Registering is enough to change the state, with no transfer started. The partial file is still
  // there, but "small" now reports downloading instead of incomplete and keeps its size of 1.
  harness.app().registries().downloads.register_download("small", make_cancel_flag());
  list = harness.ok("list_whisper_models");
  EXPECT_EQ(entry_of(list, "tiny")["installed"], true);
  EXPECT_EQ(entry_of(list, "tiny")["sizeMb"], 60);
  Json small = entry_of(list, "small");
  EXPECT_TRUE(small["downloading"]);
  EXPECT_FALSE(small["incomplete"]);
  EXPECT_EQ(small["sizeMb"], 1);
}

TEST(ModelCatalog, LooksModelsUpByTheirExactId) {
  EXPECT_EQ(std::string(model_by_id("base-en")->file), "ggml-base.en.bin");
  // The near misses rule out ignoring case, trimming blanks and matching by prefix; the id is
  // repeated unchanged in the error.
  for (const char* unknown : {"Tiny", "tiny ", "", "large"}) {
    auto found = model_by_id(unknown);
    ASSERT_FALSE(found.ok()) << unknown;
    EXPECT_EQ(found.error(), std::string("Unknown model id: ") + unknown);
  }
}

TEST(ModelCatalog, AModelFileIsReadyOnlyWhenItIsAFileOfTheMinimumSize) {
  Sandbox sandbox;
  sized_file(sandbox.root() / "short.bin", 99);
  sized_file(sandbox.root() / "whole.bin", 100);
  fs::create_directories(sandbox.root() / "folder.bin");
  EXPECT_FALSE(is_model_file_ready(sandbox.root() / "short.bin", 100));
  EXPECT_TRUE(is_model_file_ready(sandbox.root() / "whole.bin", 100));
  // With a minimum of 0 no size can be too small, so the folder and the missing path must be
  // refused for not being files.
  EXPECT_FALSE(is_model_file_ready(sandbox.root() / "folder.bin", 0));
  EXPECT_FALSE(is_model_file_ready(sandbox.root() / "missing.bin", 0));
}

}  // namespace
}  // namespace qv
