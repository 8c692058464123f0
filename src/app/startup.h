#pragma once
#include <ostream>

#include "core/app_handle.h"

namespace qv {

/// Runs once when the window has loaded: makes sure a models folder is configured, then removes
/// partial model files, writing one line to `diagnostics` when it removed any.
void perform_startup_maintenance(const AppHandle& app, std::ostream& diagnostics);

}  // namespace qv
