#include "shell/file_commands.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "core/registries.h"
#include "core/utf8.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/url_opener.h"
#include "shell/app_paths.h"

namespace qv {

namespace {

constexpr const char* kRecoveryFileName = "recovery.qvproj";
// Running copies at once that each keep a draft of their own.
constexpr int kMaxRecoveryDrafts = 16;
// Far beyond any subtitle or project file; the whole text goes to the page in one answer.
constexpr std::uint64_t kMaxTextFileBytes = 256ull << 20;

// A write through a link goes to the file it names; renaming over the link itself would turn it
// into a plain file and leave the linked file stale.
fs::path final_write_target(const fs::path& path) {
  std::error_code error;
  if (!fs::is_symlink(path, error)) return path;
  fs::path resolved = fs::canonical(path, error);
  return error ? path : resolved;
}

Status open_folder_of(const fs::path& path, const std::string& shown) {
  if (path.empty()) return fail("Path not found: " + shown);
  fs::path absolute = absolute_or_given(path);
  std::error_code error;
  auto status = fs::status(absolute, error);
  fs::path target = absolute;
  std::string shown_target = shown;
  // A file is shown by the folder that holds it; the file manager is not asked to select it.
  if (!error && fs::exists(status) && !fs::is_directory(status)) {
    target = absolute.parent_path();
    shown_target = platform::path_to_text(target);
  }
  if (!fs::exists(target, error)) return fail("Path not found: " + shown_target);
  if (auto opened = platform::open_with_default_handler(target.string()); !opened) {
    return fail("Could not open the file manager: " + opened.error());
  }
  return {};
}

// Slot 1 is "recovery.qvproj", the others "recovery-2.qvproj" and on.
fs::path recovery_slot_file(const fs::path& folder, int copy) {
  return folder / (copy == 1 ? std::string(kRecoveryFileName) : "recovery-" + std::to_string(copy) + ".qvproj");
}

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

fs::file_type entry_type(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type();
}

// A slot that is a link is no draft of any copy: a draft written there would go to whatever it names.
// The link goes (what it names stays), so the slot is a plain file again once a copy drafts into it.
// Only called while holding the slot's lock.
void replace_link(const fs::path& file) {
  std::error_code ignored;
  if (entry_type(file) == fs::file_type::symlink) fs::remove(file, ignored);
}

bool holds(const std::vector<RecoverySlot>& slots, const fs::path& file) {
  return std::any_of(slots.begin(), slots.end(), [&](const RecoverySlot& slot) { return fs::path(slot.file) == file; });
}

// Takes over every other slot's draft that no running copy holds.
void adopt_orphaned_drafts(std::vector<RecoverySlot>& adopted, const fs::path& folder, const std::optional<fs::path>& own) {
  for (int copy = 1; copy <= kMaxRecoveryDrafts; ++copy) {
    const fs::path file = recovery_slot_file(folder, copy);
    if (file == own || holds(adopted, file)) continue;
    const fs::file_type type = entry_type(file);
    if (type != fs::file_type::regular && type != fs::file_type::symlink) continue;
    auto lock = platform::FileLock::try_acquire(file);
    // Held by a running copy, or a lock that cannot be taken: either way not this copy's to offer.
    if (!lock || !*lock) continue;
    replace_link(file);
    if (!is_file(file)) continue;
    adopted.push_back(RecoverySlot{file.string(), std::make_shared<platform::FileLock>(std::move(**lock))});
  }
}

// Newest first; a file whose time cannot be read counts as the oldest.
std::vector<std::string> newest_first(std::vector<fs::path> files) {
  std::vector<std::pair<fs::file_time_type, fs::path>> timed;
  for (auto& file : files) {
    std::error_code error;
    auto time = fs::last_write_time(file, error);
    timed.emplace_back(error ? fs::file_time_type::min() : time, std::move(file));
  }
  std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> texts;
  for (const auto& [time, file] : timed) texts.push_back(platform::path_to_text(file));
  return texts;
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

std::optional<fs::path> home_dir() {
  auto home = platform::env_var_nonblank("HOME");
  if (!home || !is_valid_utf8(*home)) return std::nullopt;
  return fs::path(*home);
}

// One value of user-dirs.dirs: "$HOME/Videos" or "/absolute/path", shell-quoted.
std::optional<fs::path> user_dir_value(std::string_view quoted, const fs::path& home) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  quoted = quoted.substr(1, quoted.size() - 2);
  std::string value;
  for (std::size_t index = 0; index < quoted.size(); ++index) {
    if (quoted[index] == '\\' && index + 1 < quoted.size()) ++index;
    value.push_back(quoted[index]);
  }
  constexpr std::string_view kHomePrefix = "$HOME/";
  if (value.rfind(kHomePrefix, 0) == 0) return home / value.substr(kHomePrefix.size());
  if (!value.empty() && value.front() == '/') return fs::path(value);
  // Includes "$HOME" alone, which is how the file marks a folder the user has turned off.
  return std::nullopt;
}

// The videos folder the desktop names in user-dirs.dirs, when it names one.
std::optional<fs::path> xdg_videos_dir(const fs::path& home) {
  fs::path config_home = home / ".config";
  if (auto configured = platform::env_var_nonblank("XDG_CONFIG_HOME"); configured && fs::path(*configured).is_absolute()) {
    config_home = *configured;
  }
  auto text = platform::read_file_bytes(config_home / "user-dirs.dirs");
  if (!text) return std::nullopt;
  constexpr std::string_view kKey = "XDG_VIDEOS_DIR=";
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto line_end = rest.find('\n');
    std::string_view line = rest.substr(0, line_end);
    rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 1);
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.rfind(kKey, 0) == 0) return user_dir_value(line.substr(kKey.size()), home);
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> read_text_file(const std::string& path, std::optional<std::uint32_t> max_bytes) {
  auto bytes = platform::read_regular_file(path, std::min<std::uint64_t>(max_bytes.value_or(kMaxTextFileBytes), kMaxTextFileBytes));
  if (!bytes) return fail("Could not read " + path + ": " + bytes.error());
  if (!is_valid_utf8(*bytes)) return fail("Could not read " + path + ": stream did not contain valid UTF-8");
  return std::move(*bytes);
}

Result<Json> read_text_file_if_exists(const std::string& path) {
  auto text = read_text_file(path);
  if (text) return Json(std::move(*text));
  std::error_code ignored;
  // A dangling link is something there (a write would go through it), not nothing.
  if (fs::symlink_status(path, ignored).type() == fs::file_type::not_found) return Json(nullptr);
  return Error{text.error()};
}

Status write_text_file(const std::string& path, const std::string& content) {
  fs::path target(path);
  if (target.has_parent_path()) {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) return fail("Could not create parent dir: " + error.message());
  }
  if (auto written = platform::write_file_atomic(final_write_target(target), content); !written) {
    return fail("Could not write " + path + ": " + written.error());
  }
  return {};
}

