#pragma once
// File writes that never leave a half-written file behind.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace qv::platform {

/// Whether a write waits until its bytes are on the disk. A flush can take tens of milliseconds
/// when the disk has much else to write, so a file nobody needs after a power cut skips it.
enum class FlushToDisk { Yes, No };

/// Writes `content` to a temporary file in the target's folder, flushes it to disk (unless told
/// not to) and renames it over `target`. A failure leaves the old file untouched and removes the
/// temporary file. The temporary file is private (0600) while it is written and takes the old
/// file's mode (a new file: 0644 less the umask) only just before the rename, so a private file is
/// never readable by others on its way in. Readers see the old bytes or the new, never a part.
/// The error is the system error's text alone (callers wrap it in their own sentence).
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view content,
                               FlushToDisk flush = FlushToDisk::Yes);

/// Waits until the bytes of the file at `path` are on the disk, so that a write the disk could not
/// take (full, quota, a network share gone) shows before the file replaces another. The error is
/// the system error's text alone.
Status flush_file_to_disk(const std::filesystem::path& path);

/// Swaps two existing paths in one step (files or folders), so nobody ever sees neither or a
/// mix. The error is the system error's text alone.
Status exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);
/// The whole file as bytes; the error is the system error's text alone.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

/// The whole file as bytes, or none when nothing exists at `path`. A file that exists but cannot
/// be read (no permission, a folder, a device) is an error, so a caller about to replace it can
/// refuse rather than lose what it holds. The error is the system error's text alone.
Result<std::optional<std::string>> read_existing_file(const std::filesystem::path& path);

/// A regular file's bytes, refused when it is anything else (a FIFO would block, a device never
/// ends) or larger than `max_bytes`. The error is a sentence for the user without the path.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

/// An exclusive lock that serializes the read-change-write of one file, between threads and
/// between processes. It is an flock on "<target>.lock": each acquire opens the lock file anew,
/// and flock locks taken through separate opens exclude each other even within one process.
class FileLock {
 public:
  /// Blocks until the lock is held. The error is the system error's text alone.
  static Result<FileLock> acquire(const std::filesystem::path& target);
  /// Takes the lock only when no one holds it: none when another holder has it.
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& target);

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing it releases the lock
};

/// Removes the temporary files that `write_file_atomic` left in `folder` when its writer was
/// killed mid-write (their names carry the writer's process id; a live writer's are kept).
/// Answers how many were removed.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder);

}  // namespace qv::platform
