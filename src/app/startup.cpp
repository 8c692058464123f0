#include "app/startup.h"

#include "media/partial_cleanup.h"
#include "shell/app_paths.h"

namespace qv {

void perform_startup_maintenance(const AppHandle& app, std::ostream& diagnostics) {
  (void)ensure_models_dir();
  PartialCleanupReport report = cleanup_partial_models(app.registries().downloads);
  if (!report.removed_files.empty()) {
    diagnostics << "[Quorvane] cleaned " << report.removed_files.size() << " partial model file(s), freed "
                << report.freed_bytes << " bytes\n";
    diagnostics.flush();
  }
}

}  // namespace qv
