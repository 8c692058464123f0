#include "platform/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace qv::platform {

DeleteAttempt delete_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return {.deleted = true};
  const int error = errno;
  return {.deleted = false, .in_use = error == EBUSY || error == ETXTBSY, .error_text = system_error_text(error)};
}

std::optional<std::string> file_identity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const auto nanoseconds = [](const timespec& time) {
    return std::to_string(time.tv_sec) + "." + std::to_string(time.tv_nsec);
  };
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" +
         nanoseconds(info.st_mtim) + ":" + nanoseconds(info.st_ctim);
}

HeadRead read_file_head(const std::filesystem::path& path, std::size_t max_bytes) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return {HeadReadStage::open, system_error_text(errno)};
  std::vector<char> buffer(max_bytes, '\0');
  ssize_t count;
  do {
    count = ::read(file.get(), buffer.data(), buffer.size());
  } while (count < 0 && errno == EINTR);
  if (count < 0) return {HeadReadStage::read, system_error_text(errno)};
  return {};
}

namespace {

constexpr std::uint64_t kWritebackStep = 8 << 20;

int open_no_follow(const std::filesystem::path& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | flags, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A link planted where the download writes would turn the write into one into its target (any
// file the user may write), so the link itself is removed and the file made afresh beside it.
Result<int> open_with(const std::filesystem::path& path, int flags) {
  int fd = open_no_follow(path, flags);
  if (fd < 0 && errno == ELOOP) {
    if (::unlink(path.c_str()) != 0) return fail(system_error_text(errno));
    fd = open_no_follow(path, flags);
  }
  if (fd < 0) return fail(system_error_text(errno));
  // A FIFO or device in its place is refused; O_NONBLOCK kept the open itself from waiting on one.
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const int status_flags = regular ? ::fcntl(fd, F_GETFL) : -1;
  if (!regular || status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return fail("it is not a regular file");
  }
  return fd;
}

}  // namespace

Result<DownloadFile> DownloadFile::open_for_append(const std::filesystem::path& path) {
  auto fd = open_with(path, O_APPEND);
  if (!fd) return Error{fd.error()};
  return DownloadFile(UniqueFd(*fd));
}

Result<DownloadFile> DownloadFile::create_empty(const std::filesystem::path& path) {
  auto fd = open_with(path, O_TRUNC);
  if (!fd) return Error{fd.error()};
  return DownloadFile(UniqueFd(*fd));
}

Status DownloadFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(system_error_text(errno));
    if (written == 0) return fail("the disk accepted no bytes");
    bytes.remove_prefix(static_cast<std::size_t>(written));
    not_yet_written_back_ += static_cast<std::uint64_t>(written);
  }
  // Starting the disk writes as the file grows, without waiting for them, keeps the final flush
  // short: otherwise a large model's every byte would wait for it at the end.
  if (not_yet_written_back_ >= kWritebackStep) {
    ::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    not_yet_written_back_ = 0;
  }
  return {};
}

Status DownloadFile::sync() {
  if (::fsync(fd_.get()) != 0) return fail(system_error_text(errno));
  return {};
}

}  // namespace qv::platform
