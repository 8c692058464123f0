/*
 * Carries a model download from the command to its last event. The calling side checks the id, the
 * endpoints and the folder, clears away an incomplete model file, registers the download and hands
 * a job to a worker. The worker streams into a partial file, checks the result, renames it into
 * place, then unregisters and reports. The registry entry is the state both sides share: it keeps
 * a second download of the same model out and holds the flag through which it is cancelled. Apart
 * from this, the sources can be listed, and timed by a small request to each.
 */
#include "media/model_download.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "media/model_catalog.h"
#include "platform/file_access.h"
#include "platform/paths.h"
#include "shell/app_paths.h"
#include "shell/endpoints.h"
#include "shell/file_download.h"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kDownloadAgent = "Quorvane/0.1 (whisper-model-download)";
constexpr const char* kProbeAgent = "Quorvane/0.1 (mirror-probe)";
constexpr auto kProbeTimeLimit = 8s;
// Progress events come at least this far apart; 400 ms is not enough.
constexpr auto kProgressInterval = 401ms;
// last_event_phase tells a cancellation from an error by comparing the failure's text with this
// word, so no other failure may use it as its text.
constexpr const char* kCancelled = "cancelled";
constexpr const char* kDefaultMirror = "huggingface";
constexpr const char* kProbeModel = "tiny";

struct MirrorRow {
  const char* id;
  const char* label;
  bool recommended;
};
// The first row is also the one mirror_row falls back on, so moving the rows changes the default
// source as well as the order of the list.
constexpr MirrorRow kMirrorRows[] = {
    {"huggingface", "Hugging Face (Official)", true},
    {"hf-mirror", "Mirror (Asia-Pacific)", false},
    {"hf-fastly", "Mirror (Americas / Europe CDN)", false},
};

// A missing or unknown id quietly selects the first row instead of failing. The reference points
// into the constant table and stays valid.
const MirrorRow& mirror_row(const std::optional<std::string>& mirror_id) {
  for (const auto& row : kMirrorRows) {
    if (mirror_id && *mirror_id == row.id) return row;
  }
  return kMirrorRows[0];
}

std::string mirror_hint(const MirrorRow& row, const Endpoints& endpoints) {
  const std::string id = row.id;
  if (id == "huggingface") {
    return std::string("Official whisper.cpp models (") + kWhisperCppRepository + "). Best default worldwide.";
  }
  if (id == "hf-mirror") return host_of(endpoints.model_mirror_base) + " \u2014 often faster in Asia-Pacific regions.";
  return "Hugging Face via alternate CDN edge when Official is slow.";
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  // The search goes on behind the inserted text, so a replacement that itself contains the
  // searched text is not replaced again and the loop ends. An empty search text would match
  // everywhere, hence the early return.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

Json download_event(const std::string& model_id, const char* phase, std::uint64_t received,
                    std::optional<std::uint64_t> total, std::optional<std::string> message) {
  Json event = Json::object();
  event["modelId"] = model_id;
  event["phase"] = phase;
  event["bytesReceived"] = received;
  // Unknown values are sent as null instead of being left out, so the event has the same keys in
  // each phase.
  event["bytesTotal"] = total ? Json(*total) : Json(nullptr);
  event["message"] = message ? Json(*message) : Json(nullptr);
  return event;
}

// The words of the model download for what went wrong with the transfer.
DownloadFailure transfer_failure(const FileDownloadFailure& failure, const fs::path& partial_path) {
  // Cases that give only a text leave keeps_partial false, and the worker then deletes the partial
  // file. A cancellation always keeps it, while for a missing answer or a broken transfer the
  // decision made by the transfer is passed on. The switch has no default, so a compiler can warn
  // when a new problem is not handled.
  switch (failure.problem) {
    case DownloadProblem::cancelled: return {kCancelled, true};
    case DownloadProblem::bad_status: return {"HTTP " + failure.detail};
    case DownloadProblem::no_answer: return {"Download request failed: " + failure.detail, failure.keeps_partial};
    case DownloadProblem::broken_off: return {"Read error: " + failure.detail, failure.keeps_partial};
    case DownloadProblem::wrong_range:
      return {"Download request failed: the server sent a part of the file that was not asked for"};
    case DownloadProblem::cannot_open:
      return {"Could not write " + platform::path_to_text(partial_path) + ": " + failure.detail};
    case DownloadProblem::cannot_write: return {"Write error: " + failure.detail};
    case DownloadProblem::cannot_flush: return {"Could not flush file: " + failure.detail};
    case DownloadProblem::too_large:
      return {"Download too large (" + std::to_string(failure.received) + " bytes). Try another download source."};
    case DownloadProblem::incomplete:
      return {"Download size mismatch (" + std::to_string(failure.received) + " bytes received; the server announced " +
              std::to_string(failure.announced.value_or(0)) + "). Try again."};
  }
  return {failure.detail};
}

// The complete partial file becomes the model, once it is one.
std::optional<DownloadFailure> finish_model(const ModelDownloadJob& job) {
  // Measured on disk, so a resumed download counts with the bytes of its earlier runs: 40 MB from
  // before and 35 MB now are judged as 75 MB.
  const std::uint64_t received = file_size_or_zero(job.partial_path);
  if (received < job.min_bytes) {
    return DownloadFailure{"Download too small (" + std::to_string(received) + " bytes; expected at least " +
                           std::to_string(job.min_bytes) + "). Try another download source."};
  }
  // An error page or a proxy's answer can be as large as a model; only a model file counts.
  if (!has_model_file_magic(job.partial_path)) {
    return DownloadFailure{"The download is not a model file (it does not start as one). Try another download source."};
  }
  std::error_code error;
  // Both checks lie behind at this point, so a download that fails them leaves whatever is at the
  // model path untouched. Looking at the link itself also finds one whose target is gone.
  if (fs::exists(fs::symlink_status(job.model_path, error))) {
    if (const auto removed = platform::delete_file(job.model_path); !removed.deleted) {
      return DownloadFailure{"Could not replace existing model: " + removed.error_text};
    }
  }
  // Both paths lie in the same folder, so this is a plain rename without copying, and the model's
  // name never shows a half-written file. A successful rename also clears any error left by the
  // status query above.
  fs::rename(job.partial_path, job.model_path, error);
  if (error) return DownloadFailure{"Could not finalize download: " + error.message()};
  return std::nullopt;
}

std::string last_event_phase(const std::optional<DownloadFailure>& failure) {
  if (!failure) return "done";
  return failure->text == kCancelled ? "cancelled" : "error";
}

}  // namespace

