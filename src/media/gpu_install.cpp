#include "media/gpu_install.h"

#include <unistd.h>

#include <algorithm>
#include <random>
#include <system_error>
#include <vector>

#include "shell/endpoints.h"
#include "core/http.h"
#include "core/json.h"
#include "core/test_hook.h"
#include "core/text.h"
#include "core/utf8.h"
#include "media/accel.h"
#include "media/whisper_discovery.h"
#include "platform/file_access.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "shell/app_paths.h"
#include "shell/file_download.h"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kInstallAgent = "Quorvane/0.1 (whisper-cuda-install)";
constexpr const char* kDefaultCudaSource = "github-cuda118";
constexpr const char* kDefaultVulkanSource = "github-vulkan";
constexpr const char* kAlreadyRunning = "GPU runtime install is already running.";
constexpr const char* kNothingRunning = "No GPU runtime install is running.";
constexpr const char* kDownloadFolder = "quorvane-whisper-cuda";
constexpr const char* kBackupFolder = "whisper-cpu-backup";
constexpr const char* kRecogniserFile = "whisper-cli";
constexpr auto kProgressInterval = 400ms;
constexpr std::uint64_t kShortfallAllowed = 2'000'000;
constexpr float kDownloadPercentCap = 99.5F;
constexpr float kExtractPercent = 92.0F;
// The loader's complaint about a missing library is a line or two.
constexpr std::size_t kHelpFailureBytes = 400;
constexpr float kInstallPercent = 96.0F;

// The GPU back-end libraries whose presence means a GPU runtime is installed already.
constexpr const char* kInstalledMarkers[] = {"libggml-cuda.so", "libggml-vulkan.so", "libggml-hip.so"};

TestHook<std::optional<GpuInstallTuning>>& tuning_hook() {
  static TestHook<std::optional<GpuInstallTuning>> hook;
  return hook;
}

GpuInstallTuning tuning() { return tuning_hook().get().value_or(GpuInstallTuning{}); }

const char* required_library(GpuKind kind) { return kind == GpuKind::cuda ? "libggml-cuda.so" : "libggml-vulkan.so"; }

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::string random_suffix() {
  std::random_device random;
  return std::to_string(random()) + std::to_string(random());
}

Json install_event(std::string_view phase, const std::string& message, std::uint64_t received,
                   std::optional<std::uint64_t> total, std::optional<float> percent) {
  Json event = Json::object();
  event["phase"] = phase;
  event["message"] = message;
  event["bytesReceived"] = received;
  event["bytesTotal"] = json_or_null(total);
  event["percent"] = percent ? json_f32(*percent) : Json(nullptr);
  return event;
}

float download_percent(std::uint64_t received, std::uint64_t total, float cap) {
  if (total == 0) return 0.0F;
  return std::min(static_cast<float>(received) / static_cast<float>(total) * 100.0F, cap);
}

bool runtime_has_gpu_build(const fs::path& runtime) {
  return std::any_of(std::begin(kInstalledMarkers), std::end(kInstalledMarkers),
                     [&](const char* library) { return is_file(runtime / library); }) &&
         find_whisper_cli_in(runtime).has_value();
}

// ---- download -----------------------------------------------------------------------------------

class ArchiveDownload {
 public:
  ArchiveDownload(const AppHandle& app, const GpuRuntimeSource& source, const CancelFlag& cancel, fs::path archive)
      : app_(app), source_(source), cancel_(cancel), archive_(std::move(archive)) {}

  Status run() {
    // The hook lets a cancel end a transfer that is waiting for bytes that never come.
    auto client = HttpClient::create({.idle_limit = tuning().idle_limit,
                                      .user_agent = kInstallAgent,
                                      .trust = trust_,
                                      .cancel_requested = [cancel = cancel_] { return is_cancelled(cancel); }});
    if (!client) return fail(client.error());
    bool may_start_over = true;
    for (;;) {
      const auto outcome = attempt(*client);
      // A server that cannot serve the rest of the partial file (416) gets one fresh download.
      if (outcome.range_refused && may_start_over) {
        remove_file_quietly(partial());
        may_start_over = false;
        continue;
      }
      if (!outcome.status) return outcome.status;
      return finish();
    }
  }

  void set_trust(HttpTrust trust) { trust_ = std::move(trust); }

 private:
  struct Attempt {
    Status status;
    bool range_refused = false;
  };

  fs::path partial() const { return archive_.string() + ".part"; }

