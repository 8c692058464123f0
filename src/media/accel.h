#pragma once
// How the recogniser will run on this machine and what the user could install to make it faster:
// the back-end library in the user runtime folder, the display adapters, the NVIDIA driver tool
// and the Vulkan loader, summed up in one record that is cached for a day in accel-cache.json.
//
// Detection never fails: a probe that does not work contributes nothing.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/display_adapters.h"

namespace qv {

namespace fs = std::filesystem;

inline constexpr const char* kAccelChangedEvent = "accel-changed";
inline constexpr const char* kAccelCacheFile = "accel-cache.json";
/// The Vulkan loader a Vulkan build of the recogniser needs.
inline constexpr const char* kVulkanLoader = platform::kVulkanLoaderSoname;
/// Set to "1", Vulkan devices of the processor type (a software rasterizer such as lavapipe)
/// count as usable; they never do otherwise. For tests on machines without a GPU.
inline constexpr const char* kVulkanCpuDevicesVariable = "QUORVANE_VULKAN_CPU_DEVICES";
inline constexpr const char* kGpuRuntimeNotReady =
    "GPU runtime not ready \u2014 open Models \u2192 Install GPU acceleration, then try again.";

struct GpuAdapterInfo {
  std::string name;
  std::string vendor;  // "nvidia", "amd", "intel" or "other"
  bool operator==(const GpuAdapterInfo&) const = default;
};

struct AccelInfo {
  std::string backend = "CPU";
  bool gpu_available = false;
  std::optional<std::string> gpu_label;
  std::uint32_t cpu_threads = 4;
  std::uint32_t recommended_threads = 4;
  bool flash_attn_default = true;
  std::string vendor_dir;
  std::vector<std::string> notes;
  bool nvidia_detected = false;
  bool amd_detected = false;
  bool intel_detected = false;
  bool vulkan_runtime = false;
  std::vector<GpuAdapterInfo> gpus;
  std::string preferred_install = "none";
  bool can_install_cuda = false;
  bool can_install_vulkan = false;
  bool operator==(const AccelInfo&) const = default;
};
void to_json(Json& out, const GpuAdapterInfo& adapter);
void to_json(Json& out, const AccelInfo& info);
/// Reads a record back strictly: every key but `gpuLabel` required, with its type.
Result<AccelInfo> accel_info_from_json(const Json& value);

struct AccelCacheEnvelope {
  std::uint64_t saved_at_unix = 0;
  AccelInfo info;
};
/// The cache file's text: one compact object, `saved_at_unix` then `info`.
std::string accel_cache_text(const AccelCacheEnvelope& envelope);
/// None for anything but a valid envelope: a bad file counts as no file.
std::optional<AccelCacheEnvelope> parse_accel_cache(std::string_view text);

/// The vendor an adapter name shows ("nvidia", "amd", "intel", "other").
std::string vendor_for_adapter_name(std::string_view name);

/// Whether a Vulkan device of this type is a GPU the recogniser can use: integrated, discrete
/// and virtual GPUs are; a processor-type device only when `cpu_devices_allowed`.
bool vulkan_device_counts(platform::VulkanDeviceType type, bool cpu_devices_allowed);

/// What detection asks of the machine; tests replace them.
struct AccelProbes {
  /// Where the PCI devices are listed.
  fs::path pci_devices_root;
  /// Where the graphics drivers' device files are.
  fs::path dri_root;
  /// The devices the Vulkan loader enumerates.
  std::function<std::vector<platform::VulkanDevice>()> vulkan_devices;
  /// Whether the dynamic loader can load a library.
  std::function<bool(const std::string& soname)> library_loadable;
  /// The adapter query may hold a detection up this long.
  std::chrono::milliseconds adapter_wait{3000};
  /// `nvidia-smi` is killed when it runs longer.
  std::chrono::milliseconds nvidia_smi_limit{5000};
  /// Whole Unix seconds (negative before 1970).
  std::function<std::int64_t()> unix_now;
};
AccelProbes default_accel_probes();
/// Replaces the probes until reset with default_accel_probes().
void set_accel_probes_for_tests(AccelProbes probes);

/// The GPUs among the display adapters below the probes' PCI root, in bus order: a device of
/// NVIDIA, AMD or Intel with a render node of its own. (An NVIDIA device without one still counts
/// when `nvidia-smi` answers; detection decides that.)
std::vector<GpuAdapterInfo> list_display_adapters();
/// Seeds the runtime folder and probes the machine. Writes no cache.
AccelInfo detect_accel_info();
/// Writes accel-cache.json; failures are ignored.
void save_accel_cache(const AccelInfo& info);

/// Command: the cached record while it is at most a day old (refreshing it in the background),
/// else a new detection that is saved.
AccelInfo get_transcribe_accel();
/// Command, and the transcription job's readiness test: refuses while a GPU build could be
/// installed but no back-end library is present; saves the record when it succeeds.
Result<AccelInfo> prepare_transcribe_accel();
/// After a GPU install: forgets the cache, detects and sends "accel-changed".
void refresh_accel_after_install(const AppHandle& app);

}  // namespace qv
