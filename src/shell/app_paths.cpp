/*
 * Works out the program's folders from the application-data folder, the executable's location and
 * the saved settings. The models folder follows one order: the path chosen in the settings, else
 * the vendor folder of the project, else the recommended folder when the vendor one is under
 * OneDrive. Nothing is cached here: each query loads the settings and walks the folders again, so
 * a saved change shows in the next answer. Setting a folder checks it, saves it and then describes
 * the storage through that same path.
 */
#include "shell/app_paths.h"

#include <algorithm>
#include <system_error>

#include "core/text.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "shell/settings.h"

namespace qv {

namespace {

constexpr int kFoldersWalked = 12;  // a folder and up to eleven of its ancestors

// A failed creation is dropped here, so callers learn of it only when they use the folder.
fs::path created_or_not(fs::path folder) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  return folder;
}

// Canonicalising needs an existing path; one that does not exist yet comes back unchanged instead
// of as an error.
fs::path canonical_or_given(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  return error ? path : canonical;
}

bool is_plain_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Both files are required, so a folder that merely holds some other package.json does not end the
// search.
bool marks_project_root(const fs::path& folder) {
  return is_plain_file(folder / "package.json") && is_plain_file(folder / kShellProjectDir / kShellConfigFile);
}

// Blank text counts as no choice: "  " gives nothing, and " /data/m " gives "/data/m".
std::optional<std::string> chosen_models_directory(const AppSettings& settings) {
  if (!settings.models_directory) return std::nullopt;
  std::string trimmed(trim_ascii(*settings.models_directory));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Links are resolved where the path exists; the lexical step still makes "/a/x/../m" equal "/a/m"
// when it does not.
bool same_folder(const fs::path& a, const fs::path& b) {
  return canonical_or_given(a).lexically_normal() == canonical_or_given(b).lexically_normal();
}

}  // namespace

fs::path resolve_app_data_dir() { return platform::app_data_dir(); }

fs::path ensure_fonts_dir() { return created_or_not(resolve_app_data_dir() / "fonts"); }

fs::path ensure_whisper_runtime_dir() { return created_or_not(resolve_app_data_dir() / "runtime" / "whisper"); }

fs::path absolute_or_given(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  return error ? path : absolute;
}

Result<fs::path> make_job_temp_dir(const std::string& prefix) { return platform::make_exclusive_job_dir(prefix); }

Result<JobFolder> JobFolder::make(const std::string& prefix) {
  auto made = make_job_temp_dir(prefix);
  if (!made) return Error{made.error()};
  return JobFolder(std::move(*made));
}

// A moved-from JobFolder holds an empty path and removes nothing, so the folder is deleted once,
// by its last owner.
JobFolder::~JobFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path find_project_root() {
  auto executable = platform::executable_path();
  if (executable) {
    fs::path folder = executable->parent_path();
    // For /opt/q/build/bin/app this tries /opt/q/build/bin, /opt/q/build, then /opt/q. The walk
    // climbs the path as the system reported it, while the test and the answer use the canonical
    // form.
    for (int walked = 0; walked < kFoldersWalked && !folder.empty(); ++walked) {
      fs::path candidate = canonical_or_given(folder);
      if (marks_project_root(candidate)) return candidate;
      // The root is its own parent, so without this stop the remaining rounds would test it again.
      if (folder == folder.root_path() || folder.parent_path() == folder) break;
      folder = folder.parent_path();
    }
    // No project around the program: its own folder stands in, never the working folder.
    return canonical_or_given(executable->parent_path());
  }
  // Reached only when the executable's own path cannot be had.
  auto working = platform::working_dir();
  return working ? canonical_or_given(*working) : fs::path(".");
}

fs::path vendor_models_dir() { return find_project_root() / "vendor" / "models"; }

// Judged from the path's text alone, without touching the disk. Lowercasing lets "/home/a/OneDrive
// - Work/models" match "/onedrive -", the form with an account name after the dash.
bool is_on_onedrive(const fs::path& path) {
  std::string text = ascii_lower(platform::path_to_text(path));
  return text.find("\\onedrive\\") != std::string::npos || text.find("/onedrive/") != std::string::npos ||
         text.find("\\onedrive -") != std::string::npos || text.find("/onedrive -") != std::string::npos;
}

fs::path recommended_models_dir() { return resolve_app_data_dir() / "models"; }

namespace {
// The models folder these settings choose, created when possible.
fs::path models_dir_for(const AppSettings& settings) {
  // A chosen folder is taken without the OneDrive test, which is why describe_models_storage tests
  // the resulting path again.
  if (auto chosen = chosen_models_directory(settings)) return created_or_not(fs::path(*chosen));
  fs::path vendor = vendor_models_dir();
  return created_or_not(is_on_onedrive(vendor) ? recommended_models_dir() : vendor);
}
}  // namespace

fs::path resolve_models_dir() { return models_dir_for(load_settings()); }

void to_json(Json& out, const ModelsStorageInfo& info) {
  out = Json::object();
  out["path"] = info.path;
  out["source"] = info.source;
  out["onOnedrive"] = info.on_onedrive;
  out["recommendedPath"] = info.recommended_path;
  out["vendorPath"] = info.vendor_path;
  out["warning"] = info.warning ? Json(*info.warning) : Json(nullptr);
}

ModelsStorageInfo describe_models_storage() {
  AppSettings settings = load_settings();
  fs::path path = models_dir_for(settings);
  fs::path vendor = vendor_models_dir();
  fs::path recommended = recommended_models_dir();

  bool custom = chosen_models_directory(settings).has_value();
  bool vendor_on_onedrive = is_on_onedrive(vendor);

  ModelsStorageInfo info;
  info.path = platform::path_to_text(path);
  // The order mirrors models_dir_for. The last comparison covers a vendor folder that resolves to
  // the recommended one, for example through a link.
  info.source = custom                           ? "custom"
                : vendor_on_onedrive             ? "localAppData"
                : same_folder(path, recommended) ? "localAppData"
                                                 : "vendor";
  info.on_onedrive = is_on_onedrive(path);
  info.recommended_path = platform::path_to_text(recommended);
  info.vendor_path = platform::path_to_text(vendor);
  // The folder in use comes first: a warning about it matters more than the note that the vendor
  // folder was passed over.
  if (info.on_onedrive) {
    info.warning = "This folder is on OneDrive. Sync can change large model files while they are in use and make "
                   "transcription fail. Choose a local folder (recommended: " + info.recommended_path + ").";
  } else if (!custom && vendor_on_onedrive) {
    info.warning = "Project is under OneDrive \u2014 models are stored in " + info.recommended_path +
                   " instead. Re-download models here if they only exist in the old vendor folder.";
  }
  return info;
}

Result<ModelsStorageInfo> set_models_directory(const std::optional<std::string>& path) {
  // No value, empty text and blanks all mean the same: skip the checks and clear the stored
  // choice.
  const std::string trimmed = path ? std::string(trim_ascii(*path)) : std::string();
  if (!trimmed.empty()) {
    fs::path folder(trimmed);
    std::error_code error;
    fs::create_directories(folder, error);
    // An error is tolerated when the folder is there all the same.
    if (error && !fs::is_directory(folder)) {
      return fail("Could not create " + trimmed + ": " + error.message());
    }
    if (is_on_onedrive(folder)) {
      return fail("That folder is still on OneDrive. Pick a local folder (for example " +
                  platform::path_to_text(recommended_models_dir()) + "), not OneDrive.");
    }
  }
  // Runs only after the checks have passed, so a refused folder leaves the earlier choice in
  // place.
  auto saved = change_settings([&](AppSettings& settings) {
    settings.models_directory = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
    return Status{};
  });
  if (!saved) return Error{saved.error()};
  return describe_models_storage();
}

// Goes through the ordinary setter, so the recommended folder is created and tested for OneDrive
// like any other.
Result<ModelsStorageInfo> use_recommended_models_directory() {
  return set_models_directory(platform::path_to_text(recommended_models_dir()));
}

ModelsStorageInfo ensure_models_dir() {
  // Once saved, the recommended folder counts as a choice, so later descriptions report "custom".
  // If saving fails, the description falls back to the vendor or recommended folder.
  if (!chosen_models_directory(load_settings())) (void)use_recommended_models_directory();
  return describe_models_storage();
}

}  // namespace qv
