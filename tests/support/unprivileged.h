#pragma once
// Runs part of a test as an ordinary user, for faults that root never meets (a file it cannot
// read). CI runs the tests as root: there the part runs in a child process that gives up root
// for the "nobody" user; run by anyone else, the child simply keeps that user.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qv::testing {

/// A folder the unprivileged user owns, below a world-traversable base (the system's /tmp), so
/// the child can reach it whatever folder the test's own sandbox lies in. Removed at the end.
class UnprivilegedFolder {
 public:
  UnprivilegedFolder();
  ~UnprivilegedFolder();
  UnprivilegedFolder(const UnprivilegedFolder&) = delete;
  UnprivilegedFolder& operator=(const UnprivilegedFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path base_;
  std::filesystem::path path_;
};

/// Runs `body` in a forked child without root and answers the text it returned (empty means all
/// was as expected), or none with the reason in `why_not` when no unprivileged user could be
/// taken on (the caller then skips, saying why).
std::optional<std::string> run_unprivileged(const std::function<std::string()>& body, std::string& why_not);

}  // namespace qv::testing
