#pragma once
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "core/app_handle.h"

namespace qv {

/// Runs once when the window has loaded: removes the temporary files of state-file saves whose
/// writer is gone and the job folders of programs that died, makes sure a models folder is configured, then removes partial model files,
/// writing one line to `diagnostics` when it removed any.
void perform_startup_maintenance(const AppHandle& app, std::ostream& diagnostics);

/// The texts the start-up maintenance left for the status line; each is answered once.
std::vector<std::string> take_startup_notices(const AppHandle& app);

/// Before the program ends (its window closed, SIGTERM or SIGINT): cancels every running job
/// and waits up to `patience` for them to end, so their child processes are stopped and their
/// folders removed. What does not end in time dies with the program; its folder goes at the
/// next start.
void end_running_jobs(const AppHandle& app, std::chrono::milliseconds patience);

}  // namespace qv
