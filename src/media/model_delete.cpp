/*
 * Deletes a model's two files even when a recogniser process holds them open, by ending such
 * processes and retrying with growing pauses. A process is ended only when its program name
 * matches and it was either started by this process or runs from one of the known folders. The
 * delete command goes in a fixed order: cancel the download, let it settle, end the processes,
 * delete, then read the status afresh. Cancelling has to come first, because a download still
 * writing would keep its partial file in use.
 */
#include "media/model_delete.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/text.h"
#include "media/whisper_discovery.h"
#include "platform/paths.h"
#include "platform/process_list.h"
#include "shell/app_paths.h"

namespace qv {

namespace {

using namespace std::chrono_literals;

constexpr auto kSettleWait = 800ms;
constexpr auto kBackOffStep = 350ms;
constexpr int kModelFileTries = 6;
constexpr int kPartialFileTries = 4;
constexpr std::size_t kProbeBytes = 4096;
// How long one ended recogniser may take to go before the next step goes on regardless.
constexpr auto kEndWait = 2000ms;

// Brings different spellings of one folder to the same form before they are compared.
// weakly_canonical resolves links and accepts a tail that does not exist; if it fails, the path is
// still tidied as text.
fs::path comparable(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  return (error ? path : resolved).lexically_normal();
}

bool has_recogniser_name(const fs::path& executable) {
  const std::string name = ascii_lower(executable.filename().string());
  return std::any_of(kWhisperCliNames.begin(), kWhisperCliNames.end(),
                     [&](const char* known) { return name == known; });
}

// The folders from which recogniser programs of this system run.
std::vector<fs::path> recogniser_folders() {
  std::vector<fs::path> folders{comparable(ensure_whisper_runtime_dir())};
  for (const auto& source : whisper_seed_sources()) folders.push_back(comparable(source));
  return folders;
}

bool is_ours(const platform::ProcessEntry& process, const std::vector<fs::path>& folders) {
  if (!has_recogniser_name(process.executable)) return false;
  // Process ids are reused, so a matching parent id is not enough: a process older than this one
  // must have been the child of an earlier holder of the id.
  const bool started_here =
      process.parent_pid == platform::own_pid() && process.start_time >= platform::own_start_time();
  if (started_here) return true;
  // The folder must match exactly; a recogniser in a subfolder of a known folder is left running.
  const fs::path folder = comparable(process.executable.parent_path());
  return std::find(folders.begin(), folders.end(), folder) != folders.end();
}

bool something_at(const fs::path& path) {
  std::error_code error;
  // Looks at the link itself, so a link whose target is gone still counts as something to delete.
  return fs::exists(fs::symlink_status(path, error));
}

void cancel_download_of(const std::string& model_id, DownloadRegistry& downloads) {
  if (CancelFlag flag = downloads.download_cancel_flag(model_id)) flag->store(true);
}

}  // namespace

void kill_whisper_processes() {
  const auto folders = recogniser_folders();
  for (const auto& process : platform::list_processes()) {
    if (is_ours(process, folders)) platform::end_process(process, kEndWait);
  }
}

Status remove_file_with_retries(const fs::path& path, int tries, const FileRemovalSteps& steps) {
  if (!something_at(path)) return {};
  // Zero or negative tries still make one attempt.
  const int attempts = std::max(tries, 1);
  for (int attempt = 0;; ++attempt) {
    const platform::DeleteAttempt outcome = steps.delete_file(path);
    if (outcome.deleted) return {};
    // Only a file in use is worth waiting for; other errors are reported at once.
    if (outcome.in_use && attempt + 1 < attempts) {
      kill_whisper_processes();
      // With 6 tries the pauses are 350, 700, 1050, 1400 and 1750 ms, 5.25 s in all; the sixth
      // failure returns the error without a pause.
      steps.pause(kBackOffStep * (attempt + 1));
      continue;
    }
    return fail("Could not delete " + platform::path_to_text(path) + ": " + outcome.error_text + ". " +
                kModelLockHint);
  }
}

Status probe_model_file(const fs::path& path) {
  const platform::HeadRead read = platform::read_file_head(path, kProbeBytes);
  const std::string shown = platform::path_to_text(path);
  switch (read.failed_at) {
    case platform::HeadReadStage::open:
      return fail("Cannot open model file " + shown + ": " + read.error_text + ". " + kModelLockHint);
    case platform::HeadReadStage::read:
      return fail("Cannot read model file " + shown + ": " + read.error_text + ". " + kModelLockHint);
    case platform::HeadReadStage::none:
      break;
  }
  return {};
}

Status delete_model_files(const std::string& model_id) {
  auto spec = model_by_id(model_id);
  if (!spec) return Error{spec.error()};
  const fs::path folder = resolve_models_dir();
  kill_whisper_processes();
  // If the model file cannot be deleted, the partial file is left alone and this error is the one
  // reported.
  if (auto removed = remove_file_with_retries(folder / spec->file, kModelFileTries); !removed) return removed;
  return remove_file_with_retries(folder / (std::string(spec->file) + ".part"), kPartialFileTries);
}

Result<WhisperModelInfo> delete_whisper_model(const std::string& model_id, DownloadRegistry& downloads) {
  if (downloads.is_download_registered(model_id)) {
    cancel_download_of(model_id, downloads);
    // Lets the download notice the flag at its next chunk and close its partial file.
    std::this_thread::sleep_for(kSettleWait);
  }
  kill_whisper_processes();
  if (auto deleted = delete_model_files(model_id); !deleted) return Error{deleted.error()};
  auto spec = model_by_id(model_id);
  if (!spec) return Error{spec.error()};
  return model_status(*spec);
}

void release_whisper_locks_cmd(DownloadRegistry& downloads) {
  // Only raises the flags and does not wait, so a download may still be closing its file when this
  // returns.
  for (const auto& model_id : downloads.active_download_ids()) cancel_download_of(model_id, downloads);
  kill_whisper_processes();
}

}  // namespace qv