Status remove_path_if_exists_with(const std::string& path, const FileRemover& remove_file) {
  std::error_code error;
  auto status = fs::status(path, error);
  if (error || !fs::exists(status)) return {};
  if (fs::is_directory(status)) return fail("Refusing to remove directory: " + path);
  return remove_file(path);
}

Status open_in_explorer(const std::string& path) { return open_folder_of(path, path); }

std::string default_videos_dir() {
  auto home = home_dir();
  if (!home) return ".";
  if (auto xdg = xdg_videos_dir(*home); xdg && is_folder(*xdg)) return platform::path_to_text(*xdg);
  if (fs::path videos = *home / "Videos"; is_folder(videos)) return platform::path_to_text(videos);
  return platform::path_to_text(*home);
}

std::string whisper_models_dir() { return platform::path_to_text(resolve_models_dir()); }

Result<std::string> open_whisper_models_folder() {
  fs::path folder = resolve_models_dir();
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  const std::string shown = platform::path_to_text(folder);
  if (auto opened = open_folder_of(folder, shown); !opened) return Error{opened.error()};
  return shown;
}

Result<fs::path> recovery_project_path(RecoveryRegistry& registry) {
  return registry.slot.with([](std::optional<RecoverySlot>& slot, bool) -> Result<fs::path> {
    if (slot) return fs::path(slot->file);
    const fs::path folder = resolve_app_data_dir();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail("Could not create " + platform::path_to_text(folder) + ": " + error.message());
    for (int copy = 1; copy <= kMaxRecoveryDrafts; ++copy) {
      const fs::path file = recovery_slot_file(folder, copy);
      auto lock = platform::FileLock::try_acquire(file);
      if (!lock) return fail("Could not claim " + platform::path_to_text(file) + ": " + lock.error());
      if (!*lock) continue;  // another running copy writes that one
      replace_link(file);
      // A draft there is a copy's that ended: it waits to be offered, and is never written over unasked.
      if (entry_type(file) != fs::file_type::not_found) continue;
      slot = RecoverySlot{file.string(), std::make_shared<platform::FileLock>(std::move(**lock))};
      return file;
    }
    return fail("Could not claim a recovery draft: each of the " + std::to_string(kMaxRecoveryDrafts) +
                " draft files in " + platform::path_to_text(folder) + " is held by a running copy of Quorvane or still holds a draft.");
  });
}

