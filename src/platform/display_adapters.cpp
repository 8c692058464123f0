#include "platform/display_adapters.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>

namespace qv::platform {

namespace {

constexpr unsigned kDisplayBaseClass = 0x03;

// sysfs writes ids as "0x10de\n".
std::optional<std::uint32_t> read_hex_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::string text;
  if (!file || !std::getline(file, text)) return std::nullopt;
  std::string_view digits = text;
  if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
  while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\r')) digits.remove_suffix(1);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

// A render node in the device's own `drm` folder that also exists as a device file: a driver is
// bound to exactly this device and offers it to programs.
bool device_has_render_node(const std::filesystem::path& device_folder, const std::filesystem::path& dri_root) {
  std::error_code error;
  std::filesystem::directory_iterator entries(device_folder / "drm", error);
  for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    std::error_code missing;
    if (name.starts_with("renderD") && std::filesystem::exists(dri_root / name, missing)) return true;
  }
  return false;
}

// ---- the Vulkan loader, opened at run time ---------------------------------------------------
// The few declarations of the Vulkan API this needs, with the layouts the API fixes; the program
// neither needs the Vulkan headers to build nor the loader to start.
namespace vk {

using Instance = struct InstanceT*;
using PhysicalDevice = struct PhysicalDeviceT*;
using Result = std::int32_t;
using VoidFunction = void (*)();
constexpr Result kSuccess = 0;
constexpr Result kIncomplete = 5;
constexpr std::int32_t kStructureTypeInstanceCreateInfo = 1;

struct InstanceCreateInfo {
  std::int32_t s_type = kStructureTypeInstanceCreateInfo;
  const void* next = nullptr;
  std::uint32_t flags = 0;
  const void* application_info = nullptr;
  std::uint32_t layer_count = 0;
  const char* const* layer_names = nullptr;
  std::uint32_t extension_count = 0;
  const char* const* extension_names = nullptr;
};

// VkPhysicalDeviceProperties begins with these fields; the limits and sparse properties that
// follow are only given room.
struct PhysicalDeviceProperties {
  std::uint32_t api_version;
  std::uint32_t driver_version;
  std::uint32_t vendor_id;
  std::uint32_t device_id;
  std::uint32_t device_type;
  char device_name[256];
  unsigned char rest[2048];
};

using GetInstanceProcAddr = VoidFunction (*)(Instance, const char*);
using CreateInstance = Result (*)(const InstanceCreateInfo*, const void*, Instance*);
using DestroyInstance = void (*)(Instance, const void*);
using EnumeratePhysicalDevices = Result (*)(Instance, std::uint32_t*, PhysicalDevice*);
using GetPhysicalDeviceProperties = void (*)(PhysicalDevice, PhysicalDeviceProperties*);

}  // namespace vk

struct LibraryCloser {
  void operator()(void* handle) const { dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

template <class Function>
Function instance_function(vk::GetInstanceProcAddr lookup, vk::Instance instance, const char* name) {
  return reinterpret_cast<Function>(lookup(instance, name));
}

class VulkanInstance {
 public:
  VulkanInstance(vk::Instance instance, vk::DestroyInstance destroy) : instance_(instance), destroy_(destroy) {}
  ~VulkanInstance() { destroy_(instance_, nullptr); }
  VulkanInstance(const VulkanInstance&) = delete;
  VulkanInstance& operator=(const VulkanInstance&) = delete;
  vk::Instance get() const { return instance_; }

 private:
  vk::Instance instance_;
  vk::DestroyInstance destroy_;
};

std::vector<VulkanDevice> enumerate_devices(vk::GetInstanceProcAddr lookup) {
  const auto create = instance_function<vk::CreateInstance>(lookup, nullptr, "vkCreateInstance");
  if (create == nullptr) return {};
  const vk::InstanceCreateInfo info{};
  vk::Instance raw = nullptr;
  if (create(&info, nullptr, &raw) != vk::kSuccess || raw == nullptr) return {};
  const auto destroy = instance_function<vk::DestroyInstance>(lookup, raw, "vkDestroyInstance");
  if (destroy == nullptr) return {};
  const VulkanInstance instance(raw, destroy);
  const auto enumerate = instance_function<vk::EnumeratePhysicalDevices>(lookup, raw, "vkEnumeratePhysicalDevices");
  const auto properties_of =
      instance_function<vk::GetPhysicalDeviceProperties>(lookup, raw, "vkGetPhysicalDeviceProperties");
  if (enumerate == nullptr || properties_of == nullptr) return {};
  std::uint32_t count = 0;
  if (enumerate(instance.get(), &count, nullptr) != vk::kSuccess || count == 0) return {};
  std::vector<vk::PhysicalDevice> handles(count);
  const vk::Result listed = enumerate(instance.get(), &count, handles.data());
  if (listed != vk::kSuccess && listed != vk::kIncomplete) return {};
  handles.resize(count);

  std::vector<VulkanDevice> devices;
  for (const vk::PhysicalDevice handle : handles) {
    auto properties = std::make_unique<vk::PhysicalDeviceProperties>();
    properties_of(handle, properties.get());
    const std::size_t name_length = strnlen(properties->device_name, sizeof properties->device_name);
    const std::uint32_t type = properties->device_type;
    devices.push_back({std::string(properties->device_name, name_length), properties->vendor_id,
                       type <= static_cast<std::uint32_t>(VulkanDeviceType::cpu) ? static_cast<VulkanDeviceType>(type)
                                                                                 : VulkanDeviceType::other});
  }
  return devices;
}

}  // namespace

std::vector<PciDisplayDevice> pci_display_devices(const std::filesystem::path& devices_root,
                                                  const std::filesystem::path& dri_root) {
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  std::filesystem::directory_iterator entries(devices_root, error);
  for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
    folders.push_back(entries->path());
  }
  std::sort(folders.begin(), folders.end());

  std::vector<PciDisplayDevice> devices;
  for (const auto& folder : folders) {
    const auto device_class = read_hex_file(folder / "class");
    if (!device_class || (*device_class >> 16) != kDisplayBaseClass) continue;
    const auto vendor = read_hex_file(folder / "vendor");
    const auto device = read_hex_file(folder / "device");
    if (!vendor || *vendor > 0xffff) continue;
    devices.push_back({static_cast<std::uint16_t>(*vendor),
                       static_cast<std::uint16_t>(device && *device <= 0xffff ? *device : 0),
                       device_has_render_node(folder, dri_root)});
  }
  return devices;
}

bool has_gpu_render_node(const std::filesystem::path& dri_root) {
  std::error_code error;
  std::filesystem::directory_iterator entries(dri_root, error);
  for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
    if (entries->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

bool shared_library_loadable(const std::string& soname) {
  void* handle = dlopen(soname.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

std::vector<VulkanDevice> vulkan_devices() {
  // Kept mapped once loaded: drivers the loader pulled in may leave handlers behind that must not
  // point into unmapped code.
  const LibraryHandle loader(dlopen(kVulkanLoaderSoname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
  if (!loader) return {};
  const auto lookup = reinterpret_cast<vk::GetInstanceProcAddr>(dlsym(loader.get(), "vkGetInstanceProcAddr"));
  if (lookup == nullptr) return {};
  return enumerate_devices(lookup);
}

}  // namespace qv::platform
