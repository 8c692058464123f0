#pragma once
// Removes the partial files that interrupted model downloads leave behind.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/registries.h"

namespace qv {

struct PartialCleanupReport {
  std::vector<std::string> scanned_dirs;
  std::vector<std::string> removed_files;
  std::uint64_t freed_bytes = 0;
};
void to_json(Json& out, const PartialCleanupReport& report);

/// Scans the models folder in use, then `shell/vendor/models` of the project root, and deletes
/// `<catalogue file>.part` files there. Only regular files with a catalogue name are touched
/// (the folder may be one the user chose, holding files of their own), and never the partial
/// file of a download that is running. Every failure is skipped.
PartialCleanupReport cleanup_partial_models(DownloadRegistry& downloads);

}  // namespace qv