void to_json(Json& out, const ModelMirror& mirror) {
  out = Json::object();
  out["id"] = mirror.id;
  out["label"] = mirror.label;
  out["hint"] = mirror.hint;
  out["recommended"] = mirror.recommended;
}

void to_json(Json& out, const MirrorProbeResult& result) {
  out = Json::object();
  out["id"] = result.id;
  out["label"] = result.label;
  out["latencyMs"] = result.latency_ms ? Json(*result.latency_ms) : Json(nullptr);
  out["ok"] = result.ok;
  out["error"] = result.error ? Json(*result.error) : Json(nullptr);
}

// Works on the finished address as text and replaces each occurrence of the hub's base. An address
// that does not contain the base comes back unchanged even for "hf-mirror".
std::string mirror_url(const std::string& url, const std::string& mirror_id, const std::string& hub_base,
                       const std::string& mirror_base) {
  if (mirror_id != "hf-mirror") return url;
  std::string rewritten = url;
  replace_all(rewritten, hub_base, mirror_base);
  if (hub_base.starts_with("https://")) replace_all(rewritten, "http://" + hub_base.substr(8), mirror_base);
  return rewritten;
}

std::optional<DownloadFailure> download_model_file(const ModelDownloadJob& job) {
  // The cancel check holds its own copy of the flag, while the progress handler below refers to
  // the job, which the caller keeps alive until this function returns.
  HttpClientOptions options{.idle_limit = job.idle_limit,
                            .user_agent = kDownloadAgent,
                            .trust = job.trust,
                            .cancel_requested = [cancel = job.cancel] { return is_cancelled(cancel); }};
  auto client = HttpClient::create(std::move(options));
  if (!client) return DownloadFailure{client.error()};
  const FileDownload download{
      .url = job.url,
      .partial_path = job.partial_path,
      .cancel = job.cancel,
      .on_progress =
          [&job](std::uint64_t received, std::optional<std::uint64_t> total) {
            job.app.emit(kModelDownloadEvent, download_event(job.model_id, "progress", received, total, std::nullopt));
          },
      .progress_interval = kProgressInterval,
  };
  // A failed transfer returns here, before finish_model, so the model path is not touched.
  if (auto failed = download_file(*client, download)) return transfer_failure(*failed, job.partial_path);
  return finish_model(job);
}

