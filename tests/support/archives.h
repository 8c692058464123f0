#pragma once
// Archives made by tests, including the hostile entries a downloaded archive may hold (absolute
// paths, "..", links, devices), written with Python's zipfile and tarfile modules.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::testing {

struct ArchiveEntry {
  enum class Kind { file, folder, symlink, hardlink, device };
  std::string name;
  std::string data{};
  Kind kind = Kind::file;
  /// Unix permission bits; none writes a ZIP entry without Unix attributes (as Windows tools do).
  std::optional<int> mode = 0644;
  std::string link_target{};
  /// Zero bytes after `data`: what compresses to almost nothing and unpacks to a lot.
  std::size_t zeros = 0;
};

enum class ArchiveFormat { zip, tar_gz };

/// Writes the archive and answers its path.
std::filesystem::path make_archive(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries,
                                   ArchiveFormat format = ArchiveFormat::zip);

/// A shell script that prints a help text for "-h" and "--help" and exits 0: a recogniser as
/// discovery and the installer's run check see it.
std::string recogniser_script(const std::string& marker = "gpu");

/// The lower-case hexadecimal SHA-256 of a file's bytes.
std::string sha256_of_file(const std::filesystem::path& path);

}  // namespace qv::testing
