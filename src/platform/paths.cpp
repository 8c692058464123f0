#include "platform/paths.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "core/utf8.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_list.h"

namespace qv::platform {
namespace {

constexpr const char* kAppFolderName = "Quorvane";
// Far more than jobs of one prefix can start in one millisecond; a bound keeps a broken
// folder from turning the loop endless.
constexpr int kMaxJobDirSuffix = 10000;
// Inside each job folder: "<pid> <start time>" of the process that made it.
constexpr const char* kOwnerFileName = ".owner";

std::string own_identity() { return std::to_string(own_pid()) + " " + std::to_string(own_start_time()); }

// When the system started, in seconds since 1970 (the "btime" line of /proc/stat); none when
// it cannot be read.
std::optional<long long> boot_time() {
  auto stat = read_file_bytes("/proc/stat");
  if (!stat) return std::nullopt;
  const auto line = stat->find("\nbtime ");
  if (line == std::string::npos) return std::nullopt;
  const char* digits = stat->c_str() + line + 7;
  char* end = nullptr;
  const long long seconds = std::strtoll(digits, &end, 10);
  return end == digits ? std::nullopt : std::optional<long long>(seconds);
}

// The owner mark is written without waiting for the disk, so after a power cut a folder can be
// left with an empty mark or none; a folder older than the system's start has no owner either way.
bool made_before_boot(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return false;
  const auto booted = boot_time();
  return booted && info.st_mtim.tv_sec < *booted;
}

// The owner is gone when no process has its id, or the one that has it started at another time.
bool owner_is_gone(const std::filesystem::path& folder) {
  auto owner = read_file_bytes(folder / kOwnerFileName);
  const auto blank = owner ? owner->find(' ') : std::string::npos;
  // Without a whole mark, a folder is being made this moment, unless the system started since.
  if (blank == std::string::npos) return made_before_boot(folder);
  std::string stat_text;
  if (auto stat = read_file_bytes("/proc/" + owner->substr(0, blank) + "/stat")) stat_text = *stat;
  if (stat_text.empty()) return true;
  // Field 22, counted after the parenthesised command name that may hold blanks.
  std::size_t at = stat_text.rfind(')');
  for (int field = 2; field < 22 && at != std::string::npos; ++field) at = stat_text.find(' ', at + 1);
  if (at == std::string::npos) return true;
  const auto end = stat_text.find(' ', at + 1);
  return stat_text.substr(at + 1, end - at - 1) != owner->substr(blank + 1);
}

std::filesystem::path job_base_location() {
  if (auto runtime_dir = env_var_nonblank("XDG_RUNTIME_DIR")) {
    return std::filesystem::path(*runtime_dir) / "quorvane";
  }
  std::filesystem::path temp_root = env_var_nonblank("TMPDIR").value_or("/tmp");
  return temp_root / ("quorvane-" + std::to_string(geteuid()));
}

// The base is shared by every job of this user, so anything another user could have planted
// or could read is refused rather than used.
Status check_private_folder(const std::filesystem::path& base) {
  struct stat info {};
  if (lstat(base.c_str(), &info) != 0) {
    return fail(path_to_text(base) + ": " + system_error_text(errno));
  }
  if (S_ISLNK(info.st_mode)) {
    return fail(path_to_text(base) +
                " is a symbolic link, not a private folder; remove it and try again");
  }
  if (!S_ISDIR(info.st_mode)) {
    return fail(path_to_text(base) + " is not a folder; remove it and try again");
  }
  if (info.st_uid != geteuid()) {
    return fail(path_to_text(base) +
                " belongs to another user; remove it or set TMPDIR to a private folder");
  }
  if ((info.st_mode & 0077) != 0 && chmod(base.c_str(), 0700) != 0) {
    return fail(path_to_text(base) + ": " + system_error_text(errno));
  }
  return {};
}

Result<long long> unix_time_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  if (ms < 0) return fail("The system clock is set before 1970; set the clock and try again.");
  return static_cast<long long>(ms);
}

}  // namespace

std::filesystem::path app_data_dir() {
  // Paths below this folder go to the page as text and come back as text (the models folder in
  // settings.json, the recovery file), so a base that is not valid UTF-8 would make the text
  // name another place than the bytes; such a base is passed over.
  const auto usable = [](const std::optional<std::string>& base) { return base && is_valid_utf8(*base); };
  if (auto local = env_var_nonblank("LOCALAPPDATA"); usable(local)) {
    return std::filesystem::path(*local) / kAppFolderName;
  }
  if (auto data_home = env_var_nonblank("XDG_DATA_HOME"); usable(data_home)) {
    return std::filesystem::path(*data_home) / kAppFolderName;
  }
  std::filesystem::path home = env_var("HOME").value_or("");
  return home / ".local" / "share" / kAppFolderName;
}

Result<std::filesystem::path> private_job_base() {
  auto base = job_base_location();
  std::error_code ignored;
  std::filesystem::create_directories(base.parent_path(), ignored);
  if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(path_to_text(base) + ": " + system_error_text(errno));
  }
  if (auto checked = check_private_folder(base); !checked) return fail(checked.error());
  return base;
}

Result<std::filesystem::path> make_exclusive_job_dir(const std::string& prefix) {
  auto now_ms = unix_time_ms();
  if (!now_ms) return fail(now_ms.error());
  auto base = private_job_base();
  if (!base) return fail("Could not create temp dir: " + base.error());

  const std::string name = prefix + "_" + std::to_string(*now_ms);
  for (int suffix = 0; suffix <= kMaxJobDirSuffix; ++suffix) {
    auto candidate = *base / (suffix == 0 ? name : name + "-" + std::to_string(suffix));
    if (mkdir(candidate.c_str(), 0700) == 0) {
      // Marks whose folder it is, so a later start can tell a folder of a program that died.
      // Nobody needs the mark after a power cut, so the job does not wait for the disk.
      (void)write_file_atomic(candidate / kOwnerFileName, own_identity(), FlushToDisk::No);
      return candidate;
    }
    if (errno != EEXIST) return fail("Could not create temp dir: " + system_error_text(errno));
  }
  return fail("Could not create temp dir: " + system_error_text(EEXIST));
}

std::size_t remove_orphaned_job_dirs() {
  auto base = private_job_base();
  if (!base) return 0;
  std::size_t removed = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(*base, error), end; !error && it != end; it.increment(error)) {
    std::error_code entry_error;
    if (it->is_symlink(entry_error) || !it->is_directory(entry_error) || !owner_is_gone(it->path())) continue;
    std::filesystem::remove_all(it->path(), entry_error);
    if (!entry_error) ++removed;
  }
  return removed;
}

std::string path_to_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string system_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r answers a pointer that may or may not be the buffer.
  return strerror_r(error_number, buffer, sizeof buffer);
}

}  // namespace qv::platform
