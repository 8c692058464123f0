/*
 * Gives a test its own folder tree and points the process environment and the program's own path
 * into it. The constructor changes variables through set_env, which remembers each first value,
 * and the destructor puts these back before it removes the tree. Environment and working folder
 * belong to the whole process, so tests using these classes cannot run side by side in one
 * process.
 */
#include "support/sandbox.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/env.h"
#include "shell/app_paths.h"

namespace qv::testing {

namespace fs = std::filesystem;

namespace {
fs::path fresh_root() {
  const char* base = std::getenv("QUORVANE_TEST_TMP");
  fs::path parent = base && *base ? fs::path(base) : fs::path(QUORVANE_BINARY_DIR) / "test-sandboxes";
  fs::create_directories(parent);
  std::random_device random;
  for (;;) {
    fs::path candidate = parent / ("sandbox-" + std::to_string(random()));
    // create_directory answers false for a name already taken, and the loop then draws another
    // number. The canonical path has no symlinks, so it compares equal to paths the program has
    // resolved.
    if (fs::create_directory(candidate)) return fs::canonical(candidate);
  }
}
}  // namespace

Sandbox::Sandbox() : root_(fresh_root()) {
  fs::create_directories(root_ / "localappdata");
  fs::create_directories(root_ / "home");
  fs::create_directories(root_ / "tmp");
  fs::create_directories(root_ / "runtime");
  // Replace leaves the owner's rights alone (0700), which the XDG rules demand of a runtime
  // folder.
  fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  set_env("LOCALAPPDATA", (root_ / "localappdata").string());
  set_env("HOME", (root_ / "home").string());
  // An inherited value would lead out of the sandbox; without it, the XDG default lies under HOME.
  set_env("XDG_DATA_HOME", std::nullopt);
  set_env("XDG_RUNTIME_DIR", (root_ / "runtime").string());
  set_env("TMPDIR", (root_ / "tmp").string());
  // The Vulkan build set-up made is installed only where a test names it.
  set_env("QUORVANE_WHISPER_VULKAN_DIR", (root_ / "no-vulkan-build").string());
  make_project_root(project());
  fs::create_directories(project() / "bin");
  write_file(project() / "bin" / "quorvane", "");
  platform::set_executable_path_for_tests(project() / "bin" / "quorvane");
}

Sandbox::~Sandbox() {
  platform::set_executable_path_for_tests(std::nullopt);
  // An empty optional means the variable was unset before, which differs from set to an empty
  // text.
  for (const auto& [name, value] : saved_env_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::error_code ignored;
  // Gives back rights a test may have taken from the root folder, as removal needs them. Errors
  // are ignored because a destructor must not throw.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root_, ignored);
}

void Sandbox::make_project_root(const fs::path& folder) {
  fs::create_directories(folder / kShellProjectDir);
  std::ofstream(folder / "package.json") << "{}";
  std::ofstream(folder / kShellProjectDir / kShellConfigFile) << "{}";
}

fs::path Sandbox::sub(const std::string& name) const {
  fs::path folder = root_ / name;
  if (!fs::create_directory(folder)) {
    throw std::runtime_error("Sandbox folder " + folder.string() + " exists already; pick another name");
  }
  return folder;
}

void Sandbox::set_env(const std::string& name, const std::optional<std::string>& value) {
  // Only the first change saves the old value: with HOME at /a, setting b and then c still
  // restores /a.
  if (!saved_env_.contains(name)) {
    const char* old = std::getenv(name.c_str());
    saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

void Sandbox::write_file(const fs::path& path, const std::string& content) const {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string Sandbox::read_file(const fs::path& path) const {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

WorkingFolder::WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }

WorkingFolder::~WorkingFolder() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qv::testing
