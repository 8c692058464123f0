/*
 * Passes one table by reference through each subsystem's add function, binds
 * `take_startup_notices` directly, and returns the finished table for a dispatcher to use.
 */
#include "app/command_table.h"

#include "app/job_commands.h"
#include "app/joined_commands.h"
#include "app/startup.h"
#include "export/export_commands.h"
#include "media/media_commands.h"
#include "shell/shell_commands.h"
#include "translation/translation_commands.h"

namespace qv {

CommandTable build_command_table() {
  CommandTable table;
  add_job_commands(table);
  add_shell_commands(table);
  add_joined_commands(table);
  add_media_commands(table);
  add_export_commands(table);
  add_translation_commands(table);
  table.add("take_startup_notices", take_startup_notices);
  return table;
}

}  // namespace qv