  Attempt attempt(HttpClient& client) {
    const std::uint64_t partial_size = file_size_or_zero(partial());
    HttpRequest request{.url = source_.url};
    resuming_ = partial_size > 0 && partial_size < source_.expected_bytes;
    if (resuming_) {
      request.range = ByteRange{.first = partial_size};
      emit("Resuming download (" + source_.label + ")\u2026", partial_size, source_.expected_bytes,
           download_percent(partial_size, source_.expected_bytes, 99.0F));
    } else {
      remove_file_quietly(partial());
      emit("Downloading GPU runtime (" + source_.label + ")\u2026", 0, source_.expected_bytes, 0.0F);
    }
    failure_.reset();
    range_refused_ = false;
    file_.reset();

    StreamHandlers handlers;
    handlers.on_head = [this](const HttpResponse& head) { return on_head(head); };
    handlers.on_chunk = [this](std::string_view chunk) { return on_chunk(chunk); };
    const HttpOutcome outcome = client.stream(request, handlers);
    if (file_) file_->close();
    if (range_refused_) return {Status{}, true};
    if (failure_) return {fail(*failure_)};
    if (outcome.end == TransferEnd::cancelled) return {fail(kGpuInstallCancelled)};
    if (outcome.end != TransferEnd::complete || !file_) {
      return {fail("Download failed (" + source_.label + "): " +
                   (outcome.error.empty() ? std::string("the server sent no answer") : outcome.error))};
    }
    return {Status{}};
  }

  Flow stop_with(std::string text) {
    failure_ = std::move(text);
    return Flow::stop;
  }

  Flow on_head(const HttpResponse& head) {
    if (head.status == 416 && resuming_) {
      range_refused_ = true;
      return Flow::stop;
    }
    if (!head.success()) return stop_with("Download HTTP " + head.status_text() + " (" + source_.label + ")");
    std::uint64_t offset = 0;
    Result<platform::DownloadFile> opened = Error{""};
    if (head.status == 206 && resuming_) {
      offset = file_size_or_zero(partial());
      opened = platform::DownloadFile::open_for_append(partial());
    } else {
      opened = platform::DownloadFile::create_empty(partial());
    }
    if (!opened) return stop_with(opened.error());
    file_.emplace(std::move(*opened));
    received_ = offset;
    const auto length = head.content_length();
    total_ = length ? *length + offset : source_.expected_bytes;
    last_report_ = Clock::now() - 1s;
    return Flow::proceed;
  }

  Flow on_chunk(std::string_view chunk) {
    if (is_cancelled(cancel_)) return stop_with(kGpuInstallCancelled);
    if (auto written = file_->write_all(chunk); !written) return stop_with(written.error());
    received_ += chunk.size();
    // The archive's size is pinned with its digest: more than that cannot be the archive, and a
    // server that keeps sending must not fill the disk.
    if (received_ > source_.expected_bytes) {
      file_->close();
      remove_file_quietly(partial());
      return stop_with("Download from " + source_.label + " is larger than expected (" + std::to_string(received_) +
                       " bytes, expected " + std::to_string(source_.expected_bytes) + ").");
    }
    const auto now = Clock::now();
    if (now - last_report_ >= kProgressInterval || received_ >= total_) {
      last_report_ = now;
      emit("Downloading GPU runtime (" + source_.label + ")\u2026", received_, total_,
           download_percent(received_, total_, kDownloadPercentCap));
    }
    return Flow::proceed;
  }

  Status finish() {
    if (received_ + kShortfallAllowed < source_.expected_bytes) {
      return fail("Download incomplete from " + source_.label + " (" + std::to_string(received_) + " bytes, expected ~" +
                  std::to_string(source_.expected_bytes) + ").");
    }
    remove_file_quietly(archive_);
    std::error_code error;
    fs::rename(partial(), archive_, error);
    if (error) return fail(error.message());
    return {};
  }

  void emit(const std::string& message, std::uint64_t received, std::uint64_t total, float percent) {
    app_.emit(kGpuInstallEvent, install_event("download", message, received, total, percent));
  }

  const AppHandle& app_;
  const GpuRuntimeSource& source_;
  const CancelFlag& cancel_;
  fs::path archive_;
  HttpTrust trust_{};
  bool resuming_ = false;
  bool range_refused_ = false;
  std::optional<std::string> failure_;
  std::optional<platform::DownloadFile> file_;
  std::uint64_t received_ = 0;
  std::uint64_t total_ = 0;
  Clock::time_point last_report_{};
};

