#pragma once
// Downloaded archives: opened once, so the bytes whose digest is checked are the bytes that are
// then unpacked, and unpacked only into plain files, folders and links that stay inside one folder.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace qv::platform {

struct UnpackLimits {
  /// The bytes all entries may unpack to together.
  std::uint64_t max_total_bytes = 4ULL << 30;
  /// The bytes one entry may unpack to.
  std::uint64_t max_entry_bytes = 4ULL << 30;
  std::uint64_t max_entries = 20'000;
};

class ArchiveFile {
 public:
  /// Error: the system error's text.
  static Result<ArchiveFile> open(const std::filesystem::path& path);

  /// The SHA-256 of the whole file, in lower-case hexadecimal.
  Result<std::string> sha256_hex();

  /// Unpacks every entry into `folder` (which must exist). Entries with an absolute path, a
  /// ".." part, hard links, devices and other special files are refused, not skipped; so is a
  /// symbolic link whose target is absolute or may lead out of the folder, one that leads back to
  /// a folder holding it ("." or ".."), links that form a cycle, an entry below a link,
  /// an entry that delivers more bytes than it declares or than one entry may hold, and all
  /// entries together more than the limit. Relative links inside the folder (`libfoo.so` →
  /// `libfoo.so.1`) are made as links. Names may begin with "./", and the entry "./" (the folder
  /// itself, as `tar -C stage .` packs it) is passed over.
  /// Anything the archive reader reports other than success ends the unpacking. Files are
  /// created new (never through an existing name) with mode 0755 when the entry has an execute
  /// bit, else 0644. The error says which entry and why; what was unpacked stays.
  Status unpack_into(const std::filesystem::path& folder, const UnpackLimits& limits);

  /// What `unpack_into` found the file to be, by its content and not its name: the usual ending
  /// (".zip", ".tar.gz", ".tar.xz", ".tar") or the reader's name for other kinds. Empty until an
  /// unpack has read the first entry's header (also when it could not).
  const std::string& type_name() const { return type_; }

 private:
  explicit ArchiveFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  std::string type_{};
};

}  // namespace qv::platform
