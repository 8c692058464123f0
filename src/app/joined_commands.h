#pragma once
// The commands whose work spans two subsystems. Shell must not include media, which sits above
// it, so shell offers its part with the missing answer as a parameter and these commands hand in
// media's answer.
#include <string>

#include "core/registries.h"
#include "core/result.h"
#include "framework/command_table.h"
#include "shell/setup_state.h"

namespace qv {

/// Command: the setup wizard's state, with the check over the models folder.
SetupWizardStatus get_setup_wizard_status(DownloadRegistry& downloads);

/// Command: deletes a file the page names. The file may be a model a recogniser still holds, so it
/// gets the same retries (ending the recogniser processes) as a model file does.
Status remove_path_if_exists(const std::string& path);

void add_joined_commands(CommandTable& table);

}  // namespace qv
