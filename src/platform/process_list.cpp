#include "platform/process_list.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>
// glibc 2.36 declares the pidfd calls without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/unique_fd.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

struct StatFields {
  int parent_pid = 0;
  std::uint64_t start_time = 0;
};

// /proc/<pid>/stat: "pid (comm) state ppid ... starttime ...". The command name may hold
// blanks and parentheses, so the fields are counted from the last ')'.
std::optional<StatFields> read_stat(const std::string& pid_text) {
  std::ifstream file("/proc/" + pid_text + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(name_end + 1));
  std::string field;
  StatFields stat;
  // After the name: state (3), ppid (4), ..., starttime (22).
  for (int index = 3; index <= 22 && fields >> field; ++index) {
    if (index == 4) stat.parent_pid = std::stoi(field);
    if (index == 22) {
      stat.start_time = std::stoull(field);
      return stat;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> read_executable(const std::string& pid_text) {
  std::error_code error;
  fs::path target = fs::read_symlink("/proc/" + pid_text + "/exe", error);
  if (error || target.empty()) return std::nullopt;
  // A program whose file was replaced or removed while it runs shows its old path so marked.
  constexpr std::string_view kDeleted = " (deleted)";
  std::string text = target.native();
  if (text.size() > kDeleted.size() && text.ends_with(kDeleted)) {
    text.resize(text.size() - kDeleted.size());
    target = text;
  }
  return target;
}

std::optional<int> parse_pid(const std::string& name) {
  int pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

std::optional<ProcessEntry> read_entry(int pid) {
  const std::string pid_text = std::to_string(pid);
  try {
    auto stat = read_stat(pid_text);
    if (!stat) return std::nullopt;
    auto executable = read_executable(pid_text);
    if (!executable) return std::nullopt;
    return ProcessEntry{pid, stat->parent_pid, stat->start_time, *executable};
  } catch (const std::exception&) {  // a malformed number in the stat line
    return std::nullopt;
  }
}

bool wait_for_end(int pidfd, std::chrono::milliseconds wait) {
  pollfd watched{pidfd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&watched, 1, static_cast<int>(wait.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> processes;
  std::error_code error;
  fs::directory_iterator entries("/proc", error);
  if (error) return processes;
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    auto pid = parse_pid(entries->path().filename().string());
    if (!pid) continue;
    if (auto entry = read_entry(*pid)) processes.push_back(std::move(*entry));
  }
  return processes;
}

int own_pid() { return static_cast<int>(::getpid()); }

std::uint64_t own_start_time() {
  static const std::uint64_t start = [] {
    auto entry = read_stat(std::to_string(::getpid()));
    return entry ? entry->start_time : 0;
  }();
  return start;
}

bool end_process(const ProcessEntry& entry, std::chrono::milliseconds wait) {
  // Opened first, checked second: from here on the pidfd names one process for good, so when
  // its start time still matches the snapshot the signal cannot reach anything else.
  UniqueFd pidfd(pidfd_open(static_cast<pid_t>(entry.pid), 0));
  if (!pidfd.valid()) return false;
  auto now = read_entry(entry.pid);
  if (!now || now->start_time != entry.start_time) return false;
  if (pidfd_send_signal(pidfd.get(), SIGKILL, nullptr, 0) != 0) return false;
  wait_for_end(pidfd.get(), wait);
  return true;
}

}  // namespace qv::platform