void model_download_thread(ModelDownloadJob job) {
  const auto failure = download_model_file(job);
  // Unregistering comes before the last event: a page that starts the download again as soon as it
  // hears of the end would otherwise be told that it is already running.
  job.app.registries().downloads.unregister_download(job.model_id);
  const std::string phase = last_event_phase(failure);
  if (!failure) {
    // The size is read from the model path, since the rename has already taken the partial file
    // away.
    job.app.emit(kModelDownloadEvent, download_event(job.model_id, "done", file_size_or_zero(job.model_path), std::nullopt,
                                                     job.label + " ready"));
  } else if (phase == "cancelled") {
    // The partial file stays on disk here, for the next download to resume from.
    job.app.emit(kModelDownloadEvent, download_event(job.model_id, "cancelled", 0, std::nullopt, "Download cancelled"));
  } else {
    // Done before the event is sent, so a model list fetched in answer to it does not count the
    // discarded partial file as incomplete.
    if (!failure->keeps_partial) remove_file_quietly(job.partial_path);
    job.app.emit(kModelDownloadEvent, download_event(job.model_id, "error", 0, std::nullopt, failure->text));
  }
}

// Nothing waits for the thread, so the work must own what it uses; the download passes its job by
// value for this reason.
void start_detached_worker(std::function<void()> work) { std::thread(std::move(work)).detach(); }

Status download_whisper_model(AppHandle app, const std::string& model_id, const std::optional<std::string>& mirror_id) {
  return start_model_download(app, model_id, mirror_id, start_detached_worker);
}

Status start_model_download(const AppHandle& app, const std::string& model_id,
                            const std::optional<std::string>& mirror_id, const WorkerStarter& start_worker) {
  auto spec = model_by_id(model_id);
  if (!spec) return Error{spec.error()};
  DownloadRegistry& downloads = app.registries().downloads;
  // An early answer that spares the work below. It does not reserve the id, so registering further
  // down can still refuse.
  if (downloads.is_download_registered(model_id)) return fail("'" + model_id + "' is already downloading");
  // A broken endpoints file must never fall back to the public addresses.
  auto endpoints = load_endpoints();
  if (!endpoints) return Error{endpoints.error()};

  const fs::path folder = resolve_models_dir();
  std::error_code error;
  fs::create_directories(folder, error);
  // An error alone is not decisive: if a folder is there in the end, the download can go on.
  if (error && !fs::is_directory(folder)) {
    return fail("Could not create " + platform::path_to_text(folder) + ": " + error.message());
  }
  const fs::path model_path = folder / spec->file;
  const fs::path partial_path = folder / (std::string(spec->file) + ".part");
  if (is_model_file_ready(model_path, spec->min_bytes)) return fail(std::string(spec->label) + " is already installed");
  // What is still here is too small to be a model, or is a link without a target. It is cleared
  // before the transfer starts, but the ".part" file is left so that it can be resumed.
  if (fs::exists(fs::symlink_status(model_path, error))) {
    if (const auto removed = platform::delete_file(model_path); !removed.deleted) {
      return fail("Could not remove incomplete file: " + removed.error_text);
    }
  }

  const MirrorRow& mirror = mirror_row(mirror_id);
  // The address is first built on the hub's base and then rewritten for the chosen source, so both
  // steps must use the same model_hub_base or the rewrite finds nothing to replace.
  ModelDownloadJob job{
      .app = app,
      .model_id = model_id,
      .url = mirror_url(model_url(*spec, endpoints->model_hub_base), mirror.id, endpoints->model_hub_base,
                        endpoints->model_mirror_base),
      .partial_path = partial_path,
      .model_path = model_path,
      .label = spec->label,
      .cancel = make_cancel_flag(),
      .min_bytes = spec->min_bytes,
      .trust = endpoints->trust,
  };
  // Two calls for one model can both pass the check above; this step decides between them. It
  // comes after the steps that can fail, so their early returns leave no entry behind.
  if (!downloads.try_register_download(model_id, job.cancel)) return fail("'" + model_id + "' is already downloading");
  // Sent before the worker starts, so "started" comes ahead of the worker's own events.
  app.emit(kModelDownloadEvent, download_event(model_id, "started", 0, std::nullopt,
                                               "Downloading " + job.label + " via " + mirror.label));
  try {
    // The job is moved into the closure and from there into the thread's body. The error path
    // below must therefore use model_id and not job.model_id, which may already be empty.
    start_worker([job = std::move(job)]() mutable { model_download_thread(std::move(job)); });
  } catch (const std::system_error& failure) {
    // Nothing will ever end this download, so it must not stay registered as running.
    downloads.unregister_download(model_id);
    const std::string text = std::string("Could not start the download: ") + failure.what();
    app.emit(kModelDownloadEvent, download_event(model_id, "error", 0, std::nullopt, text));
    return fail(text);
  }
  return {};
}