// ---- checking and unpacking ---------------------------------------------------------------------

// An entry of a build cannot plausibly unpack to more than this many times the pinned archive
// (libraries and programs compress two to four times), plus room for a small archive: a
// compressed run of zeros (a few MB that would unpack to gigabytes) stops early.
constexpr std::uint64_t kPlausibleUnpackRatio = 20;
constexpr std::uint64_t kPlausibleUnpackSlack = 16ULL << 20;

platform::UnpackLimits unpack_limits_for(const GpuRuntimeSource& source) {
  platform::UnpackLimits limits = tuning().unpack_limits;
  const std::uint64_t plausible = source.expected_bytes * kPlausibleUnpackRatio + kPlausibleUnpackSlack;
  limits.max_entry_bytes = std::min(limits.max_entry_bytes, plausible);
  return limits;
}

// The archive, opened once so that what was checked is what is unpacked, when its digest is the
// pinned one; nothing when it is another file.
Result<std::optional<platform::ArchiveFile>> open_checked(const GpuRuntimeSource& source, const fs::path& archive) {
  auto file = platform::ArchiveFile::open(archive);
  if (!file) return fail("Could not open " + platform::path_to_text(archive) + ": " + file.error());
  auto digest = file->sha256_hex();
  if (!digest) return fail("Could not read " + platform::path_to_text(archive) + ": " + digest.error());
  if (!equals_ignoring_ascii_case(*digest, source.expected_sha256)) return std::optional<platform::ArchiveFile>();
  return std::optional<platform::ArchiveFile>(std::move(*file));
}

// A cached archive is reused only when it is the pinned build; any other file there (a former
// build, a damaged copy) is deleted and fetched again, and never counts as the server's fault.
std::optional<platform::ArchiveFile> reusable_cache(const GpuRuntimeSource& source, const fs::path& archive) {
  if (file_size_or_zero(archive) == 0) return std::nullopt;
  auto checked = open_checked(source, archive);
  if (checked && *checked) return std::move(**checked);
  remove_file_quietly(archive);
  return std::nullopt;
}

Result<platform::ArchiveFile> check_download(const GpuRuntimeSource& source, const fs::path& archive) {
  auto checked = open_checked(source, archive);
  if (!checked) return fail(checked.error());
  if (*checked) return std::move(**checked);
  remove_file_quietly(archive);
  return fail("The GPU runtime package from " + source.label +
              " failed its integrity check (SHA-256 mismatch) and was deleted. Try again or pick another download "
              "source.");
}

Status unpack_build(const GpuRuntimeSource& source, platform::ArchiveFile& file, const fs::path& extracted,
                    const AppHandle& app) {
  app.emit(kGpuInstallEvent, install_event("extract", "Extracting GPU runtime\u2026", 0, std::nullopt, kExtractPercent));
  std::error_code error;
  fs::remove_all(extracted, error);
  fs::create_directories(extracted, error);
  if (error) return fail(error.message());
  if (auto unpacked = file.unpack_into(extracted, unpack_limits_for(source)); !unpacked) {
    // The cache's file name is fixed by the source; the server decides what the file really is.
    const std::string& type = file.type_name();
    return fail("Could not unpack the GPU runtime archive" + (type.empty() ? std::string() : " (" + type + ")") + ": " +
                unpacked.error());
  }
  return {};
}

Status back_up_cpu_runtime(const fs::path& runtime) {
  const fs::path backup = cpu_backup_dir();
  std::error_code error;
  if (fs::exists(fs::symlink_status(backup, error)) || !is_file(runtime / kRecogniserFile)) return {};
  if (auto copied = copy_dir_recursive(runtime, backup); !copied) {
    return fail("Could not backup CPU whisper: " + copied.error());
  }
  return {};
}

// ---- placement ----------------------------------------------------------------------------------

// Rank of a recogniser name: its place in discovery's order, other whisper-named programs after.
std::size_t name_rank(const fs::path& candidate) {
  const std::string name = candidate.filename().string();
  const auto found = std::find(kWhisperCliNames.begin(), kWhisperCliNames.end(), name);
  return static_cast<std::size_t>(found - kWhisperCliNames.begin());
}

