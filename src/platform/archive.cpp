#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/sha256.h"
#include "platform/paths.h"

namespace qv::platform {

namespace {

constexpr std::size_t kBlockBytes = 256 * 1024;

struct ReaderDeleter {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;

std::string reader_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return text ? text : "unreadable archive";
}

Status rewind(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail(system_error_text(errno));
  return {};
}

// The entry's path as parts inside the target folder: no absolute path, no "..", no empty name.
// An empty path is the target folder itself ("./" as `tar -C stage .` writes it).
Result<std::filesystem::path> relative_entry_path(std::string_view name) {
  if (name.empty()) return fail("an entry has no name");
  if (name.front() == '/') return fail("entry " + std::string(name) + " has an absolute path");
  std::filesystem::path relative;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return fail("entry " + std::string(name) + " points outside the archive folder (..)");
    if (!part.empty() && part != ".") relative /= std::string(part);
    start = end + 1;
  }
  return relative;
}

const char* compression_suffix(archive* reader) {
  switch (archive_filter_code(reader, 0)) {
    case ARCHIVE_FILTER_GZIP: return ".gz";
    case ARCHIVE_FILTER_BZIP2: return ".bz2";
    case ARCHIVE_FILTER_XZ: return ".xz";
    case ARCHIVE_FILTER_LZMA: return ".lzma";
    case ARCHIVE_FILTER_ZSTD: return ".zst";
    default: return "";
  }
}

// What the reader found the archive to be, as its usual file-name ending where it has one.
std::string archive_type(archive* reader) {
  if (archive_format(reader) == 0) return "";
  switch (archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ZIP: return ".zip";
    case ARCHIVE_FORMAT_TAR: return std::string(".tar") + compression_suffix(reader);
    case ARCHIVE_FORMAT_7ZIP: return ".7z";
    default: {
      const char* name = archive_format_name(reader);
      return name ? name : "";
    }
  }
}

const char* special_kind(archive_entry* entry) {
  if (archive_entry_hardlink(entry) != nullptr) return "a hard link";
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
    case AE_IFLNK: return nullptr;
    case AE_IFCHR:
    case AE_IFBLK: return "a device";
    case AE_IFIFO: return "a pipe";
    case AE_IFSOCK: return "a socket";
    default: return "a special file";
  }
}

std::vector<std::string_view> path_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// A link may only name something inside the folder, judged from its text alone so that nothing
// on the disk (another link among its parts, or one an entry makes later) can change the answer:
// relative, its ".." parts all in front and no more of them than the link has folders above it.
// Its parent folders are never links (see first_link_on), so the climb ends on a real folder of
// the archive and the rest of the path only descends from there.
Status check_link_target(const std::filesystem::path& relative, const std::string& name, std::string_view target) {
  const std::string shown = "entry " + name + " is a symbolic link to " + std::string(target);
  if (target.empty()) return fail("entry " + name + " is a symbolic link with no target; refused");
  if (target.front() == '/') return fail(shown + ", an absolute path; refused");
  std::size_t climbs = 0;
  bool descended = false;
  for (std::string_view part : path_parts(target)) {
    if (part != "..") {
      descended = true;
    } else if (descended) {
      return fail(shown + ", which climbs back out of a folder; refused");
    } else {
      ++climbs;
    }
  }
  const auto depth = static_cast<std::size_t>(std::distance(relative.parent_path().begin(), relative.parent_path().end()));
  if (climbs > depth) return fail(shown + ", outside the archive folder; refused");
  return {};
}

Status make_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(error.message());
  return {};
}

Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return fail(system_error_text(errno));
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

class Unpacker {
 public:
  Unpacker(archive* reader, std::filesystem::path folder, const UnpackLimits& limits, std::string& type)
      : reader_(reader), folder_(std::move(folder)), limits_(limits), type_(type), block_(kBlockBytes) {}

  Status run() {
    for (std::uint64_t entries = 0;; ++entries) {
      archive_entry* entry = nullptr;
      const int status = archive_read_next_header(reader_, &entry);
      if (entries == 0) type_ = archive_type(reader_);
      if (status == ARCHIVE_EOF) return check_links();
      if (status != ARCHIVE_OK) return fail(reader_error(reader_));
      if (entries >= limits_.max_entries) {
        return fail("the archive holds more than " + std::to_string(limits_.max_entries) + " entries");
      }
      if (auto unpacked = unpack(entry); !unpacked) return unpacked;
    }
  }

 private:
  Status unpack(archive_entry* entry) {
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    auto relative = relative_entry_path(name);
    if (!relative) return Error{relative.error()};
    if (const char* kind = special_kind(entry)) return fail("entry " + name + " is " + kind + "; refused");
    const bool folder = archive_entry_filetype(entry) == AE_IFDIR;
    if (relative->empty()) {
      if (folder) return {};  // the folder unpacked into
      return fail("entry " + name + " names no file");
    }
    if (auto link = first_link_on(folder ? *relative : relative->parent_path())) {
      return fail("entry " + name + " lies inside " + platform::path_to_text(*link) +
                  ", which the archive made a symbolic link; refused");
    }
    const std::filesystem::path target = folder_ / *relative;
    if (folder) return make_folders(target);
    if (auto made = make_folders(target.parent_path()); !made) return made;
    if (archive_entry_filetype(entry) == AE_IFLNK) return make_link(entry, name, *relative);
    return write_file(entry, name, target);
  }

