#pragma once
#include "framework/command_table.h"

namespace qv {

/// Binds the commands of the offline translator's install and status.
void add_translation_commands(CommandTable& table);

}  // namespace qv
