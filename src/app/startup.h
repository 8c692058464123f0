#pragma once
#include <ostream>

#include "core/app_handle.h"

namespace qv {

/// Runs once when the window has loaded: removes the temporary files of state-file saves whose
/// writer is gone, makes sure a models folder is configured, then removes partial model files,
/// writing one line to `diagnostics` when it removed any.
void perform_startup_maintenance(const AppHandle& app, std::ostream& diagnostics);

}  // namespace qv
