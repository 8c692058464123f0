#pragma once
// settings.json: read afresh by every operation, changed by load-modify-save of the whole record.
#include <filesystem>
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

/// Any flaw in the file reads as all fields absent. A file that exists but cannot be read as
/// settings is copied aside to settings.json.corrupt once, so the next save cannot silently
/// wipe what the user had.
AppSettings load_settings();
/// Creates the application-data folder and writes the file atomically (two-space indent,
/// the three keys always present).
Status save_settings(const AppSettings& settings);

/// The parsed record, or the reason it cannot be read (exposed for tests and the loader).
Result<AppSettings> parse_settings(std::string_view text);
std::string format_settings(const AppSettings& settings);

std::optional<std::string> read_ffmpeg_path_setting();
Status store_ffmpeg_path(const std::optional<std::string>& path);
EditorPreferences load_editor_preferences();
Status save_editor_preferences(const EditorPreferences& prefs);

}  // namespace qv
