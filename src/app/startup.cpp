#include "app/startup.h"

#include <thread>
#include <utility>

#include "media/partial_cleanup.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "shell/app_paths.h"
#include "shell/settings.h"

namespace qv {

void perform_startup_maintenance(const AppHandle& app, std::ostream& diagnostics) {
  // Saves cut short by a kill leave their temporary files behind; the state files themselves
  // are whole either way.
  (void)platform::remove_stale_temp_files(resolve_app_data_dir());
  // A program that was killed left its jobs' folders (large WAV files in memory) behind.
  (void)platform::remove_orphaned_job_dirs();
  // Before anything rewrites it: the user learns that the settings were reset, and how to get them back.
  if (auto notice = keep_unreadable_settings_aside()) {
    app.registries().notices.texts.with([&](std::vector<std::string>& texts, bool) { texts.push_back(*notice); });
  }
  (void)ensure_models_dir();
  PartialCleanupReport report = cleanup_partial_models(app.registries().downloads);
  if (!report.removed_files.empty()) {
    diagnostics << "[Quorvane] cleaned " << report.removed_files.size() << " partial model file(s), freed "
                << report.freed_bytes << " bytes\n";
    diagnostics.flush();
  }
}

std::vector<std::string> take_startup_notices(const AppHandle& app) {
  return app.registries().notices.texts.with([](std::vector<std::string>& texts, bool) { return std::exchange(texts, {}); });
}

namespace {

// Cancels every job that still runs; true when one was found running.
bool cancel_running_jobs(Registries& registries) {
  bool running = cancel_job(registries.transcribe.slot);
  running = cancel_job(registries.exports.slot) || running;
  running = cancel_job(registries.cuda_install.cancel) || running;
  running = cancel_job(registries.translator_install.cancel) || running;
  for (const auto& model_id : registries.downloads.active_download_ids()) {
    if (CancelFlag flag = registries.downloads.download_cancel_flag(model_id)) flag->store(true);
    running = true;
  }
  return running;
}

}  // namespace

void end_running_jobs(const AppHandle& app, std::chrono::milliseconds patience) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // Each job ends its own child processes and removes its folder once it sees its flag.
  while (cancel_running_jobs(app.registries()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace qv
