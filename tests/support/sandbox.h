#pragma once
// A private folder per test, with every variable that decides where the program writes
// (application data, job folders, home) pointed inside it, and the program's own path set to
// a fake executable inside it. Everything is restored and removed at the end.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::testing {

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  /// The application-data folder the program resolves ($LOCALAPPDATA/Quorvane).
  std::filesystem::path app_data() const { return root_ / "localappdata" / "Quorvane"; }
  /// Makes `folder` a project root (package.json and the shell configuration file).
  static void make_project_root(const std::filesystem::path& folder);
  /// Where the fake executable lies; a project root is made at `project()`.
  std::filesystem::path project() const { return root_ / "project"; }

  /// A new empty folder `name` inside the sandbox, for tests that look at a whole folder's entries.
  std::filesystem::path sub(const std::string& name) const;

  void set_env(const std::string& name, const std::optional<std::string>& value);
  void unset_env(const std::string& name) { set_env(name, std::nullopt); }
  void write_file(const std::filesystem::path& path, const std::string& content) const;
  std::string read_file(const std::filesystem::path& path) const;

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_env_;
};

/// Runs with the working folder set to `folder` and restores it at the end, so tests can pass
/// names exactly as a user in that folder could type them.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& folder);
  ~WorkingFolder();
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

/// The names of the entries of `folder`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace qv::testing
