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
/// The recovery draft of this running copy: the first of "recovery.qvproj", "recovery-2.qvproj"
/// and on that no other running copy holds and where nothing is stored yet, so no draft that a copy
/// left behind is ever written over; a link there is removed first (never written through). The
/// first call claims the file for the rest of the run.
Result<std::filesystem::path> recovery_project_path(RecoveryRegistry& registry);
Result<std::string> get_recovery_project_path(RecoveryRegistry& registry);
/// Deletes this copy's draft; other copies' drafts stay.
Status clear_recovery_project(RecoveryRegistry& registry);
/// The drafts there are to offer at start, newest first: this copy's own and those of every slot
/// that no running copy holds (copies that ended, however they ended). This copy holds those slots
/// from then on, until it ends; a slot that is a link is no draft, and its link is removed.
Result<std::vector<std::string>> list_recovery_drafts(RecoveryRegistry& registry);
/// Makes a draft that `list_recovery_drafts` took over this copy's own (the user restored it): later
/// drafts replace it and a save clears it. A draft this copy had written meanwhile stays, to be offered
/// at the next start.
Status take_over_recovery_draft(RecoveryRegistry& registry, const std::string& path);
/// Deletes a draft that `list_recovery_drafts` took over, once the user has answered for it; any
/// other path is refused.
Status discard_recovery_draft(RecoveryRegistry& registry, const std::string& path);
std::string get_app_version();

}  // namespace qv
