#pragma once
#include "framework/command_table.h"

namespace qv {

/// Binds the commands of the application shell: FFmpeg tools, file and folder commands, settings
/// and folders, setup-wizard state, editor preferences, the update check.
void add_shell_commands(CommandTable& table);

}  // namespace qv
