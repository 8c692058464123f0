#pragma once
// Deleting model files, and ending the recogniser processes of this system that may hold them
// open. Only recogniser programs that this process started, or that run from the user runtime
// folder or a folder it is filled from, are ever ended.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "core/registries.h"
#include "core/result.h"
#include "media/model_catalog.h"
#include "platform/file_access.h"

namespace qv {

namespace fs = std::filesystem;

/// Appended to every deletion and probe error that a lock can cause.
inline constexpr const char* kModelLockHint =
    "In Models: Cancel downloads \u2192 Release file locks. If the folder is on OneDrive, use Models folder "
    "\u2192 Use app data folder (sync can change a model while whisper.cpp reads it).";

/// Ends the recogniser processes of this system and waits briefly for each to go. Never fails.
void kill_whisper_processes();

/// The steps of `remove_file_with_retries` that tests replace.
struct FileRemovalSteps {
  std::function<platform::DeleteAttempt(const fs::path&)> delete_file = platform::delete_file;
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
  };
};

/// Deletes the file, succeeding when nothing is there. When the file is in use, ends the
/// recogniser processes and tries again after (try + 1) × 350 ms, `tries` attempts in all.
/// Error: "Could not delete {path}: {system error}. {lock hint}".
Status remove_file_with_retries(const fs::path& path, int tries, const FileRemovalSteps& steps = {});

/// Checks that a model file can be opened and its first block read.
/// Errors: "Cannot open model file {}: {}. {}", "Cannot read model file {}: {}. {}".
Status probe_model_file(const fs::path& path);

/// Deletes the model file (6 tries), then its partial file (4 tries).
Status delete_model_files(const std::string& model_id);

/// Command: cancels the model's running download, ends the recogniser processes, deletes both
/// files and answers the model's fresh status.
Result<WhisperModelInfo> delete_whisper_model(const std::string& model_id, DownloadRegistry& downloads);

/// Command: cancels every running download and ends the recogniser processes; answers null.
void release_whisper_locks_cmd(DownloadRegistry& downloads);

}  // namespace qv
