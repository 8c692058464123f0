#pragma once
#include "app/command_table.h"

namespace qv {

/// Binds the commands of the application shell: settings and folders, editor preferences, the update check.
void add_shell_commands(CommandTable& table);

}  // namespace qv
