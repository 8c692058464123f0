#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <charconv>
#include <optional>
#include <random>
#include <string_view>

#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace qv::platform {
namespace {

// Linux moves at most this much per write or read call; bigger contents take several calls.
constexpr std::size_t kMaxIoChunk = 1 << 30;
constexpr int kMaxTempNameAttempts = 100;
constexpr std::string_view kTempMarker = ".tmp-";
constexpr mode_t kNewFileMode = 0644;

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

// The process's umask, read without changing it (umask() itself sets it, racing other threads).
mode_t current_umask() {
  auto status = read_file_bytes("/proc/self/status");
  constexpr std::string_view key = "\nUmask:\t";
  if (!status) return 022;
  const auto at = status->find(key);
  if (at == std::string::npos) return 022;
  unsigned value = 022;
  const char* first = status->data() + at + key.size();
  std::from_chars(first, status->data() + status->size(), value, 8);
  return static_cast<mode_t>(value & 0777);
}

// A rewrite keeps the old file's permissions; a new file gets the usual ones.
mode_t final_mode(const std::filesystem::path& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 07777;
  return kNewFileMode & ~current_umask();
}

Result<std::unique_ptr<TempFile>> create_temp_beside(const std::filesystem::path& target) {
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // A long target name is shortened so the temporary name stays within the 255-byte limit.
  const auto base_name = "." + target.filename().string().substr(0, 100) + std::string(kTempMarker);
  for (int attempt = 0; attempt < kMaxTempNameAttempts; ++attempt) {
    auto path = folder / (base_name + random_suffix());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view content, FlushToDisk flush) {
  auto temp = create_temp_beside(target);
  if (!temp) return fail(temp.error());
  TempFile& file = **temp;

  if (auto written = write_all(file.fd().get(), content); !written) return written;
  if (flush == FlushToDisk::Yes && ::fsync(file.fd().get()) != 0) return fail(system_error_text(errno));
  if (::fchmod(file.fd().get(), final_mode(target)) != 0) return fail(system_error_text(errno));
  if (file.fd().close() != 0) return fail(system_error_text(errno));
  if (::rename(file.path().c_str(), target.c_str()) != 0) return fail(system_error_text(errno));
  file.mark_committed();
  if (flush == FlushToDisk::Yes) sync_folder_best_effort(target);
  return {};
}

Status flush_file_to_disk(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(system_error_text(errno));
  if (::fsync(fd.get()) != 0) return fail(system_error_text(errno));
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

Result<std::optional<std::string>> read_existing_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return std::optional<std::string>();
  // A folder holds no content to lose; writing over it fails on its own.
  if (S_ISDIR(info.st_mode)) return std::optional<std::string>();
  return fail(bytes.error());
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // O_NONBLOCK keeps a FIFO from blocking the open; only a regular file is read after it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail(system_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(system_error_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(system_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail("it is not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return fail("it is larger than " + std::to_string(max_bytes / (1024 * 1024)) + " MiB");
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t filled = 0;
  // The file may grow while it is read; what lies past the size seen here stays unread.
  while (filled < bytes.size()) {
    const auto count = ::pread(fd.get(), bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail(system_error_text(errno));
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  bytes.resize(filled);
  return bytes;
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& target) {
  std::filesystem::path lock_path = target;
  lock_path += ".lock";
  UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return fail(system_error_text(errno));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(system_error_text(errno));
  }
  return FileLock(std::move(fd));
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& target) {
  std::filesystem::path lock_path = target;
  lock_path += ".lock";
  UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return fail(system_error_text(errno));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    if (errno != EINTR) return fail(system_error_text(errno));
  }
  return std::optional<FileLock>(FileLock(std::move(fd)));
}

namespace {

// ".settings.json.tmp-<pid>-<random>": the writer's process id, or none for any other name.
std::optional<pid_t> temp_file_writer(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  const auto marker = name.rfind(kTempMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(marker + kTempMarker.size());
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash + 1 == rest.size()) return std::nullopt;
  if (rest.substr(dash + 1).find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
  if (error != std::errc{} || end != rest.data() + dash || pid <= 0) return std::nullopt;
  return pid;
}

bool process_is_gone(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

std::size_t remove_stale_temp_files(const std::filesystem::path& folder) {
  std::error_code error;
  std::size_t removed = 0;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const auto writer = temp_file_writer(it->path().filename().native());
    if (!writer || !process_is_gone(*writer)) continue;
    if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace qv::platform
