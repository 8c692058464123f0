#pragma once
// The desktop shell over GTK 3 and WebKitGTK: one window showing the embedded front end, the
// bridge between the page and the command dispatcher, and the plug-ins the page uses (shortcut
// blocker, URL opener, file dialogs).
#include <functional>

#include "framework/command_table.h"

namespace qv::gtk {

struct ShellOptions {
  /// Accept a WebDriver session (WebKitWebDriver) that drives the window.
  bool automation = false;
  /// The machine has a GPU that WebKit can composite with; without one it paints in software.
  /// `run_shell` finds it out.
  bool gpu = true;
  /// Binds commands beyond the program's own; only the end-to-end test host uses it.
  std::function<void(CommandTable&)> extra_commands;
};

/// Reads the options the program understands from its command line (after GTK took its own).
ShellOptions parse_command_line(int argc, char** argv);

/// Starts the shell and runs its loop; ends the process when the window closes, or with exit
/// code 101 when the shell configuration cannot be built.
[[noreturn]] void run_shell(int argc, char** argv, ShellOptions options);

}  // namespace qv::gtk