Status cancel_whisper_model_download(const std::string& model_id, DownloadRegistry& downloads) {
  CancelFlag flag = downloads.download_cancel_flag(model_id);
  if (!flag) return fail("No active download for model '" + model_id + "'");
  // Only asks for the end. The worker notices the flag later, unregisters the model and sends the
  // "cancelled" event, so the model can still count as downloading when this returns.
  flag->store(true);
  return {};
}

std::vector<ModelMirror> list_whisper_model_mirrors() {
  auto loaded = load_endpoints();
  // The endpoints only feed the hint texts here, so the defaults will do when the file cannot be
  // read; starting a download refuses in that case.
  const Endpoints endpoints = loaded ? *loaded : default_endpoints();
  std::vector<ModelMirror> mirrors;
  for (const auto& row : kMirrorRows) {
    mirrors.push_back({row.id, row.label, mirror_hint(row, endpoints), row.recommended});
  }
  return mirrors;
}

namespace {

struct ProbeAnswer {
  HttpOutcome outcome;
  Clock::time_point answered{};
};

// The body is never read: the time until the head arrives is what is measured.
ProbeAnswer send_probe(HttpClient& client, HttpRequest request) {
  ProbeAnswer answer;
  StreamHandlers handlers;
  // Stopping at the head ends the request before the body. If no head arrives, answered keeps its
  // initial value, which is why probe_one reads it only after a successful response.
  handlers.on_head = [&](const HttpResponse&) {
    answer.answered = Clock::now();
    return Flow::stop;
  };
  answer.outcome = client.stream(request, handlers);
  return answer;
}

MirrorProbeResult probe_one(HttpClient& client, const MirrorRow& row, const std::string& target) {
  MirrorProbeResult result{.id = row.id, .label = row.label};
  // The clock is not restarted for the second request: if the first fails after 300 ms and the
  // second is answered 200 ms later, the latency is 500 ms.
  const auto started = Clock::now();
  ProbeAnswer answer = send_probe(client, {.method = HttpMethod::head, .url = target});
  // Some servers do not answer a HEAD request, so a GET for the first byte alone is tried next. An
  // error status counts as an answer and is reported without a second request.
  if (!answer.outcome.response) {
    answer = send_probe(client, {.method = HttpMethod::get, .url = target, .range = ByteRange{0, 0}});
  }
  if (!answer.outcome.response) {
    result.error = answer.outcome.error;
  } else if (!answer.outcome.response->success()) {
    result.error = "HTTP " + answer.outcome.response->status_text();
  } else {
    result.ok = true;
    result.latency_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(answer.answered - started).count());
  }
  return result;
}

}  // namespace

std::vector<MirrorProbeResult> probe_model_mirrors() {
  auto endpoints = load_endpoints();
  // Without readable endpoints or a client the list is empty, which differs from sources that
  // failed: those are listed with their error.
  if (!endpoints) return {};
  auto client = HttpClient::create({.time_limit = kProbeTimeLimit, .user_agent = kProbeAgent, .trust = endpoints->trust});
  if (!client) return {};
  // The result is dereferenced unchecked, which holds as long as the catalogue has a row with the
  // id in kProbeModel; removing that row means changing the constant too.
  const std::string probe_url = model_url(*model_by_id(kProbeModel), endpoints->model_hub_base);
  std::vector<MirrorProbeResult> results;
  for (const auto& row : kMirrorRows) {
    results.push_back(probe_one(
        *client, row, mirror_url(probe_url, row.id, endpoints->model_hub_base, endpoints->model_mirror_base)));
  }
  // Measured sources come before failed ones. Two failed ones compare as equal and, as the sort is
  // stable, keep their table order: 120 ms, failed, 80 ms becomes 80 ms, 120 ms, failed.
  std::stable_sort(results.begin(), results.end(), [](const MirrorProbeResult& a, const MirrorProbeResult& b) {
    if (a.latency_ms && b.latency_ms) return *a.latency_ms < *b.latency_ms;
    return a.latency_ms.has_value() && !b.latency_ms.has_value();
  });
  return results;
}

}  // namespace qv
