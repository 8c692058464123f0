#include "platform/opener.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/paths.h"
#include "platform/process.h"

namespace qv::platform {
namespace {

struct OpenerSlot {
  std::mutex lock;
  std::shared_ptr<FolderOpener> replacement;
};

OpenerSlot& opener_slot() {
  static OpenerSlot slot;
  return slot;
}

struct Launcher {
  const char* program;
  std::vector<std::string> leading_args;
};

// gio asks GIO for the folder's default handler directly; xdg-open is the fallback for
// desktops without the GLib tools.
std::optional<std::pair<std::filesystem::path, std::vector<std::string>>> find_launcher() {
  static const Launcher kLaunchers[] = {{"gio", {"open"}}, {"xdg-open", {}}};
  for (const auto& launcher : kLaunchers) {
    if (auto found = find_on_path(launcher.program)) return std::make_pair(*found, launcher.leading_args);
  }
  return std::nullopt;
}

// The launcher hands the folder over and exits; nobody waits for it, so a thread of its own
// reaps it (a child that is never waited for stays a zombie for the rest of the run).
void reap_in_background(ChildProcess child) {
  std::thread([child = std::move(child)]() mutable {
    while (!child.wait_for(std::chrono::hours(1))) {
    }
  }).detach();
}

// ChildProcess reports "Could not start {program}: {system error}"; callers here want the
// system error alone.
std::string system_error_part(const std::string& spawn_error, const std::filesystem::path& program) {
  const std::string prefix = "Could not start " + path_to_text(program) + ": ";
  return spawn_error.rfind(prefix, 0) == 0 ? spawn_error.substr(prefix.size()) : spawn_error;
}

}  // namespace

Status DesktopFolderOpener::open_folder(const std::filesystem::path& folder) {
  auto launcher = find_launcher();
  if (!launcher) return fail(system_error_text(ENOENT));
  ProcessOptions options;
  options.program = launcher->first;
  options.args = launcher->second;
  // The folder must be absolute, so neither launcher can read it as an option or an address.
  std::error_code error;
  const auto absolute = std::filesystem::absolute(folder, error);
  if (error) return fail(error.message());
  options.args.push_back(absolute.native());
  auto child = ChildProcess::spawn(std::move(options));
  if (!child) return fail(system_error_part(child.error(), launcher->first));
  reap_in_background(std::move(*child));
  return {};
}

std::shared_ptr<FolderOpener> folder_opener() {
  static const auto desktop = std::make_shared<DesktopFolderOpener>();
  auto& slot = opener_slot();
  std::lock_guard guard(slot.lock);
  return slot.replacement ? slot.replacement : desktop;
}

void set_folder_opener_for_tests(std::shared_ptr<FolderOpener> opener) {
  auto& slot = opener_slot();
  std::lock_guard guard(slot.lock);
  slot.replacement = std::move(opener);
}

}  // namespace qv::platform
