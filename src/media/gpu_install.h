#pragma once
// Installing a GPU build of the recogniser into the user runtime folder: one install at a time,
// downloaded with resume into a cache folder, checked against its pinned SHA-256 before any byte
// of it is unpacked, unpacked in-process, staged beside the runtime folder, checked by running
// it, and swapped in whole. Progress goes out as "whisper-cuda-install" events.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/registries.h"
#include "core/result.h"
#include "media/gpu_sources.h"
#include "media/model_download.h"
#include "platform/archive.h"

namespace qv {

namespace fs = std::filesystem;

inline constexpr const char* kGpuInstallEvent = "whisper-cuda-install";
inline constexpr const char* kGpuInstallCancelled = "GPU runtime install cancelled.";

/// What tests may shorten; the defaults are the program's.
struct GpuInstallTuning {
  /// A download that receives nothing for this long fails (its partial file stays for a resume).
  std::chrono::seconds idle_limit{60};
  platform::UnpackLimits unpack_limits{};
  /// The placed recogniser must answer "--help" within this time.
  std::chrono::milliseconds help_limit{20'000};
};
void set_gpu_install_tuning_for_tests(std::optional<GpuInstallTuning> tuning);

/// Where downloaded GPU builds are kept and reused: in the application-data folder, never in a
/// folder other users can write to.
fs::path gpu_download_dir();
/// The one-time copy of the processor runtime: in the project root's `vendor` folder when that
/// folder can be written, else in the application-data folder.
fs::path cpu_backup_dir();

/// The recogniser inside `folder` (down to six levels) to install: the recogniser names in the
/// order discovery tries them, a larger file first among equal names; stubs are followed.
std::optional<fs::path> find_best_cli(const fs::path& folder);
/// Copies `source` into `target` with everything below it (links are copied as the files they
/// name). The first error ends the copy; what was copied stays.
Status copy_dir_recursive(const fs::path& source, const fs::path& target);
/// Builds the new runtime from the unpacked build and the current runtime beside `runtime`,
/// checks that it holds the kind's library and a recogniser that runs, and swaps it in. A
/// failure leaves `runtime` as it was.
Status place_gpu_runtime(const fs::path& extracted, const fs::path& runtime, GpuKind kind);

/// The worker's whole install; emits its own events except the last failure.
Status install_gpu_runtime(const AppHandle& app, const std::string& source_id, const CancelFlag& cancel);
/// The worker's body: installs, reports a failure, then frees the registry.
void gpu_install_thread(AppHandle app, std::string source_id, CancelFlag cancel);
/// Marks the install finished: no cancel flag, not running.
void finish_gpu_install(CudaInstallRegistry& registry, const CancelFlag& cancel);

/// Marks the registry and starts the worker for the source `mirror_id` names, or `fallback_id`.
Status start_gpu_install(const AppHandle& app, const std::optional<std::string>& mirror_id,
                         const std::string& fallback_id, const WorkerStarter& start_worker);

/// Commands.
Status start_whisper_cuda_install(AppHandle app, const std::optional<std::string>& mirror_id);
Status start_whisper_gpu_install(AppHandle app, const std::optional<std::string>& mirror_id);
Status cancel_whisper_cuda_install(CudaInstallRegistry& registry);
bool whisper_cuda_install_active(CudaInstallRegistry& registry);

}  // namespace qv
