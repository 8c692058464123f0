/*
 * Forks a child that gives up root before it calls the given body, and carries the returned text
 * back to the parent through a pipe. The folder's constructor and the child take their account
 * from the same lookup, so the folder's owner and the child's user agree. The child's exit status
 * separates a refused change of user from an abnormal end and from a usable answer.
 */
#include "support/unprivileged.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qv::testing {

namespace fs = std::filesystem;

namespace {

// The exit status by which the child reports that it could not give up root.
constexpr int kCouldNotDrop = 77;

struct Account {
  uid_t uid;
  gid_t gid;
};

// The account a root test process turns into: "nobody" when the system has it.
Account unprivileged_account() {
  if (::geteuid() != 0) return {::geteuid(), ::getegid()};
  if (const passwd* nobody = ::getpwnam("nobody")) return {nobody->pw_uid, nobody->pw_gid};
  return {65534, 65534};
}

bool drop_root(const Account& account) {
  if (::geteuid() != 0) return true;
  // Groups and gid go first, because they can't be changed once the uid is no longer root's.
  // Setting the real, effective and saved ids together leaves none to return to root with.
  return ::setgroups(0, nullptr) == 0 && ::setresgid(account.gid, account.gid, account.gid) == 0 &&
         ::setresuid(account.uid, account.uid, account.uid) == 0 && ::geteuid() != 0;
}

// The child's answer travels through a pipe, at most this long.
constexpr std::size_t kMaxAnswer = 4096;

}  // namespace

UnprivilegedFolder::UnprivilegedFolder() {
  std::string pattern = (fs::temp_directory_path() / "quorvane-unprivileged-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(std::strerror(errno));
  base_ = pattern;
  // mkdtemp makes the folder with mode 0700; execute alone lets the child pass through to `home`
  // without listing the base.
  fs::permissions(base_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  path_ = base_ / "home";
  fs::create_directory(path_);
  const Account account = unprivileged_account();
  if (::chown(path_.c_str(), account.uid, account.gid) != 0) throw std::runtime_error(std::strerror(errno));
}

UnprivilegedFolder::~UnprivilegedFolder() {
  std::error_code ignored;
  fs::remove_all(base_, ignored);
}

std::optional<std::string> run_unprivileged(const std::function<std::string()>& body, std::string& why_not) {
  int answer_pipe[2];
  if (::pipe(answer_pipe) != 0) {
    why_not = std::strerror(errno);
    return std::nullopt;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    why_not = std::string("fork: ") + std::strerror(errno);
    ::close(answer_pipe[0]);
    ::close(answer_pipe[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(answer_pipe[0]);
    // _exit skips the exit handlers and stdio buffers copied from the test process, which would
    // otherwise run or be written twice.
    if (!drop_root(unprivileged_account())) ::_exit(kCouldNotDrop);
    std::string answer;
    try {
      answer = body();
    } catch (const std::exception& error) {
      answer = std::string("threw: ") + error.what();
    }
    answer.resize(std::min(answer.size(), kMaxAnswer));
    [[maybe_unused]] auto written = ::write(answer_pipe[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(answer_pipe[1]);
  std::string answer;
  char buffer[512];
  // read gives 0 only when no write end is open, which is why the parent closes its own copy
  // first.
  for (ssize_t count; (count = ::read(answer_pipe[0], buffer, sizeof buffer)) != 0;) {
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) break;
    answer.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(answer_pipe[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCouldNotDrop) {
    why_not = "this system allows no change to an unprivileged user";
    return std::nullopt;
  }
  // A crash is a non-empty answer, not nullopt, so the caller doesn't take it for a reason to
  // skip.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the unprivileged part ended abnormally";
  return answer;
}

}  // namespace qv::testing