  // The first part of `relative` that is already a symbolic link in the folder: nothing is ever
  // unpacked through a link, so a link's target is read only where the archive put the link.
  std::optional<std::filesystem::path> first_link_on(const std::filesystem::path& relative) const {
    std::filesystem::path walked;
    for (const auto& part : relative) {
      walked /= part;
      std::error_code error;
      if (std::filesystem::is_symlink(std::filesystem::symlink_status(folder_ / walked, error))) return walked;
    }
    return std::nullopt;
  }

  Status make_link(archive_entry* entry, const std::string& name, const std::filesystem::path& relative) {
    const char* raw_target = archive_entry_symlink(entry);
    const std::string target = raw_target ? raw_target : "";
    if (auto inside = check_link_target(relative, name, target); !inside) return inside;
    if (::symlink(target.c_str(), (folder_ / relative).c_str()) != 0) {
      return fail("entry " + name + ": " + system_error_text(errno));
    }
    links_.push_back({relative, name, target});
    return {};
  }

  struct MadeLink {
    std::filesystem::path relative;
    std::string name;
    std::string target;
  };

  // Judged once every entry is there, since a link may name one that comes later: a link that
  // leads back to a folder holding it (".", "..", "../bin" from bin) makes the tree endless for
  // anything that walks it, and a cycle of links leads nowhere.
  Status check_links() const {
    for (const MadeLink& link : links_) {
      const std::string shown = "entry " + link.name + " is a symbolic link to " + link.target;
      const std::filesystem::path path = folder_ / link.relative;
      struct stat resolved{};
      if (::stat(path.c_str(), &resolved) != 0) {
        if (errno == ELOOP) return fail(shown + ", which forms a cycle of links; refused");
        continue;  // names nothing (yet): harmless
      }
      if (!S_ISDIR(resolved.st_mode)) continue;
      std::error_code error;
      const auto target = std::filesystem::canonical(path, error);
      const auto holder = std::filesystem::canonical(path.parent_path(), error);
      if (error) return fail("entry " + link.name + ": " + error.message());
      if (std::mismatch(target.begin(), target.end(), holder.begin(), holder.end()).first == target.end()) return fail(shown + ", which leads back to a folder that holds it; refused");
    }
    return {};
  }

  Status write_file(archive_entry* entry, const std::string& name, const std::filesystem::path& target) {
    const mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
    // O_EXCL and O_NOFOLLOW: an entry never writes through a name that is already there.
    UniqueFd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.valid()) return fail("entry " + name + ": " + system_error_text(errno));
    const bool size_declared = archive_entry_size_is_set(entry) != 0;
    const auto declared = static_cast<std::uint64_t>(archive_entry_size(entry));
    std::uint64_t entry_bytes = 0;
    for (;;) {
      const la_ssize_t read = archive_read_data(reader_, block_.data(), block_.size());
      if (read == 0) break;
      if (read < 0) return fail("entry " + name + ": " + reader_error(reader_));
      entry_bytes += static_cast<std::uint64_t>(read);
      total_bytes_ += static_cast<std::uint64_t>(read);
      if (size_declared && entry_bytes > declared) {
        return fail("entry " + name + " holds more than the " + std::to_string(declared) + " bytes it declares");
      }
      if (entry_bytes > limits_.max_entry_bytes) {
        return fail("entry " + name + " unpacks to more than " + std::to_string(limits_.max_entry_bytes) + " bytes");
      }
      if (total_bytes_ > limits_.max_total_bytes) {
        return fail("the archive unpacks to more than " + std::to_string(limits_.max_total_bytes) + " bytes");
      }
      if (auto written = write_all(file.get(), block_.data(), static_cast<std::size_t>(read)); !written) {
        return fail("entry " + name + ": " + written.error());
      }
    }
    // The mode asked for at creation is narrowed by the umask; the entry's own bits decide.
    if (::fchmod(file.get(), mode) != 0) return fail("entry " + name + ": " + system_error_text(errno));
    return {};
  }

  archive* reader_;
  std::filesystem::path folder_;
  UnpackLimits limits_;
  std::string& type_;
  std::vector<char> block_;
  std::uint64_t total_bytes_ = 0;
  std::vector<MadeLink> links_;
};

}  // namespace

Result<ArchiveFile> ArchiveFile::open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(system_error_text(errno));
  return ArchiveFile(std::move(fd));
}

Result<std::string> ArchiveFile::sha256_hex() {
  if (auto rewound = rewind(fd_.get()); !rewound) return Error{rewound.error()};
  Sha256 hash;
  std::vector<char> block(kBlockBytes);
  for (;;) {
    const ssize_t read = ::read(fd_.get(), block.data(), block.size());
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return fail(system_error_text(errno));
    if (read == 0) break;
    hash.update(std::string_view(block.data(), static_cast<std::size_t>(read)));
  }
  return hash.hex_digest();
}

Status ArchiveFile::unpack_into(const std::filesystem::path& folder, const UnpackLimits& limits) {
  if (auto rewound = rewind(fd_.get()); !rewound) return rewound;
  Reader reader(archive_read_new());
  if (!reader) return fail("the archive reader could not be created");
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_all(reader.get());
  if (archive_read_open_fd(reader.get(), fd_.get(), kBlockBytes) != ARCHIVE_OK) return fail(reader_error(reader.get()));
  Unpacker unpacker(reader.get(), folder, limits, type_);
  if (auto unpacked = unpacker.run(); !unpacked) return unpacked;
  if (archive_read_close(reader.get()) != ARCHIVE_OK) return fail(reader_error(reader.get()));
  return {};
}

}  // namespace qv::platform
