#pragma once
// Single-file operations whose failures the caller must tell apart.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace qv::platform {

/// How one attempt to delete a file ended.
struct DeleteAttempt {
  bool deleted = false;
  /// The file is in use by another process (EBUSY, ETXTBSY): worth retrying once that process
  /// has been ended. Linux removes a file that others hold open, so this is rare here.
  bool in_use = false;
  std::string error_text{};  // the system error's text when not deleted
};

/// Removes the file at `path` (never a folder: a folder is refused with EISDIR).
DeleteAttempt delete_file(const std::filesystem::path& path);

/// What tells this file's present content from any other: device, inode, size and the times of
/// its last write and last change, to the nanosecond. None when the file cannot be examined.
std::optional<std::string> file_identity(const std::filesystem::path& path);

/// Which step of reading a file's first bytes failed.
enum class HeadReadStage { none, open, read };

struct HeadRead {
  HeadReadStage failed_at = HeadReadStage::none;
  std::string error_text{};
};

/// Opens the file for reading and reads once, at most `max_bytes`, into a scratch buffer.
HeadRead read_file_head(const std::filesystem::path& path, std::size_t max_bytes);

/// A file that a download writes into. Others may read, rename or delete it meanwhile. Errors
/// are the system error's text alone.
class DownloadFile {
 public:
  /// Opens for appending, creating the file when it is missing.
  static Result<DownloadFile> open_for_append(const std::filesystem::path& path);
  /// Creates the file empty, or empties it.
  static Result<DownloadFile> create_empty(const std::filesystem::path& path);

  /// Writes every byte, repeating interrupted and short writes; a write that writes nothing fails.
  Status write_all(std::string_view bytes);
  /// Flushes the written bytes to the disk.
  Status sync();
  void close() { fd_.reset(); }

 private:
  explicit DownloadFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  std::uint64_t not_yet_written_back_ = 0;
};

}  // namespace qv::platform
