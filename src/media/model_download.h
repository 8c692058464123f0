#pragma once
// Fetching recognition models into the models folder: one worker thread per download, streamed
// into "<file>.part", resumed with a range request, cancellable between chunks, reported through
// "whisper-model-download" events, and put in place only when it is complete.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/http.h"
#include "core/json.h"
#include "core/registries.h"
#include "core/result.h"

namespace qv {

namespace fs = std::filesystem;

inline constexpr const char* kModelDownloadEvent = "whisper-model-download";

/// One download source as the page lists it.
struct ModelMirror {
  std::string id;
  std::string label;
  std::string hint;
  bool recommended = false;
};
void to_json(Json& out, const ModelMirror& mirror);

struct MirrorProbeResult {
  std::string id;
  std::string label;
  std::optional<std::uint64_t> latency_ms{};
  bool ok = false;
  std::optional<std::string> error{};
};
void to_json(Json& out, const MirrorProbeResult& result);

/// What the download worker owns.
struct ModelDownloadJob {
  AppHandle app;
  std::string model_id;
  std::string url;  // after the mirror choice
  fs::path partial_path;
  fs::path model_path;
  std::string label;
  CancelFlag cancel;
  std::uint64_t min_bytes = 0;
  HttpTrust trust{};
  /// A transfer that receives nothing for this long fails (and keeps its partial file). There is
  /// no limit on the whole transfer: a large model on a slow line may take hours.
  std::chrono::seconds idle_limit{60};
};

/// Why a download did not finish. A cancelled download, and one cut off by the network, keep
/// their partial file so that the next download resumes it; every other failure removes it.
struct DownloadFailure {
  std::string text;  // exactly "cancelled" when the user cancelled
  bool keeps_partial = false;
};

/// The URL to request from `mirror_id`: for "hf-mirror" the hub's base (and its http form)
/// becomes the mirror's base; every other id leaves the URL as it is.
std::string mirror_url(const std::string& url, const std::string& mirror_id, const std::string& hub_base,
                       const std::string& mirror_base);

/// Streams the model into its partial file and renames it into place. None on success.
std::optional<DownloadFailure> download_model_file(const ModelDownloadJob& job);
/// The worker's body: downloads, unregisters the model, then sends the last event.
void model_download_thread(ModelDownloadJob job);

/// Starts `work` on a thread of its own that is not joined; throws std::system_error when no
/// thread can be started.
using WorkerStarter = std::function<void(std::function<void()> work)>;
void start_detached_worker(std::function<void()> work);

/// Command: checks, registers and announces the download and starts its worker.
Status download_whisper_model(AppHandle app, const std::string& model_id, const std::optional<std::string>& mirror_id);
/// As the command, with the way the worker is started given.
Status start_model_download(const AppHandle& app, const std::string& model_id,
                            const std::optional<std::string>& mirror_id, const WorkerStarter& start_worker);

/// Command: sets the cancel flag of the model's running download.
Status cancel_whisper_model_download(const std::string& model_id, DownloadRegistry& downloads);
/// Command: the three download sources, in their fixed order.
std::vector<ModelMirror> list_whisper_model_mirrors();
/// Command: how fast each source answers, fastest first, failed ones last.
std::vector<MirrorProbeResult> probe_model_mirrors();

}  // namespace qv
