#include "shell/shell_commands.h"

#include "shell/app_paths.h"
#include "shell/editor_prefs.h"
#include "shell/update_check.h"

namespace qv {

void add_shell_commands(CommandTable& table) {
  table.add("get_models_storage", describe_models_storage);
  table.add("set_models_directory", set_models_directory, {"path"});
  table.add("use_recommended_models_directory", use_recommended_models_directory);
  table.add("get_editor_preferences", get_editor_preferences);
  table.add("set_editor_preferences", set_editor_preferences, {"patch"});
  table.add("get_system_ui_language", get_system_ui_language);
  table.add("check_for_updates", check_for_updates);
  table.add("check_for_updates_auto", check_for_updates_auto);
  table.add("snooze_update_check", snooze_update_check);
  table.add("open_update_download", open_update_download, {"url"});
}

}  // namespace qv
