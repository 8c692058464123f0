#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>

#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace qv::platform {
namespace {

// Linux moves at most this much per write or read call; bigger contents take several calls.
constexpr std::size_t kMaxIoChunk = 1 << 30;
constexpr int kMaxTempNameAttempts = 100;

// The temporary file beside the target; removed unless it was renamed into place.
class TempFile {
 public:
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!committed_) ::unlink(path_.c_str());
  }
  const std::filesystem::path& path() const { return path_; }
  UniqueFd& fd() { return fd_; }
  void mark_committed() { committed_ = true; }

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
  bool committed_ = false;
};

// O_EXCL makes a clash harmless; the random part only makes one unlikely.
std::string random_suffix() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::to_string(getpid()) + "-" + std::to_string(generator());
}

// A rewrite keeps the old file's permissions; a new file gets the usual ones.
std::optional<mode_t> existing_mode(const std::filesystem::path& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 07777;
  return std::nullopt;
}

Result<std::unique_ptr<TempFile>> create_temp_beside(const std::filesystem::path& target) {
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // A long target name is shortened so the temporary name stays within the 255-byte limit.
  const auto base_name = "." + target.filename().string().substr(0, 100) + ".tmp-";
  for (int attempt = 0; attempt < kMaxTempNameAttempts; ++attempt) {
    auto path = folder / (base_name + random_suffix());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return std::make_unique<TempFile>(std::move(path), fd);
    if (errno != EEXIST) return fail(system_error_text(errno));
  }
  return fail(system_error_text(EEXIST));
}

Status write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    auto written = ::write(fd, content.data(), std::min(content.size(), kMaxIoChunk));
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Makes the rename itself durable; a file system that cannot sync folders still has the data.
void sync_folder_best_effort(const std::filesystem::path& target) {
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view content) {
  const auto mode = existing_mode(target);
  auto temp = create_temp_beside(target);
  if (!temp) return fail(temp.error());
  TempFile& file = **temp;

  if (mode && ::fchmod(file.fd().get(), *mode) != 0) return fail(system_error_text(errno));
  if (auto written = write_all(file.fd().get(), content); !written) return written;
  if (::fsync(file.fd().get()) != 0) return fail(system_error_text(errno));
  if (file.fd().close() != 0) return fail(system_error_text(errno));
  if (::rename(file.path().c_str(), target.c_str()) != 0) return fail(system_error_text(errno));
  file.mark_committed();
  sync_folder_best_effort(target);
  return {};
}

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(system_error_text(errno));
  struct stat info {};
  std::string bytes;
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    // One byte more than the size lets the read that finds the end avoid a reallocation.
    bytes.reserve(static_cast<std::size_t>(info.st_size) + 1);
  }
  // Files in /proc report size 0, so the loop reads to the end rather than to the size.
  constexpr std::size_t kChunk = 1 << 16;
  for (;;) {
    const std::size_t old_size = bytes.size();
    std::size_t room = bytes.capacity() - old_size;
    if (room == 0) room = std::max(kChunk, old_size);
    bytes.resize(old_size + std::min(room, kMaxIoChunk));
    auto count = ::read(fd.get(), bytes.data() + old_size, bytes.size() - old_size);
    if (count < 0) {
      if (errno == EINTR) {
        bytes.resize(old_size);
        continue;
      }
      return fail(system_error_text(errno));
    }
    bytes.resize(old_size + static_cast<std::size_t>(count));
    if (count == 0) return bytes;
  }
}

Status exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    return fail(system_error_text(errno));
  }
  return {};
}

}  // namespace qv::platform
