#pragma once
// The page has no file-system access of its own: these commands read and write whole text
// files, delete a file, name a few well-known paths and show a folder in the file manager.
// They hold no state and impose no limit on which paths the page may use.
#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace qv {

/// The whole text of a UTF-8 file. A file larger than `max_bytes` (when given; 256 MiB at most) is
/// refused before any of it is read.
Result<std::string> read_text_file(const std::string& path, std::optional<std::uint32_t> max_bytes = std::nullopt);
/// Creates missing parent folders and replaces the file atomically: a failure leaves the old
/// file whole.
Status write_text_file(const std::string& path, const std::string& content);
/// Deletes one file that is known to be there and not a folder.
using FileRemover = std::function<Status(const std::filesystem::path&)>;
/// Deletes a file (or a link) with `remove_file`; a missing path is not an error, a folder is
/// refused.
Status remove_path_if_exists_with(const std::string& path, const FileRemover& remove_file);
/// Shows the folder that holds a file, or the folder itself.
Status open_in_explorer(const std::string& path);
std::string default_videos_dir();
std::string whisper_models_dir();
Result<std::string> open_whisper_models_folder();
struct RecoveryRegistry;
/// The recovery draft of this running copy: "recovery.qvproj" in the application-data folder
/// when no other running copy holds it, else "recovery-2.qvproj" and so on. The first call
/// claims the file for the rest of the run; a copy that starts after this one ended (however it
/// ended) claims the same file and so finds the draft it left.
Result<std::filesystem::path> recovery_project_path(RecoveryRegistry& registry);
Result<std::string> get_recovery_project_path(RecoveryRegistry& registry);
/// Deletes this copy's draft; other copies' drafts stay.
Status clear_recovery_project(RecoveryRegistry& registry);
std::string get_app_version();

}  // namespace qv
