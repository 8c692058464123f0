#pragma once
// Where Quorvane keeps its files on this system.
#include <cstddef>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace qv::platform {

/// `Quorvane` in $LOCALAPPDATA when set and not blank, else $XDG_DATA_HOME/Quorvane,
/// else $HOME/.local/share/Quorvane. Not created here.
std::filesystem::path app_data_dir();

/// The private base of the job folders: $XDG_RUNTIME_DIR/quorvane when XDG_RUNTIME_DIR is set,
/// else ($TMPDIR or /tmp)/quorvane-<uid>. Created with mode 0700; refused when it is a symbolic
/// link, not a folder, or owned by another user.
Result<std::filesystem::path> private_job_base();

/// Creates a new job folder `<prefix>_<unix ms>` inside the private base, exclusively: when the
/// name is taken, `<prefix>_<unix ms>-1`, `-2`, ... so two jobs never share a folder. A hidden
/// file in it names the process that made it.
/// Errors read "Could not create temp dir: {system error}".
Result<std::filesystem::path> make_exclusive_job_dir(const std::string& prefix);

/// Removes the job folders whose owning process is gone (the program was killed, or ended
/// without its jobs' clean-up). Answers how many were removed.
std::size_t remove_orphaned_job_dirs();

/// A path as text with anything that is not valid UTF-8 replaced by U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

/// The text of an errno value ("No such file or directory").
std::string system_error_text(int error_number);

}  // namespace qv::platform
