/*
 * Looks in two folders for files named after catalogue rows and deletes those that no registered
 * download owns. It asks for each expected name instead of listing the folder, and both scans add
 * to one report.
 */
#include "media/partial_cleanup.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "media/model_catalog.h"
#include "platform/paths.h"
#include "shell/app_paths.h"

namespace qv {

namespace {

// Partial file name to model id, for every catalogue row.
std::map<std::string, std::string> partial_names() {
  std::map<std::string, std::string> names;
  for (const auto& spec : model_catalog()) names.emplace(std::string(spec.file) + ".part", spec.id);
  return names;
}

void clean_folder(const fs::path& folder, DownloadRegistry& downloads, PartialCleanupReport& report) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return;
  report.scanned_dirs.push_back(platform::path_to_text(folder));

  static const auto names = partial_names();
  for (const auto& [name, model_id] : names) {
    fs::path partial = folder / name;
    // symlink_status does not follow links, so a symbolic link with a partial file's name is left
    // alone.
    if (!fs::is_regular_file(fs::symlink_status(partial, error))) continue;
    if (downloads.is_download_registered(model_id)) continue;
    // The size must be read before the file is removed. If that fails, the file is still deleted
    // but counts as 0 bytes.
    std::uintmax_t size = fs::file_size(partial, error);
    if (error) size = 0;
    // remove answers false for a file that has already gone, which keeps it out of the report.
    if (fs::remove(partial, error) && !error) {
      report.removed_files.push_back(platform::path_to_text(partial));
      report.freed_bytes += size;
    }
  }
}

}  // namespace

void to_json(Json& out, const PartialCleanupReport& report) {
  out = Json::object();
  out["scannedDirs"] = report.scanned_dirs;
  out["removedFiles"] = report.removed_files;
  out["freedBytes"] = report.freed_bytes;
}

PartialCleanupReport cleanup_partial_models(DownloadRegistry& downloads) {
  PartialCleanupReport report;
  clean_folder(resolve_models_dir(), downloads, report);
  clean_folder(find_project_root() / kShellProjectDir / "vendor" / "models", downloads, report);
  return report;
}

}  // namespace qv
