#include "platform/env.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "core/test_hook.h"

namespace qv::platform {
namespace {

// Tests point the program at a fake install.
TestHook<std::optional<std::filesystem::path>>& executable_override() {
  static TestHook<std::optional<std::filesystem::path>> hook;
  return hook;
}

bool is_blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
}

}  // namespace

std::optional<std::string> env_var(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_var_nonblank(const std::string& name) {
  auto value = env_var(name);
  if (!value || is_blank(*value)) return std::nullopt;
  return value;
}

bool set_env_var_unless_set(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), /*overwrite=*/0) == 0;
}

std::optional<std::filesystem::path> executable_path() {
  if (auto replacement = executable_override().get()) return replacement;
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

void set_executable_path_for_tests(std::optional<std::filesystem::path> path) {
  executable_override().set(std::move(path));
}

std::optional<std::filesystem::path> working_dir() {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  if (error) return std::nullopt;
  return path;
}

}  // namespace qv::platform
