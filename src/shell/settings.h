#pragma once
// settings.json: read afresh by every operation, changed by load-modify-save of the whole record.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "shell/editor_prefs.h"

namespace qv {

struct AppSettings {
  std::optional<std::string> models_directory;
  std::optional<std::string> ffmpeg_path;
  std::optional<EditorPreferences> editor;
};

std::filesystem::path settings_file_path();

/// Any flaw in the file reads as all fields absent.
AppSettings load_settings();
/// Load-change-save under the file's lock, so concurrent changes (from other threads or another
/// instance) never lose one another. A file that cannot be read fails the change and stays as it
/// is; one that reads but is not valid settings is first copied aside to settings.json.corrupt
/// (a failed copy fails the change). The new record is written atomically (two-space indent,
/// the three keys always present). An error answered by `change` ends it without a write.
/// When `settings.json` holds something that is not valid settings, keeps its bytes as
/// `settings.json.corrupt` (every later change starts from the defaults) and answers what the user
/// must be told; nothing when the file is valid or cannot be read at all.
std::optional<std::string> keep_unreadable_settings_aside();

Status change_settings(const std::function<Status(AppSettings&)>& change);
/// Replaces the whole record, by the same rules as `change_settings`.
Status save_settings(const AppSettings& settings);

/// The parsed record, or the reason it cannot be read (exposed for tests and the loader).
Result<AppSettings> parse_settings(std::string_view text);
std::string format_settings(const AppSettings& settings);

std::optional<std::string> read_ffmpeg_path_setting();
Status store_ffmpeg_path(const std::optional<std::string>& path);
EditorPreferences load_editor_preferences();
Status save_editor_preferences(const EditorPreferences& prefs);

}  // namespace qv
