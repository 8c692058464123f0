#pragma once
#include "framework/command_table.h"

namespace qv {

/// Every command of the program, bound by the subsystem that owns it.
CommandTable build_command_table();

}  // namespace qv
