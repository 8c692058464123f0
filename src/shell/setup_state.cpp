/*
 * Decides whether the setup wizard is shown and records that the user finished it.
 * setup_wizard_status_with gathers the state of the tools and the model, and load_setup_state
 * combines it with the stored completion file, which complete_setup_wizard writes. A completion
 * file that is missing or malformed counts as unfinished setup, which alone does not bring the
 * wizard up.
 */
#include "shell/setup_state.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"
#include "shell/app_paths.h"
#include "shell/ffmpeg_tools.h"

namespace qv {

namespace {

// A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
// number; it becomes 0.
std::uint64_t unix_seconds_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

bool read_completion(const fs::path& file) {
  auto bytes = platform::read_file_bytes(file);
  if (!bytes) return false;
  auto parsed = parse_setup_complete(*bytes);
  return parsed && parsed->complete;
}

}  // namespace

void to_json(Json& out, const SetupWizardStatus& status) {
  out = Json::object();
  out["showWizard"] = status.show_wizard;
  out["setupComplete"] = status.setup_complete;
  out["ffmpegAvailable"] = status.ffmpeg_available;
  out["modelReady"] = status.model_ready;
}

fs::path setup_complete_file_path() { return resolve_app_data_dir() / "setup-complete.json"; }

// Strict as a whole: a timestamp of the wrong type voids the file even when "complete" is true,
// and read_completion then answers false. A missing or null timestamp is accepted and stays unset.
std::optional<SetupCompleteFile> parse_setup_complete(std::string_view text) {
  auto document = parse_json_strict(text);
  if (!document || !document->is_object()) return std::nullopt;
  SetupCompleteFile file;
  if (const Json* complete = json_find(*document, "complete")) {
    auto flag = json_bool(*complete);
    if (!flag) return std::nullopt;
    file.complete = *flag;
  }
  if (const Json* completed_at = json_find(*document, "completedAtUnix"); completed_at && !completed_at->is_null()) {
    auto seconds = json_u64(*completed_at);
    if (!seconds) return std::nullopt;
    file.completed_at_unix = *seconds;
  }
  return file;
}

// An unset time is written as 0 and reads back as 0, not as unset.
std::string format_setup_complete(const SetupCompleteFile& file) {
  Json document = Json::object();
  document["complete"] = file.complete;
  document["completedAtUnix"] = file.completed_at_unix.value_or(0);
  return to_pretty_json(document);
}

SetupWizardStatus load_setup_state(bool ffmpeg_available, bool model_ready) {
  SetupWizardStatus status;
  status.setup_complete = read_completion(setup_complete_file_path());
  status.ffmpeg_available = ffmpeg_available;
  status.model_ready = model_ready;
  // Either a finished setup or a working pair hides the wizard. Finished but without ffmpeg:
  // hidden. Unfinished with both ready: hidden. Unfinished with ffmpeg but no model: shown.
  status.show_wizard = !status.setup_complete && !(ffmpeg_available && model_ready);
  return status;
}

// The ids of the running downloads are passed to `model_ready`, which alone decides what they mean
// for the answer.
SetupWizardStatus setup_wizard_status_with(DownloadRegistry& downloads, const ModelReadyCheck& model_ready) {
  const bool ffmpeg_available = ffmpeg_tools_ready();
  const bool ready = model_ready(downloads.active_download_ids());
  return load_setup_state(ffmpeg_available, ready);
}

// The folder must exist before the record is written, as on a first run it may not. A failure at
// either step is returned with the path in its text.
Status complete_setup_wizard() {
  const fs::path folder = resolve_app_data_dir();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder)) {
    // If the path exists but is no folder, `error` may be clear and its message would not describe
    // a failure, so the text for ENOTDIR is used.
    const std::string reason = error ? error.message() : platform::system_error_text(ENOTDIR);
    return fail("Could not create " + platform::path_to_text(folder) + ": " + reason);
  }
  const fs::path file = setup_complete_file_path();
  const SetupCompleteFile record{true, unix_seconds_now()};
  if (auto written = platform::write_file_atomic(file, format_setup_complete(record)); !written) {
    return fail("Could not write " + platform::path_to_text(file) + ": " + written.error());
  }
  return {};
}

}  // namespace qv
