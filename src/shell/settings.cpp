/*
 * Reads settings.json into AppSettings and writes it back. Readers go through load_settings and
 * keep no copy between calls. Writers all go through change_settings, which hands
 * change_state_file a step that parses the old bytes, lets the caller edit the record and formats
 * the result. Text that does not parse counts as an empty record, but a change first copies it to
 * a file beside the original.
 */
#include "shell/settings.h"

#include <system_error>

#include "core/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "shell/app_paths.h"
#include "shell/state_file.h"

namespace qv {

namespace {

Result<std::optional<std::string>> read_text_field(const Json& object, const char* key) {
  return json_optional_text(json_find(object, key));
}

// Appended to the full name, giving "settings.json.corrupt"; replacing the extension would lose
// the ".json".
fs::path corrupt_copy_path(const fs::path& file) { return fs::path(file).concat(".corrupt"); }

// The name is fixed, so a newer corrupt file takes the place of an earlier copy.
Status keep_corrupt_copy(const fs::path& file, const std::string& bytes) {
  const fs::path aside = corrupt_copy_path(file);
  if (auto kept = platform::write_file_atomic(aside, bytes); !kept) {
    return fail("Could not write " + platform::path_to_text(aside) + ": " + kept.error());
  }
  return {};
}

// The record a change starts from. A file that is not valid settings reads as all fields
// absent, but its bytes are kept aside first: a save that could not keep them fails rather than
// wipe what the user had.
Result<AppSettings> settings_to_change(const fs::path& file, const std::optional<std::string>& old_bytes) {
  // No old bytes means nothing to preserve, so the first save starts from an empty record.
  if (!old_bytes) return AppSettings{};
  if (auto parsed = parse_settings(*old_bytes)) return std::move(*parsed);
  if (auto kept = keep_corrupt_copy(file, *old_bytes); !kept) return Error{kept.error()};
  return AppSettings{};
}

}  // namespace

fs::path settings_file_path() { return resolve_app_data_dir() / "settings.json"; }

// One bad field fails the whole record; nothing is taken over in part. Unknown keys raise no
// error, but AppSettings has no place for them, so the next change writes the file without them.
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

// Unset fields are written as null rather than left out, so the three keys are there in every
// file.
std::string format_settings(const AppSettings& settings) {
  Json document = Json::object();
  document["modelsDirectory"] = json_or_null(settings.models_directory);
  document["ffmpegPath"] = json_or_null(settings.ffmpeg_path);
  document["editor"] = settings.editor ? write_editor_preferences(*settings.editor) : Json(nullptr);
  return to_pretty_json(document);
}

// A missing file and a broken one look the same to the caller, and nothing is written here.
// Telling the user about a broken one is left to keep_unreadable_settings_aside.
AppSettings load_settings() {
  auto bytes = platform::read_file_bytes(settings_file_path());
  if (!bytes) return {};
  auto settings = parse_settings(*bytes);
  return settings ? std::move(*settings) : AppSettings{};
}

// Only copies: settings.json itself stays as it is, so until some change rewrites it, another call
// finds the same flaw and answers with the message again.
std::optional<std::string> keep_unreadable_settings_aside() {
  const fs::path file = settings_file_path();
  auto bytes = platform::read_file_bytes(file);
  if (!bytes) return std::nullopt;
  auto parsed = parse_settings(*bytes);
  if (parsed) return std::nullopt;
  const std::string why = "Settings could not be read (" + parsed.error() + ")";
  if (auto kept = keep_corrupt_copy(file, *bytes); !kept) {
    return why + " and could not be kept aside: " + kept.error();
  }
  return why + "; Quorvane started with default settings and kept the old file as " +
         platform::path_to_text(corrupt_copy_path(file)) + ".";
}

// `change` edits a record in memory. The errors of all three steps, parsing aside, editing and
// copying, go back through change_state_file in place of new text.
Status change_settings(const std::function<Status(AppSettings&)>& change) {
  const fs::path file = settings_file_path();
  return change_state_file(file, [&](const std::optional<std::string>& old_bytes) -> Result<std::string> {
    auto settings = settings_to_change(file, old_bytes);
    if (!settings) return Error{settings.error()};
    if (auto changed = change(*settings); !changed) return Error{changed.error()};
    return format_settings(*settings);
  });
}

// The old file is still parsed although its record is thrown away, because that is what gets
// invalid bytes copied aside before they are replaced.
Status save_settings(const AppSettings& settings) {
  return change_settings([&](AppSettings& stored) {
    stored = settings;
    return Status{};
  });
}

// Trimmed on reading too, since save_settings stores the path as given. " /opt/ffmpeg " reads as
// "/opt/ffmpeg", and a blank path counts as unset.
std::optional<std::string> read_ffmpeg_path_setting() {
  auto path = load_settings().ffmpeg_path;
  if (!path) return std::nullopt;
  std::string trimmed(trim_ascii(*path));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Null, empty and blank all clear the setting, so the file then holds null and not an empty
// string.
Status store_ffmpeg_path(const std::optional<std::string>& path) {
  const std::string trimmed = path ? std::string(trim_ascii(*path)) : std::string();
  return change_settings([&](AppSettings& settings) {
    settings.ffmpeg_path = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
    return Status{};
  });
}

EditorPreferences load_editor_preferences() {
  auto editor = load_settings().editor;
  return editor ? *editor : default_editor_preferences();
}

// Replaces only the editor part; the two paths come from the record just read from the file, not
// from an older copy in memory.
Status save_editor_preferences(const EditorPreferences& prefs) {
  return change_settings([&](AppSettings& settings) {
    settings.editor = prefs;
    return Status{};
  });
}

}  // namespace qv