// A new runtime folder being put together beside the real one; removed unless it was swapped in.
class StagedRuntime {
 public:
  explicit StagedRuntime(const fs::path& runtime)
      : path_(runtime.parent_path() / ("." + runtime.filename().string() + ".staging-" + random_suffix())) {}
  ~StagedRuntime() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  StagedRuntime(const StagedRuntime&) = delete;
  StagedRuntime& operator=(const StagedRuntime&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Calls `visit` with each entry of `folder` and its own status (a link is not followed); the
// first error, of the listing or of `visit`, ends the walk.
template <class Visit>
Status for_each_entry(const fs::path& folder, Visit visit) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return fail(error.message());
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return fail(error.message());
    const auto status = entries->symlink_status(error);
    if (error) return fail(error.message());
    if (auto visited = visit(entries->path(), status); !visited) return visited;
  }
  if (error) return fail(error.message());
  return {};
}

// A link to a file beside it (`libfoo.so` → `libfoo.so.1`) stays a link; one into another
// folder of the build is copied as the file it names. The unpacking allowed only links that stay
// inside the build, so reading through one reads the build.
Status copy_file_or_link(const fs::path& entry, fs::file_status status, const fs::path& destination) {
  std::error_code error;
  // Never written through: a link already at the destination would carry the copy elsewhere.
  fs::remove(destination, error);
  if (fs::is_symlink(status)) {
    const fs::path link = fs::read_symlink(entry, error);
    if (!error && link.has_filename() && link == link.filename()) {
      fs::create_symlink(link, destination, error);
      return error ? fail(error.message()) : Status{};
    }
    if (error || !fs::is_regular_file(entry, error)) return {};
  }
  fs::copy_file(entry, destination, error);
  return error ? fail(error.message()) : Status{};
}

// Copies the plain files and the links to files directly inside `source` into `target`; folders
// are not copied.
Status copy_plain_files(const fs::path& source, const fs::path& target) {
  return for_each_entry(source, [&](const fs::path& entry, fs::file_status status) -> Status {
    if (!fs::is_regular_file(status) && !fs::is_symlink(status)) return {};
    if (auto copied = copy_file_or_link(entry, status, target / entry.filename()); !copied) {
      return fail("Copy " + platform::path_to_text(entry.filename()) + " failed: " + copied.error());
    }
    return {};
  });
}

// Runs the recogniser as transcription will, with its own folder as library path: a build whose
// libraries do not load, or that is made for another system, never counts as installed.
Status check_recogniser_runs(const fs::path& recogniser) {
  const fs::path folder = recogniser.parent_path();
  auto run = platform::run_to_end({.program = recogniser,
                                   .args = {"--help"},
                                   .working_dir = folder,
                                   .env_overrides = {{"LD_LIBRARY_PATH", folder.string()}}},
                                  tuning().help_limit);
  if (!run) return fail("Install finished but whisper-cli does not start: " + run.error());
  if (!run->status.success()) {
    return fail("Install finished but whisper-cli does not run (" + run->status.describe() +
                "): " + bounded_output_text(run->stderr_text, kHelpFailureBytes));
  }
  return {};
}

Status swap_into_place(const fs::path& staged, const fs::path& runtime) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(runtime, error))) {
    // The old runtime goes to the staging name, which its owner removes; a recogniser running
    // from it keeps its files.
    return platform::exchange_paths(staged, runtime);
  }
  fs::rename(staged, runtime, error);
  if (error) return fail(error.message());
  return {};
}

}  // namespace

void set_gpu_install_tuning_for_tests(std::optional<GpuInstallTuning> tuning) {
  tuning_hook().set(std::move(tuning));
}

fs::path gpu_download_dir() { return resolve_app_data_dir() / kDownloadFolder; }

fs::path cpu_backup_dir() {
  const fs::path vendor = find_project_root() / "vendor";
  std::error_code error;
  if (fs::is_directory(vendor, error) && ::access(vendor.c_str(), W_OK) == 0) return vendor / kBackupFolder;
  return resolve_app_data_dir() / kBackupFolder;
}

std::optional<fs::path> find_best_cli(const fs::path& folder) {
  std::vector<fs::path> candidates;
  find_whisper_cli_recursive(folder, 0, candidates);
  std::stable_sort(candidates.begin(), candidates.end(), [](const fs::path& a, const fs::path& b) {
    if (name_rank(a) != name_rank(b)) return name_rank(a) < name_rank(b);
    return file_size_or_zero(a) > file_size_or_zero(b);
  });
  for (const auto& candidate : candidates) {
    if (auto usable = validate_whisper_cli(candidate)) return usable;
  }
  return std::nullopt;
}

