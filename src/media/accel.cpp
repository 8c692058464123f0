/*
 * Works out which GPU transcription can use and what could be installed for it. Detection looks
 * for an installed backend, scans PCI and Vulkan adapters on a separate thread, asks nvidia-smi,
 * and merges the findings into one record with a label, notes and install advice. That record is
 * cached in a file with its save time: a fresh cache is answered at once while a background thread
 * detects again for later callers, and a stale or unreadable one leads to a new detection. Tests
 * can replace the probes through one process-wide hook.
 */
#include "media/accel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <system_error>
#include <thread>

#include "core/test_hook.h"
#include "core/text.h"
#include "media/gpu_sources.h"
#include "media/whisper_discovery.h"
#include "platform/cpu.h"
#include "platform/display_adapters.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "shell/app_paths.h"

namespace qv {

namespace {

using namespace std::chrono_literals;

// One day: 24 * 60 * 60 seconds.
constexpr std::uint64_t kCacheFreshSeconds = 86'400;
constexpr auto kNotReadyRetryDelay = 300ms;

struct VendorWords {
  const char* vendor;
  std::array<const char*, 5> words;  // empty entries end the list
};
// Tried in order; the first row with a word in the name wins. "ati " and "rx " end with a blank
// so that words such as "corporation" or "matrix" do not count.
constexpr VendorWords kVendorWords[] = {
    {"nvidia", {"nvidia", "geforce", "quadro", "", ""}},
    {"amd", {"amd", "radeon", "ati ", "rx ", ""}},
    {"intel", {"intel", "arc", "iris", "uhd", "hd graphics"}},
};

// The PCI (and Vulkan) vendor ids of the three GPU makers, named as the adapter names show them.
struct GpuMaker {
  std::uint16_t id;
  const char* name;
  const char* vendor;
};
constexpr GpuMaker kGpuMakers[] = {{0x10de, "NVIDIA", "nvidia"}, {0x1002, "AMD", "amd"}, {0x8086, "Intel", "intel"}};

// Null means the id belongs to none of the three makers; callers then fall back to a general name
// or vendor.
const GpuMaker* gpu_maker(std::uint32_t vendor_id) {
  for (const auto& maker : kGpuMakers) {
    if (maker.id == vendor_id) return &maker;
  }
  return nullptr;
}

std::string hex4(std::uint16_t value) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text(4, '0');
  // Digits are filled in from the right, so short values keep their leading zeros: 0x2 gives
  // "0002".
  for (int at = 3; at >= 0; --at, value = static_cast<std::uint16_t>(value >> 4)) text[at] = kDigits[value & 0xf];
  return text;
}

// Without a PCI name database the adapter is named by its maker and its ids, which is also what
// a user needs to look it up.
std::string adapter_name(const platform::PciDisplayDevice& device) {
  // An NVIDIA device with device id 0x1234 becomes "NVIDIA GPU (PCI 10de:1234)"; an unknown maker
  // gives "Display adapter (PCI ...)".
  const GpuMaker* maker = gpu_maker(device.vendor_id);
  const std::string prefix = maker ? std::string(maker->name) + " GPU" : "Display adapter";
  return prefix + " (PCI " + hex4(device.vendor_id) + ":" + hex4(device.device_id) + ")";
}

bool has_vendor(const std::vector<GpuAdapterInfo>& gpus, std::string_view vendor) {
  return std::any_of(gpus.begin(), gpus.end(), [&](const GpuAdapterInfo& gpu) { return gpu.vendor == vendor; });
}

// One display-class PCI device as detection sees it.
struct ScannedAdapter {
  GpuAdapterInfo info;
  // nvidia_without_node stays undecided until resolve_adapters knows whether nvidia-smi answered;
  // the other kinds are final after the scan.
  enum class Kind { gpu, nvidia_without_node, no_driver, not_gpu } kind = Kind::not_gpu;
};

// What the adapter query finds: the PCI display devices and the Vulkan loader's devices.
struct AdapterScan {
  std::vector<ScannedAdapter> pci;
  std::vector<GpuAdapterInfo> vulkan_gpus;
};

// Only the exact value "1" allows them; an unset variable counts as not allowed.
bool cpu_vulkan_devices_allowed() { return platform::env_var(kVulkanCpuDevicesVariable).value_or("") == "1"; }

// The maker is checked before the render node, so a device of another maker is not_gpu even when
// it has a node.
ScannedAdapter scan_pci_device(const platform::PciDisplayDevice& device) {
  ScannedAdapter adapter;
  adapter.info.name = adapter_name(device);
  const GpuMaker* maker = gpu_maker(device.vendor_id);
  adapter.info.vendor = maker ? maker->vendor : "other";
  if (maker == nullptr) {
    adapter.kind = ScannedAdapter::Kind::not_gpu;
  } else if (device.has_render_node) {
    adapter.kind = ScannedAdapter::Kind::gpu;
  } else {
    adapter.kind = device.vendor_id == 0x10de ? ScannedAdapter::Kind::nvidia_without_node
                                              : ScannedAdapter::Kind::no_driver;
  }
  return adapter;
}

std::vector<GpuAdapterInfo> usable_vulkan_gpus(const AccelProbes& probes) {
  std::vector<GpuAdapterInfo> gpus;
  // Probes may come without a Vulkan query; that reads the same as a machine with no Vulkan
  // devices.
  if (!probes.vulkan_devices) return gpus;
  const bool cpu_allowed = cpu_vulkan_devices_allowed();
  for (const auto& device : probes.vulkan_devices()) {
    if (!vulkan_device_counts(device.type, cpu_allowed)) continue;
    const GpuMaker* maker = gpu_maker(device.vendor_id);
    // The vendor id decides first. The words in the device name are searched only when the id is
    // not one of the three makers.
    gpus.push_back({device.name, maker ? maker->vendor : vendor_for_adapter_name(device.name)});
  }
  return gpus;
}

AdapterScan scan_adapters(const AccelProbes& probes) {
  AdapterScan scan;
  for (const auto& device : platform::pci_display_devices(probes.pci_devices_root, probes.dri_root)) {
    scan.pci.push_back(scan_pci_device(device));
  }
  scan.vulkan_gpus = usable_vulkan_gpus(probes);
  return scan;
}

TestHook<std::optional<AccelProbes>>& probes_hook() {
  static TestHook<std::optional<AccelProbes>> hook;
  return hook;
}

AccelProbes current_probes() { return probes_hook().get().value_or(default_accel_probes()); }

// A clock set before 1970 gives 0, since the cache stores an unsigned time.
std::uint64_t unix_seconds_or_zero(const AccelProbes& probes) {
  const std::int64_t now = probes.unix_now();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

fs::path accel_cache_path() { return resolve_app_data_dir() / kAccelCacheFile; }

// The adapter query (sysfs and the Vulkan loader, whose drivers may be slow to answer) runs on a
// thread of its own and hands its scan over through a channel; a scan that comes after the wait
// is over is dropped with the channel.
AdapterScan adapters_within(const AccelProbes& probes) {
  // The promise is shared with the thread, so it stays alive when this function gives up waiting
  // and returns first. The probes are copied into the thread for the same reason.
  auto channel = std::make_shared<std::promise<AdapterScan>>();
  auto answer = channel->get_future();
  try {
    // The thread is detached and the future comes from a promise, so leaving this function does
    // not block on a slow driver. A future from std::async would wait in its destructor.
    std::thread([channel, probes] { channel->set_value(scan_adapters(probes)); }).detach();
  } catch (const std::system_error&) {
    // When no thread can be started, detection goes on as if no adapter had been found.
    return {};
  }
  if (answer.wait_for(probes.adapter_wait) != std::future_status::ready) return {};
  return answer.get();
}

// The GPUs of the scan once `nvidia-smi` has answered or not, and a note for every display
// adapter that is not one.
struct ResolvedAdapters {
  std::vector<GpuAdapterInfo> gpus;
  std::vector<std::string> notes;
};

// Merges three sources in order: PCI devices first, then Vulkan devices of vendors not yet listed,
// then the name from nvidia-smi if NVIDIA is still absent. The later steps check the list built so
// far, so the order matters.
ResolvedAdapters resolve_adapters(const AdapterScan& scan, const std::optional<std::string>& nvidia_driver_name) {
  ResolvedAdapters resolved;
  for (const auto& adapter : scan.pci) {
    using Kind = ScannedAdapter::Kind;
    // An NVIDIA device without a render node still counts when nvidia-smi named a GPU, because the
    // driver is evidently working.
    const bool counts =
        adapter.kind == Kind::gpu || (adapter.kind == Kind::nvidia_without_node && nvidia_driver_name.has_value());
    if (counts) {
      resolved.gpus.push_back(adapter.info);
    } else if (adapter.kind == Kind::not_gpu) {
      resolved.notes.push_back(adapter.info.name + " is a virtual or server display adapter, not a GPU.");
    } else {
      resolved.notes.push_back(adapter.info.name + " has no GPU driver loaded (no render node in /dev/dri).");
    }
  }
  // A Vulkan device adds a GPU the PCI list does not show (another bus, or a virtual GPU).
  for (const auto& gpu : scan.vulkan_gpus) {
    // A Vulkan device usually is the PCI device seen again, and the two names differ, so known
    // vendors are matched by vendor alone. With an AMD card on PCI, a Vulkan AMD device is skipped
    // and a Vulkan Intel device is added. Vendor "other" cannot be matched this way and is added
    // each time.
    if (gpu.vendor == "other" || !has_vendor(resolved.gpus, gpu.vendor)) resolved.gpus.push_back(gpu);
  }
  if (nvidia_driver_name && !has_vendor(resolved.gpus, "nvidia")) {
    resolved.gpus.insert(resolved.gpus.begin(), GpuAdapterInfo{*nvidia_driver_name, "nvidia"});
  }
  return resolved;
}

// The first GPU the NVIDIA driver tool names, when it is installed and answers in time.
std::optional<std::string> nvidia_driver_gpu_name(std::chrono::milliseconds limit) {
  const auto tool = platform::find_on_path("nvidia-smi");
  if (!tool) return std::nullopt;
  // The limit keeps a hanging driver tool from holding up detection; a failed run or a non-zero
  // exit counts as no NVIDIA driver.
  auto run = platform::run_to_end({.program = *tool, .args = {"--query-gpu=name", "--format=csv,noheader"}}, limit);
  if (!run || !run->status.success()) return std::nullopt;
  const std::string& output = run->stdout_text;
  // Without a line feed, find gives npos and substr takes the whole output.
  std::string first_line = output.substr(0, output.find('\n'));
  if (first_line.ends_with('\r')) first_line.pop_back();
  std::string name(trim_ascii(first_line));
  if (name.empty()) return std::nullopt;
  return name;
}

// The vendor order decides, not the order of the list: with an Intel GPU listed before an NVIDIA
// one, the NVIDIA name is returned. If none of the three vendors is present the first GPU is used,
// and an empty list gives no label.
std::optional<std::string> adapter_label(const std::vector<GpuAdapterInfo>& gpus) {
  for (const char* vendor : {"nvidia", "amd", "intel"}) {
    for (const auto& gpu : gpus) {
      if (gpu.vendor == vendor) return gpu.name;
    }
  }
  if (gpus.empty()) return std::nullopt;
  return gpus.front().name;
}

std::string detected_note(const AccelInfo& info, const std::string& label) {
  // NVIDIA is tested first, so a machine with both NVIDIA and Intel graphics gets the CUDA advice.
  if (info.nvidia_detected) return "Detected " + label + ". Install CUDA (NVIDIA) or Vulkan GPU acceleration in Models.";
  if (info.amd_detected || info.intel_detected) {
    return "Detected " + label +
           ". Install Vulkan GPU acceleration in Models (works with AMD / Intel Arc / many iGPUs).";
  }
  return "Detected " + label + ". Install Vulkan GPU acceleration if your drivers expose Vulkan.";
}

// What to install, offered only when a build of that kind can actually be installed and used: an
// adapter with nothing to install, or a Vulkan build without a Vulkan GPU to run on, must not make
// the transcription wait for an install.
void fill_install_advice(AccelInfo& info, bool vulkan_gpu_present) {
  if (info.gpu_available || !info.gpu_label) return;  // cases A, B and D offer nothing
  const bool cuda_offered = info.nvidia_detected && gpu_build_offered(GpuKind::cuda);
  // Vulkan advice depends on a device the Vulkan loader reported, not on the vendor; a GPU seen
  // only on PCI is not enough.
  const bool vulkan_offered = vulkan_gpu_present && gpu_build_offered(GpuKind::vulkan);
  info.can_install_cuda = cuda_offered;
  info.can_install_vulkan = vulkan_offered;
  // CUDA is preferred when both can be installed. An NVIDIA machine with no CUDA build on offer
  // still falls through to Vulkan.
  if (info.nvidia_detected && cuda_offered) {
    info.preferred_install = "cuda";
  } else if (vulkan_offered) {
    info.preferred_install = "vulkan";
  }
}

std::atomic<bool>& refresh_running() {
  static std::atomic<bool> running{false};
  return running;
}

// One refresh at a time: a page that asks again and again while detection is slow would
// otherwise pile up threads that all probe and write the same file.
void start_background_refresh() {
  // exchange sets the flag and returns its former value in one step, so of several callers at once
  // only one goes on.
  if (refresh_running().exchange(true)) return;
  try {
    std::thread([] {
      const AccelInfo info = detect_accel_info();
      // Cleared before the save, so whoever sees the new file may start the next refresh.
      refresh_running().store(false);
      save_accel_cache(info);
    }).detach();
  } catch (const std::system_error&) {
    // The flag was already set above; left set, it would block every later refresh in this
    // process.
    refresh_running().store(false);
  }
}

std::optional<AccelCacheEnvelope> read_accel_cache() {
  auto text = platform::read_file_bytes(accel_cache_path());
  if (!text) return std::nullopt;
  return parse_accel_cache(*text);
}

bool is_fresh(const AccelCacheEnvelope& cache, std::int64_t now) {
  // Without a usable clock the age cannot be told, so the cache is accepted.
  if (now < 0) return true;
  const auto current = static_cast<std::uint64_t>(now);
  // A save time in the future counts as age 0, where the unsigned subtraction would wrap to a huge
  // number. Saved at 1,000, the cache is still fresh at 87,400 (age 86,400) and stale at 87,401.
  const std::uint64_t age = current > cache.saved_at_unix ? current - cache.saved_at_unix : 0;
  return age <= kCacheFreshSeconds;
}

// ---- reading records back ---------------------------------------------------------------------

template <class T>
Status take(const Json& object, const char* key, Result<T> (*reader)(const Json&), T& into) {
  const Json* value = json_find(object, key);
  if (value == nullptr) return fail(std::string("missing field `") + key + "`");
  auto read = reader(*value);
  if (!read) return fail(read.error());
  into = std::move(*read);
  return {};
}

Result<GpuAdapterInfo> adapter_from_json(const Json& value) {
  if (!value.is_object()) return fail(type_mismatch(value, "struct GpuAdapterInfo"));
  GpuAdapterInfo adapter;
  if (auto read = take(value, "name", json_text, adapter.name); !read) return Error{read.error()};
  if (auto read = take(value, "vendor", json_text, adapter.vendor); !read) return Error{read.error()};
  return adapter;
}

Result<std::vector<GpuAdapterInfo>> adapters_from_json(const Json& value) {
  if (!value.is_array()) return fail(type_mismatch(value, "a sequence"));
  std::vector<GpuAdapterInfo> adapters;
  for (const auto& item : value) {
    auto adapter = adapter_from_json(item);
    // One bad entry rejects the whole list, and through it the whole cached record.
    if (!adapter) return Error{adapter.error()};
    adapters.push_back(std::move(*adapter));
  }
  return adapters;
}

}  // namespace

void to_json(Json& out, const GpuAdapterInfo& adapter) {
  out = Json::object();
  out["name"] = adapter.name;
  out["vendor"] = adapter.vendor;
}

// accel_info_from_json reads these same keys and requires nearly all of them. A key renamed on one
// side only makes each cache file unreadable, so every call would detect anew.
void to_json(Json& out, const AccelInfo& info) {
  out = Json::object();
  out["backend"] = info.backend;
  out["gpuAvailable"] = info.gpu_available;
  out["gpuLabel"] = json_or_null(info.gpu_label);
  out["cpuThreads"] = info.cpu_threads;
  out["recommendedThreads"] = info.recommended_threads;
  out["flashAttnDefault"] = info.flash_attn_default;
  out["vendorDir"] = info.vendor_dir;
  out["notes"] = info.notes;
  out["nvidiaDetected"] = info.nvidia_detected;
  out["amdDetected"] = info.amd_detected;
  out["intelDetected"] = info.intel_detected;
  out["vulkanRuntime"] = info.vulkan_runtime;
  out["gpus"] = info.gpus;
  out["preferredInstall"] = info.preferred_install;
  out["canInstallCuda"] = info.can_install_cuda;
  out["canInstallVulkan"] = info.can_install_vulkan;
}

Result<AccelInfo> accel_info_from_json(const Json& value) {
  if (!value.is_object()) return fail(type_mismatch(value, "struct AccelInfo"));
  AccelInfo info;
  // The label is read apart from the other fields because it is the one that to_json may write as
  // null.
  auto gpu_label = json_optional_text(json_find(value, "gpuLabel"));
  if (!gpu_label) return Error{gpu_label.error()};
  info.gpu_label = std::move(*gpu_label);
  // The braced list is built completely before the loop starts, so every field is read even after
  // a failure; the error returned is the first in the order listed.
  for (const Status& read : {
           take(value, "backend", json_text, info.backend),
           take(value, "gpuAvailable", json_bool, info.gpu_available),
           take(value, "cpuThreads", json_u32, info.cpu_threads),
           take(value, "recommendedThreads", json_u32, info.recommended_threads),
           take(value, "flashAttnDefault", json_bool, info.flash_attn_default),
           take(value, "vendorDir", json_text, info.vendor_dir),
           take(value, "notes", json_text_list, info.notes),
           take(value, "nvidiaDetected", json_bool, info.nvidia_detected),
           take(value, "amdDetected", json_bool, info.amd_detected),
           take(value, "intelDetected", json_bool, info.intel_detected),
           take(value, "vulkanRuntime", json_bool, info.vulkan_runtime),
           take(value, "gpus", adapters_from_json, info.gpus),
           take(value, "preferredInstall", json_text, info.preferred_install),
           take(value, "canInstallCuda", json_bool, info.can_install_cuda),
           take(value, "canInstallVulkan", json_bool, info.can_install_vulkan),
       }) {
    if (!read) return Error{read.error()};
  }
  return info;
}

// The envelope's own key is in snake case while the record inside uses camel case;
// parse_accel_cache expects exactly this mix.
std::string accel_cache_text(const AccelCacheEnvelope& envelope) {
  Json object = Json::object();
  object["saved_at_unix"] = envelope.saved_at_unix;
  object["info"] = envelope.info;
  return to_compact_json(object);
}

// Text that is not strict JSON, a missing key or a bad field all give nullopt alike, which the
// caller treats as having no cache.
std::optional<AccelCacheEnvelope> parse_accel_cache(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json* saved_at = json_find(*parsed, "saved_at_unix");
  const Json* info = json_find(*parsed, "info");
  if (saved_at == nullptr || info == nullptr) return std::nullopt;
  auto seconds = json_u64(*saved_at);
  auto record = accel_info_from_json(*info);
  if (!seconds || !record) return std::nullopt;
  return AccelCacheEnvelope{*seconds, std::move(*record)};
}

std::string vendor_for_adapter_name(std::string_view name) {
  const std::string lowered = ascii_lower(name);
  for (const auto& row : kVendorWords) {
    for (const char* word : row.words) {
      // find reports an empty word at position 0, so without the first test the padding of the
      // first row would match every name.
      if (*word != '\0' && lowered.find(word) != std::string::npos) return row.vendor;
    }
  }
  return "other";
}

// The time limits are not named here, so they keep what AccelProbes itself gives them.
AccelProbes default_accel_probes() {
  return AccelProbes{
      .pci_devices_root = platform::kPciDevicesRoot,
      .dri_root = platform::kDriDevicesRoot,
      .vulkan_devices = platform::vulkan_devices,
      .library_loadable = platform::shared_library_loadable,
      .unix_now =
          [] {
            return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
          },
  };
}

void set_accel_probes_for_tests(AccelProbes probes) { probes_hook().set(std::move(probes)); }

bool vulkan_device_counts(platform::VulkanDeviceType type, bool cpu_devices_allowed) {
  using Type = platform::VulkanDeviceType;
  switch (type) {
    case Type::integrated_gpu:
    case Type::discrete_gpu:
    case Type::virtual_gpu: return true;
    case Type::cpu: return cpu_devices_allowed;
    case Type::other: return false;
  }
  // Reached only by a value outside the enumeration; such a device does not count.
  return false;
}

// Narrower than detect_accel_info: only PCI devices with a render node are listed, without Vulkan
// or nvidia-smi. The query runs on the calling thread, so adapter_wait does not bound it.
std::vector<GpuAdapterInfo> list_display_adapters() {
  std::vector<GpuAdapterInfo> adapters;
  const AccelProbes probes = current_probes();
  for (const auto& device : platform::pci_display_devices(probes.pci_devices_root, probes.dri_root)) {
    if (auto adapter = scan_pci_device(device); adapter.kind == ScannedAdapter::Kind::gpu) {
      adapters.push_back(std::move(adapter.info));
    }
  }
  return adapters;
}

// Gathers the facts first and derives from them afterwards: vendor flags and label come from the
// merged GPU list, notes from the flags and label, and install advice from all of these. A new
// step must come after the fields it reads.
AccelInfo detect_accel_info() {
  seed_whisper_runtime();
  const fs::path runtime = ensure_whisper_runtime_dir();
  const AccelProbes probes = current_probes();

  AccelInfo info;
  // An unknown count is taken as 4, and a reported 0 is raised to 1.
  info.cpu_threads = std::max<std::uint32_t>(1, platform::available_parallelism().value_or(4));
  std::error_code error;
  const auto backend = fs::is_directory(runtime, error) ? find_backend_dll(runtime) : std::nullopt;

  const AdapterScan scan = adapters_within(probes);
  // The scan has ended or been given up before nvidia-smi starts, so in the worst case the two
  // waits add up.
  ResolvedAdapters adapters = resolve_adapters(scan, nvidia_driver_gpu_name(probes.nvidia_smi_limit));
  info.gpus = std::move(adapters.gpus);
  info.nvidia_detected = has_vendor(info.gpus, "nvidia");
  info.amd_detected = has_vendor(info.gpus, "amd");
  info.intel_detected = has_vendor(info.gpus, "intel");
  info.vulkan_runtime = probes.library_loadable(kVulkanLoader);
  info.vendor_dir = platform::path_to_text(runtime);

  const auto label = adapter_label(info.gpus);
  if (backend) {
    info.backend = *backend;
    // Availability follows from the installed backend alone. When no adapter was recognised, the
    // backend's name serves as the label.
    info.gpu_available = true;
    info.gpu_label = label ? *label : *backend;
    info.notes.push_back(label ? "GPU backend " + *backend + " found \u2014 whisper will use GPU by default."
                               : "GPU backend " + *backend + " found in vendor/whisper \u2014 enabling GPU decode.");
  } else {
    info.gpu_label = label;
    info.notes.push_back(label ? detected_note(info, *label)
                               : "No discrete/iGPU adapter detected. Running CPU whisper.");
    // At most one of these two notes is added. A missing loader explains missing Vulkan devices on
    // AMD and Intel, so the driver advice would only repeat the problem.
    if ((info.amd_detected || info.intel_detected) && !info.vulkan_runtime) {
      info.notes.push_back(std::string("Vulkan loader (") + kVulkanLoader +
                           ") not found \u2014 install/update GPU drivers, then retry Vulkan install.");
    } else if (label && scan.vulkan_gpus.empty()) {
      info.notes.push_back(
          "No Vulkan driver offers this GPU \u2014 install its Vulkan driver (mesa-vulkan-drivers for AMD and Intel), "
          "then retry Vulkan install.");
    }
  }
  // Adapter notes go last, so the first note is the one about the backend or the detected GPU.
  info.notes.insert(info.notes.end(), adapters.notes.begin(), adapters.notes.end());
  // Must follow the branches above, because it reads gpu_available and gpu_label.
  fill_install_advice(info, !scan.vulkan_gpus.empty());
  // The floor matters on a single-core machine: 1 thread gives 2, while 8 stays 8.
  info.recommended_threads = std::max<std::uint32_t>(2, info.cpu_threads);
  info.flash_attn_default = true;
  return info;
}

// Failures are ignored because the cache only saves time; without the file the next call detects
// again.
void save_accel_cache(const AccelInfo& info) {
  const fs::path path = accel_cache_path();
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  // Whole-file replacement: detections running side by side never leave a mixed file.
  (void)platform::write_file_atomic(path, accel_cache_text({unix_seconds_or_zero(current_probes()), info}));
}

// A fresh cache is answered without probing, so the caller may get a record up to a day old. The
// refresh started here does not change this answer; it replaces the file for later calls.
AccelInfo get_transcribe_accel() {
  if (auto cache = read_accel_cache(); cache && is_fresh(*cache, current_probes().unix_now())) {
    start_background_refresh();
    return cache->info;
  }
  AccelInfo info = detect_accel_info();
  save_accel_cache(info);
  return info;
}

// Detects anew and does not read the cache. If no backend is found although one could be
// installed, it tries once more after a short pause and then fails. A machine with nothing to
// install succeeds at once without a GPU, so transcription can go on with the CPU.
Result<AccelInfo> prepare_transcribe_accel() {
  AccelInfo info = detect_accel_info();
  if (!info.gpu_available && (info.can_install_cuda || info.can_install_vulkan)) {
    std::this_thread::sleep_for(kNotReadyRetryDelay);
    info = detect_accel_info();
    if (!info.gpu_available) return fail(kGpuRuntimeNotReady);
  }
  save_accel_cache(info);
  return info;
}

void refresh_accel_after_install(const AppHandle& app) {
  std::error_code ignored;
  // The old record goes before the slow detection starts, so a request arriving meanwhile does not
  // find the state from before the install. The new record is sent with the event but not saved
  // here.
  fs::remove(accel_cache_path(), ignored);
  app.emit(kAccelChangedEvent, Json(detect_accel_info()));
}

}  // namespace qv
