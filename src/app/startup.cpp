#include "app/startup.h"

#include "media/partial_cleanup.h"
#include "platform/files.h"
#include "shell/app_paths.h"

namespace qv {

void perform_startup_maintenance(const AppHandle& app, std::ostream& diagnostics) {
  // Saves cut short by a kill leave their temporary files behind; the state files themselves
  // are whole either way.
  (void)platform::remove_stale_temp_files(resolve_app_data_dir());
  (void)ensure_models_dir();
  PartialCleanupReport report = cleanup_partial_models(app.registries().downloads);
  if (!report.removed_files.empty()) {
    diagnostics << "[Quorvane] cleaned " << report.removed_files.size() << " partial model file(s), freed "
                << report.freed_bytes << " bytes\n";
    diagnostics.flush();
  }
}

}  // namespace qv
