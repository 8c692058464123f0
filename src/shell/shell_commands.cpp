/*
 * Fills the command table handed in with the shell's commands, so that a text name leads to the
 * function that does the work. An entry pairs the name with a function and, where the command
 * takes arguments, with their names in braces. Nothing runs here: the functions come from the
 * shell headers included below, and the code keeps no state of its own.
 */
#include "shell/shell_commands.h"

#include "shell/app_paths.h"
#include "shell/editor_prefs.h"
#include "shell/ffmpeg_tools.h"
#include "shell/file_commands.h"
#include "shell/setup_state.h"
#include "shell/update_check.h"

namespace qv {

void add_shell_commands(CommandTable& table) {
  table.add("check_ffmpeg_available", check_ffmpeg_available);
  table.add("set_ffmpeg_executable_path", set_ffmpeg_executable_path, {"path"});
  table.add("probe_media", probe_media, {"path"});
  table.add("extract_audio", extract_audio, {"path"});
  table.add("read_text_file", read_text_file, {"path", "maxBytes"});
  table.add("read_text_file_if_exists", read_text_file_if_exists, {"path"});
  table.add("write_text_file", write_text_file, {"path", "content"});
  table.add("open_in_explorer", open_in_explorer, {"path"});
  table.add("get_app_version", get_app_version);
  table.add("default_videos_dir", default_videos_dir);
  table.add("whisper_models_dir", whisper_models_dir);
  table.add("open_whisper_models_folder", open_whisper_models_folder);
  table.add("get_recovery_project_path", get_recovery_project_path);
  table.add("clear_recovery_project", clear_recovery_project);
  table.add("list_recovery_drafts", list_recovery_drafts);
  table.add("take_over_recovery_draft", take_over_recovery_draft, {"path"});
  table.add("discard_recovery_draft", discard_recovery_draft, {"path"});
  // The name and the function differ here. Callers know only the text, so the function can be
  // renamed freely, while a changed text needs its callers changed too.
  table.add("get_models_storage", describe_models_storage);
  table.add("set_models_directory", set_models_directory, {"path"});
  table.add("use_recommended_models_directory", use_recommended_models_directory);
  table.add("complete_setup_wizard", complete_setup_wizard);
  table.add("get_editor_preferences", get_editor_preferences);
  table.add("set_editor_preferences", set_editor_preferences, {"patch"});
  table.add("get_system_ui_language", get_system_ui_language);
  table.add("check_for_updates", check_for_updates);
  table.add("check_for_updates_auto", check_for_updates_auto);
  table.add("snooze_update_check", snooze_update_check);
  // The url goes in as the caller sent it; the function itself trims it and checks it against the
  // configured roots before anything opens.
  table.add("open_update_download", open_update_download, {"url"});
}

}  // namespace qv
