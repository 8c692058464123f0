#pragma once

namespace qv {

/// The program's single entry: builds the shell, opens the window and runs its loop until the
/// window closes; the process ends there. The command line is handed on because the window
/// toolkit reads its own options from it, and `--automation` lets a WebDriver session drive the
/// window (end-to-end tests).
[[noreturn]] void run(int argc, char** argv);

}  // namespace qv
