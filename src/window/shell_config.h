#pragma once
// The shell configuration: the product's identity, the one window and what the page may load.
// Built once at start from the configuration text compiled into the program, on a thread of its
// own with a large stack, before any window exists.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/result.h"
#include "window/frontend_assets.h"

namespace qv {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // the page, relative to the app's origin
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_url;
  WindowConfig main_window;
  /// The SHA-256 source expressions of the page's inline scripts, joined by blanks.
  std::string inline_script_hashes;
};

inline constexpr std::size_t kConfigThreadStackBytes = 8 * 1024 * 1024;

/// Reads the configuration compiled into `table`. Throws std::runtime_error naming the value that
/// is wrong; the program cannot start without it.
ShellConfig build_shell_config(const FrontendAssetTable& table);

/// Runs `build_shell_config` on its own thread with an 8 MiB stack and waits for it. The error is
/// the line start-up writes to standard error before it ends with exit code 101.
Result<ShellConfig> build_shell_config_on_own_thread(const FrontendAssetTable& table);

/// True for a semantic version "MAJOR.MINOR.PATCH" with an optional "-pre" and "+build" part.
bool is_semantic_version(std::string_view text);

}  // namespace qv
