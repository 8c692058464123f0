#pragma once
// The page has no file-system access of its own: these commands read and write whole text
// files, delete a file, name a few well-known paths and show a folder in the file manager.
// They hold no state and impose no limit on which paths the page may use.
#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace qv {

/// The whole text of a UTF-8 file. A file larger than `max_bytes` (when given; 256 MiB at most) is
/// refused before any of it is read.
Result<std::string> read_text_file(const std::string& path, std::optional<std::uint32_t> max_bytes = std::nullopt);
/// The text of a file, or null when nothing exists at `path`: the page tells "absent" from
/// "unreadable" by the answer, never by the wording of a system error (which follows the locale).
Result<Json> read_text_file_if_exists(const std::string& path);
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
/// The drafts there are to offer at start, newest first: this copy's own and those of every other
/// slot that no running copy holds (a copy killed while another ran left its draft in a slot that
/// the next start does not claim). This copy holds those other slots from then on, until it ends.
Result<std::vector<std::string>> list_recovery_drafts(RecoveryRegistry& registry);
/// Deletes a draft that `list_recovery_drafts` took over, once the page has its work in this
/// copy's own draft; any other path is refused.
Status discard_recovery_draft(RecoveryRegistry& registry, const std::string& path);
std::string get_app_version();

}  // namespace qv
