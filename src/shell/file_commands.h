#pragma once
// The page has no file-system access of its own: these commands read and write whole text
// files, delete a file, name a few well-known paths and show a folder in the file manager.
// They hold no state and impose no limit on which paths the page may use.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace qv {

Result<std::string> read_text_file(const std::string& path);
/// Creates missing parent folders and replaces the file atomically: a failure leaves the old
/// file whole.
Status write_text_file(const std::string& path, const std::string& content);
/// Deletes a file (or a link); a missing path is not an error, a folder is refused.
Status remove_path_if_exists(const std::string& path);
/// Shows the folder that holds a file, or the folder itself.
Status open_in_explorer(const std::string& path);
std::string default_videos_dir();
std::string whisper_models_dir();
Result<std::string> open_whisper_models_folder();
std::filesystem::path recovery_project_path();
std::string get_recovery_project_path();
Status clear_recovery_project();
std::string get_app_version();

}  // namespace qv
