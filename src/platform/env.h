#pragma once
// Environment variables and the program's own location.
#include <filesystem>
#include <optional>
#include <string>

namespace qv::platform {

/// The variable's value, or none when it is not set. Values that are not valid UTF-8 are
/// returned as they are (callers that need text decide).
std::optional<std::string> env_var(const std::string& name);
/// The variable's value when it is set and holds something other than blanks.
std::optional<std::string> env_var_nonblank(const std::string& name);

/// Sets the variable for this process and the processes it starts, unless it is already set (a
/// value the user gave wins). Changing the environment is not safe once other threads run, so
/// call it before the program starts any. False when the variable could not be set.
bool set_env_var_unless_set(const std::string& name, const std::string& value);

/// The running executable's path (/proc/self/exe), or the path set by
/// `set_executable_path_for_tests`. None when it cannot be determined.
std::optional<std::filesystem::path> executable_path();
void set_executable_path_for_tests(std::optional<std::filesystem::path> path);

/// The current working folder, or none when it cannot be determined.
std::optional<std::filesystem::path> working_dir();

}  // namespace qv::platform