Status copy_dir_recursive(const fs::path& source, const fs::path& target) {
  std::error_code error;
  fs::create_directories(target, error);
  if (error) return fail(error.message());
  return for_each_entry(source, [&](const fs::path& entry, fs::file_status status) -> Status {
    const fs::path destination = target / entry.filename();
    if (fs::is_directory(status)) return copy_dir_recursive(entry, destination);
    std::error_code copy_error;
    fs::copy_file(entry, destination, fs::copy_options::overwrite_existing, copy_error);
    if (copy_error) return fail(copy_error.message());
    return {};
  });
}

Status place_gpu_runtime(const fs::path& extracted, const fs::path& runtime, GpuKind kind) {
  const auto chosen = find_best_cli(extracted);
  if (!chosen) return fail("whisper-cli not found in GPU zip");
  if (!chosen->has_parent_path()) return fail("Invalid whisper-cli path in zip");

  std::error_code error;
  fs::create_directories(runtime.parent_path(), error);
  if (error) return fail(error.message());
  StagedRuntime staged(runtime);
  fs::create_directory(staged.path(), error);
  if (error) return fail(error.message());
  if (fs::is_directory(runtime, error)) {
    if (auto kept = copy_plain_files(runtime, staged.path()); !kept) return kept;
  }
  if (auto copied = copy_plain_files(chosen->parent_path(), staged.path()); !copied) return copied;

  const fs::path recogniser = staged.path() / kRecogniserFile;
  if (chosen->filename() == "main") {
    fs::copy_file(*chosen, recogniser, fs::copy_options::overwrite_existing, error);
    if (error) return fail(error.message());
  }
  if (auto best = find_best_cli(staged.path()); best && *best != recogniser) {
    fs::copy_file(*best, recogniser, fs::copy_options::overwrite_existing, error);
  }
  // A ZIP entry without Unix permissions unpacks without the execute bit.
  fs::permissions(recogniser, fs::perms(0755), fs::perm_options::replace, error);

  if (!is_file(staged.path() / required_library(kind))) {
    return fail(std::string("Install finished but ") + required_library(kind) +
                " is missing \u2014 zip layout unexpected.");
  }
  if (!find_whisper_cli_in(staged.path())) {
    return fail(
        "Install finished but whisper-cli is missing or only a deprecation stub. Try Models \u2192 Install GPU again "
        "or pick another download source.");
  }
  if (auto runs = check_recogniser_runs(recogniser); !runs) return runs;
  return swap_into_place(staged.path(), runtime);
}

namespace {

// The last steps of every install: the backup, the placement and the announcement.
Status place_and_announce(const AppHandle& app, const GpuRuntimeSource& source, const fs::path& build,
                          const fs::path& runtime) {
  const std::string kind(gpu_kind_text(source.kind));
  app.emit(kGpuInstallEvent,
           install_event("install", "Installing " + kind + " GPU runtime\u2026", 0, std::nullopt, kInstallPercent));
  if (auto backed_up = back_up_cpu_runtime(runtime); !backed_up) return backed_up;
  if (auto placed = place_gpu_runtime(build, runtime, source.kind); !placed) return placed;

  app.emit(kGpuInstallEvent,
           install_event("done", kind + " GPU acceleration installed. New transcriptions will use the GPU.", 0,
                         std::nullopt, 100.0F));
  refresh_accel_after_install(app);
  return {};
}

// The build set-up made here was built from the pinned source; it is placed like an unpacked
// archive (staged, run with "--help", swapped in) without any download.
Status install_local_build(const AppHandle& app, const GpuRuntimeSource& source, const fs::path& runtime) {
  app.emit(kGpuInstallEvent, install_event("download", "Using the " + std::string(gpu_kind_text(source.kind)) +
                                                           " build made on this machine\u2026",
                                           0, std::nullopt, 100.0F));
  return place_and_announce(app, source, source.local_build, runtime);
}

}  // namespace

