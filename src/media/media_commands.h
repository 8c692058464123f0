#pragma once
#include "framework/command_table.h"

namespace qv {

/// Binds the commands of the speech engine, the transcription pipeline and the exports.
void add_media_commands(CommandTable& table);

}  // namespace qv
