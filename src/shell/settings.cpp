#include "shell/settings.h"

#include <system_error>

#include "core/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "shell/app_paths.h"

namespace qv {

namespace {

Result<std::optional<std::string>> read_text_field(const Json& object, const char* key) {
  return json_optional_text(json_find(object, key));
}


// Keeps a copy of a settings file that cannot be read, before a save replaces it.
void keep_unreadable_settings_aside(const fs::path& file) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return;
  auto bytes = platform::read_file_bytes(file);
  if (bytes && parse_settings(*bytes)) return;
  fs::copy_file(file, fs::path(file).concat(".corrupt"), fs::copy_options::overwrite_existing, error);
}

}  // namespace

fs::path settings_file_path() { return resolve_app_data_dir() / "settings.json"; }

Result<AppSettings> parse_settings(std::string_view text) {
  auto document = parse_json_strict(text);
  if (!document) return Error{document.error()};
  if (!document->is_object()) return fail(type_mismatch(*document, "struct AppSettings"));

  AppSettings settings;
  auto models = read_text_field(*document, "modelsDirectory");
  if (!models) return Error{models.error()};
  settings.models_directory = std::move(*models);

  auto ffmpeg = read_text_field(*document, "ffmpegPath");
  if (!ffmpeg) return Error{ffmpeg.error()};
  settings.ffmpeg_path = std::move(*ffmpeg);

  if (const Json* editor = json_find(*document, "editor")) {
    auto prefs = read_editor_preferences(*editor);
    if (!prefs) return Error{prefs.error()};
    settings.editor = std::move(*prefs);
  }
  return settings;
}

std::string format_settings(const AppSettings& settings) {
  Json document = Json::object();
  document["modelsDirectory"] = json_or_null(settings.models_directory);
  document["ffmpegPath"] = json_or_null(settings.ffmpeg_path);
  document["editor"] = settings.editor ? write_editor_preferences(*settings.editor) : Json(nullptr);
  return to_pretty_json(document);
}

AppSettings load_settings() {
  auto bytes = platform::read_file_bytes(settings_file_path());
  if (!bytes) return {};
  auto settings = parse_settings(*bytes);
  return settings ? std::move(*settings) : AppSettings{};
}

Status save_settings(const AppSettings& settings) {
  fs::path folder = resolve_app_data_dir();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder)) {
    std::string reason = error ? error.message() : platform::system_error_text(ENOTDIR);
    return fail("Could not create " + platform::path_to_text(folder) + ": " + reason);
  }
  fs::path file = settings_file_path();
  keep_unreadable_settings_aside(file);
  if (auto written = platform::write_file_atomic(file, format_settings(settings)); !written) {
    return fail("Could not write " + platform::path_to_text(file) + ": " + written.error());
  }
  return {};
}

std::optional<std::string> read_ffmpeg_path_setting() {
  auto path = load_settings().ffmpeg_path;
  if (!path) return std::nullopt;
  std::string trimmed(trim_ascii(*path));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

Status store_ffmpeg_path(const std::optional<std::string>& path) {
  AppSettings settings = load_settings();
  std::string trimmed = path ? std::string(trim_ascii(*path)) : std::string();
  settings.ffmpeg_path = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
  return save_settings(settings);
}

EditorPreferences load_editor_preferences() {
  auto editor = load_settings().editor;
  return editor ? *editor : default_editor_preferences();
}

Status save_editor_preferences(const EditorPreferences& prefs) {
  AppSettings settings = load_settings();
  settings.editor = prefs;
  return save_settings(settings);
}

}  // namespace qv
