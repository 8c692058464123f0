#pragma once
// What the machine tells about its graphics hardware without any vendor tool: the display-class
// PCI devices the kernel lists, and whether the dynamic loader can find a library.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::platform {

/// Where the kernel lists PCI devices, one folder per device.
inline constexpr const char* kPciDevicesRoot = "/sys/bus/pci/devices";

struct PciDisplayDevice {
  std::uint16_t vendor_id = 0;
  std::uint16_t device_id = 0;
};

/// The devices below `devices_root` whose `class` file names the display base class (0x03),
/// in the order of their folder names (the bus addresses). Unreadable entries are skipped.
std::vector<PciDisplayDevice> pci_display_devices(const std::filesystem::path& devices_root);

/// Where the kernel puts the device files of its graphics drivers.
inline constexpr const char* kDriDevicesRoot = "/dev/dri";

/// Whether a graphics driver offers a render node ("renderD128" …) below `dri_root`. Without one,
/// any OpenGL the machine has is a software rasterizer running on the processor.
bool has_gpu_render_node(const std::filesystem::path& dri_root);

/// Whether the dynamic loader finds and loads `soname` through its usual search (the library is
/// unloaded again at once).
bool shared_library_loadable(const std::string& soname);

}  // namespace qv::platform
