#pragma once
// What the machine tells about its graphics hardware without any vendor tool: the display-class
// PCI devices the kernel lists with the render nodes their drivers offer, whether the dynamic
// loader can find a library, and the devices the Vulkan loader enumerates.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::platform {

/// Where the kernel lists PCI devices, one folder per device.
inline constexpr const char* kPciDevicesRoot = "/sys/bus/pci/devices";

/// Where the kernel puts the device files of its graphics drivers.
inline constexpr const char* kDriDevicesRoot = "/dev/dri";

struct PciDisplayDevice {
  std::uint16_t vendor_id = 0;
  std::uint16_t device_id = 0;
  /// A driver bound to this device offers a render node: the device's `drm` folder names one
  /// ("renderD128") and that node exists in the device-files folder.
  bool has_render_node = false;
};

/// The devices below `devices_root` whose `class` file names the display base class (0x03),
/// in the order of their folder names (the bus addresses); render nodes are looked for in
/// `dri_root`. Unreadable entries are skipped.
std::vector<PciDisplayDevice> pci_display_devices(const std::filesystem::path& devices_root,
                                                  const std::filesystem::path& dri_root);

/// Whether a graphics driver offers a render node ("renderD128" …) below `dri_root`. Without one,
/// any OpenGL the machine has is a software rasterizer running on the processor.
bool has_gpu_render_node(const std::filesystem::path& dri_root);

/// Whether the dynamic loader finds and loads `soname` through its usual search (the library is
/// unloaded again at once).
bool shared_library_loadable(const std::string& soname);

/// The Vulkan loader's name for the dynamic loader.
inline constexpr const char* kVulkanLoaderSoname = "libvulkan.so.1";

/// Vulkan's physical device types, with the values the Vulkan API gives them.
enum class VulkanDeviceType : std::uint32_t { other = 0, integrated_gpu = 1, discrete_gpu = 2, virtual_gpu = 3, cpu = 4 };

struct VulkanDevice {
  std::string name;
  std::uint32_t vendor_id = 0;
  VulkanDeviceType type = VulkanDeviceType::other;
};

/// The physical devices the Vulkan loader enumerates, each with its driver's name for it. The
/// loader is opened at run time, so a machine without it answers an empty list; so does any
/// failure to create an instance.
std::vector<VulkanDevice> vulkan_devices();

}  // namespace qv::platform
