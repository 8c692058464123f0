/*
 * Turns the configuration text compiled into the program into a checked `ShellConfig`. Small
 * readers fetch one value each and throw through `config_error` on the first bad one, so a config
 * that is returned has passed every check. `build_shell_config_on_own_thread` runs that build on a
 * separate thread and turns an exception into a failed `Result`.
 */
#include "window/shell_config.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include "core/json.h"
#include "platform/thread.h"

namespace qv {

namespace {

// Being noreturn, it lets callers use a value straight after testing it, with no else branch.
[[noreturn]] void config_error(const std::string& text) { throw std::runtime_error(text); }

std::string text_field(const Json& object, std::string_view key) {
  const Json* value = json_find(object, key);
  if (value == nullptr || !value->is_string()) {
    config_error("the shell configuration needs the text `" + std::string(key) + "`");
  }
  return value->get<std::string>();
}

std::uint32_t size_field(const Json& object, std::string_view key) {
  const Json* value = json_find(object, key);
  // The type test comes first, so `get` only runs on an unsigned number. The range 1 to 100000
  // makes the later narrowing to 32 bits lossless.
  if (value == nullptr || !value->is_number_unsigned() || value->get<std::uint64_t>() == 0 ||
      value->get<std::uint64_t>() > 100000) {
    config_error("the window size `" + std::string(key) + "` must be a whole number of pixels");
  }
  return value->get<std::uint32_t>();
}

// Empty text is not a number, which rejects "host:" in an address and the missing part in "1..3".
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

/// The development server address must read "http://host:port" or "http://host".
void check_dev_url(const std::string& url) {
  constexpr std::string_view kScheme = "http://";
  if (!std::string_view(url).starts_with(kScheme) || url.size() == kScheme.size()) {
    config_error("the development server address `" + url + "` is not an http URL");
  }
  std::string_view authority = std::string_view(url).substr(kScheme.size());
  authority = authority.substr(0, authority.find('/'));
  std::size_t colon = authority.rfind(':');
  if (authority.empty() || colon == 0 ||
      (colon != std::string_view::npos && !all_digits(authority.substr(colon + 1)))) {
    config_error("the development server address `" + url + "` has no valid host and port");
  }
}

// The first window labelled "main" wins. An entry without a text label ahead of it throws instead
// of being skipped.
WindowConfig main_window_from(const Json& config) {
  const Json* windows = json_find(config, "windows");
  if (windows == nullptr || !windows->is_array()) config_error("the shell configuration lists no windows");
  for (const Json& window : *windows) {
    if (text_field(window, "label") != "main") continue;
    return WindowConfig{"main", text_field(window, "title"), text_field(window, "url"), size_field(window, "width"),
                        size_field(window, "height")};
  }
  config_error("the shell configuration has no window `main`");
}

std::string joined_hashes(const FrontendAssetTable& table) {
  std::string joined;
  for (std::string_view hash : table.inline_script_hashes) {
    // Skipping empty entries keeps stray blanks out of the joined list.
    if (hash.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined.append(hash);
  }
  return joined;
}

}  // namespace

bool is_semantic_version(std::string_view text) {
  std::string_view core = text.substr(0, text.find_first_of("-+"));
  // A suffix begins at the first '-' or '+', so "1.2.3-" fails here for having nothing after the
  // sign.
  if (core.size() != text.size()) {
    std::string_view rest = text.substr(core.size() + 1);
    if (rest.empty()) return false;
  }
  int parts = 0;
  std::size_t start = 0;
  // The test is <= so that a trailing dot still yields an empty last part, which is refused:
  // "1.2." reaches start 4 with size 4. After the last real part, start is size + 1 and the loop
  // ends.
  while (start <= core.size()) {
    std::size_t end = core.find('.', start);
    if (end == std::string_view::npos) end = core.size();
    std::string_view part = core.substr(start, end - start);
    // A lone "0" is fine, but "01" is refused because of its leading zero.
    if (!all_digits(part) || (part.size() > 1 && part.front() == '0')) return false;
    ++parts;
    start = end + 1;
  }
  return parts == 3;
}

ShellConfig build_shell_config(const FrontendAssetTable& table) {
  auto parsed = parse_json_strict(table.shell_config_json);
  if (!parsed) config_error("the shell configuration is not valid JSON: " + parsed.error());
  const Json& config = *parsed;

  ShellConfig shell;
  shell.product_name = text_field(config, "productName");
  shell.version = text_field(config, "version");
  if (!is_semantic_version(shell.version)) {
    config_error("the version `" + shell.version + "` is not a semantic version");
  }
  shell.identifier = text_field(config, "identifier");
  shell.dev_url = text_field(config, "devUrl");
  check_dev_url(shell.dev_url);
  shell.main_window = main_window_from(config);
  shell.inline_script_hashes = joined_hashes(table);
  return shell;
}

// The lambda writes to locals of this function by reference, which relies on the thread having
// finished before they are read.
Result<ShellConfig> build_shell_config_on_own_thread(const FrontendAssetTable& table) {
  std::optional<ShellConfig> built;
  std::string failure;
  Status started = platform::run_on_sized_thread(kConfigThreadStackBytes, "shell-config-gen", [&] {
    // Both handlers keep exceptions inside the thread's function and leave `built` empty, which is
    // how the failure is recognised afterwards.
    try {
      built = build_shell_config(table);
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "unknown failure";
    }
  });
  // A thread that could not be started is reported separately, since `failure` would be empty
  // then.
  if (!started) return fail(started.error());
  if (!built) return fail("the generated shell configuration failed during its creation: " + failure);
  return std::move(*built);
}

}  // namespace qv