Result<std::string> get_recovery_project_path(RecoveryRegistry& registry) {
  auto file = recovery_project_path(registry);
  if (!file) return Error{file.error()};
  return platform::path_to_text(*file);
}

Status clear_recovery_project(RecoveryRegistry& registry) {
  auto claimed = recovery_project_path(registry);
  if (!claimed) return fail("Could not clear recovery: " + claimed.error());
  const fs::path file = *claimed;
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return {};
  fs::remove(file, error);
  if (error) return fail("Could not clear recovery: " + error.message());
  return {};
}

Result<std::vector<std::string>> list_recovery_drafts(RecoveryRegistry& registry) {
  const std::optional<fs::path> own = registry.slot.with([](std::optional<RecoverySlot>& slot, bool) {
    return slot ? std::optional<fs::path>(slot->file) : std::nullopt;
  });
  return registry.adopted.with([&](std::vector<RecoverySlot>& adopted, bool) {
    adopt_orphaned_drafts(adopted, resolve_app_data_dir(), own);
    std::vector<fs::path> drafts;
    if (own && is_file(*own)) drafts.push_back(*own);
    for (const auto& slot : adopted) {
      if (is_file(slot.file)) drafts.emplace_back(slot.file);
    }
    return newest_first(std::move(drafts));
  });
}

Status take_over_recovery_draft(RecoveryRegistry& registry, const std::string& path) {
  return registry.slot.with([&](std::optional<RecoverySlot>& slot, bool) -> Status {
    return registry.adopted.with([&](std::vector<RecoverySlot>& adopted, bool) -> Status {
      auto found = std::find_if(adopted.begin(), adopted.end(), [&](const RecoverySlot& held) { return fs::path(held.file) == fs::path(path); });
      if (found == adopted.end()) return fail("Could not take over " + path + ": it is not a draft this copy took over");
      RecoverySlot taken = std::move(*found);
      adopted.erase(found);
      // A draft this copy wrote before is kept, and offered at the next start like any other.
      if (slot && is_file(slot->file)) adopted.push_back(std::move(*slot));
      slot = std::move(taken);
      return {};
    });
  });
}

Status discard_recovery_draft(RecoveryRegistry& registry, const std::string& path) {
  return registry.adopted.with([&](std::vector<RecoverySlot>& adopted, bool) -> Status {
    auto found = std::find_if(adopted.begin(), adopted.end(), [&](const RecoverySlot& slot) { return fs::path(slot.file) == fs::path(path); });
    if (found == adopted.end()) return fail("Could not clear recovery: " + path + " is not a draft this copy took over");
    std::error_code error;
    // Removed while this copy still holds the slot, so no copy that starts meanwhile claims it half-gone.
    fs::remove(found->file, error);
    if (error) return fail("Could not clear recovery: " + error.message());
    adopted.erase(found);
    return {};
  });
}

std::string get_app_version() { return QUORVANE_VERSION; }

}  // namespace qv