Status install_gpu_runtime(const AppHandle& app, const std::string& source_id, const CancelFlag& cancel) {
  const fs::path runtime = ensure_whisper_runtime_dir();
  if (runtime_has_gpu_build(runtime)) {
    app.emit(kGpuInstallEvent,
             install_event("done", "GPU acceleration is already installed.", 0, std::nullopt, 100.0F));
    refresh_accel_after_install(app);
    return {};
  }

  auto endpoints = load_endpoints();
  if (!endpoints) return fail(endpoints.error());
  auto source = gpu_source_by_id(source_id, *endpoints);
  if (!source) source = gpu_runtime_sources(*endpoints).front();
  // Nothing unchecked is ever run: a source without its pinned digest is refused.
  if (!is_installable(*source)) {
    return fail(source->label +
                " is not available for this system: no download with a SHA-256 digest is configured for it.");
  }

  if (!source->local_build.empty()) return install_local_build(app, *source, runtime);

  const fs::path folder = gpu_download_dir();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(error.message());
  const fs::path archive = folder / source->zip_name;

  auto file = reusable_cache(*source, archive);
  if (file) {
    const std::uint64_t archive_size = file_size_or_zero(archive);
    app.emit(kGpuInstallEvent, install_event("download", "Using cached package from " + source->label + "\u2026",
                                             archive_size, archive_size, 100.0F));
  } else {
    ArchiveDownload download(app, *source, cancel, archive);
    download.set_trust(endpoints->trust);
    if (auto downloaded = download.run(); !downloaded) return downloaded;
  }
  if (is_cancelled(cancel)) return fail(kGpuInstallCancelled);
  if (!file) {
    auto checked = check_download(*source, archive);
    if (!checked) return fail(checked.error());
    file.emplace(std::move(*checked));
  }

  // The unpacked build is only the source of the placement: it goes on every way out.
  const JobFolder extracted(folder / ("extract-" + source->id));
  if (auto unpacked = unpack_build(*source, *file, extracted.path(), app); !unpacked) return unpacked;

  return place_and_announce(app, *source, extracted.path(), runtime);
}

void gpu_install_thread(AppHandle app, std::string source_id, CancelFlag cancel) {
  if (auto installed = install_gpu_runtime(app, source_id, cancel); !installed) {
    const bool cancelled = installed.error().find("cancelled") != std::string::npos;
    app.emit(kGpuInstallEvent,
             install_event(cancelled ? "cancelled" : "error", installed.error(), 0, std::nullopt, std::nullopt));
  }
  finish_gpu_install(app.registries().cuda_install, cancel);
}

void finish_gpu_install(CudaInstallRegistry& registry, const CancelFlag& cancel) {
  clear_job(registry.cancel, cancel);
  registry.running.with([](bool& running, bool poisoned) {
    if (!poisoned) running = false;
  });
}

Status start_gpu_install(const AppHandle& app, const std::optional<std::string>& mirror_id,
                         const std::string& fallback_id, const WorkerStarter& start_worker) {
  std::string source_id = fallback_id;
  if (mirror_id) {
    auto endpoints = load_endpoints();
    if (gpu_source_by_id(*mirror_id, endpoints ? *endpoints : default_endpoints())) source_id = *mirror_id;
  }
  CudaInstallRegistry& registry = app.registries().cuda_install;
  std::optional<std::string> refusal;
  CancelFlag cancel;
  registry.running.with([&](bool& running, bool poisoned) {
    if (poisoned) {
      refusal = kPoisonedLockText;
    } else if (running) {
      refusal = kAlreadyRunning;
    } else {
      cancel = begin_job(registry.cancel);
      running = true;
    }
  });
  if (refusal) return fail(*refusal);
  try {
    start_worker([app, source_id, cancel] { gpu_install_thread(app, source_id, cancel); });
  } catch (const std::system_error& failure) {
    // Nothing will ever finish this install, so it must not stay marked as running.
    finish_gpu_install(registry, cancel);
    return fail(std::string("Could not start the GPU runtime install: ") + failure.what());
  }
  return {};
}

Status start_whisper_cuda_install(AppHandle app, const std::optional<std::string>& mirror_id) {
  return start_gpu_install(app, mirror_id, kDefaultCudaSource, start_detached_worker);
}

Status start_whisper_gpu_install(AppHandle app, const std::optional<std::string>& mirror_id) {
  return start_gpu_install(app, mirror_id, kDefaultVulkanSource, start_detached_worker);
}

Status cancel_whisper_cuda_install(CudaInstallRegistry& registry) {
  if (!cancel_job(registry.cancel)) return fail(kNothingRunning);
  return {};
}

bool whisper_cuda_install_active(CudaInstallRegistry& registry) {
  return registry.running.with([](bool& running, bool poisoned) { return !poisoned && running; });
}

}  // namespace qv
