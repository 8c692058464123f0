#include "app/command_table.h"

#include "app/job_commands.h"
#include "app/joined_commands.h"
#include "export/export_commands.h"
#include "media/media_commands.h"
#include "shell/shell_commands.h"

namespace qv {

CommandTable build_command_table() {
  CommandTable table;
  add_job_commands(table);
  add_shell_commands(table);
  add_joined_commands(table);
  add_media_commands(table);
  add_export_commands(table);
  return table;
}

}  // namespace qv
