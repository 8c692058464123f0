#include "platform/display_adapters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

// The window chooses WebKit's rendering from this: a wrong "yes" leaves a machine without a GPU
// rasterizing every frame through software OpenGL.
TEST(GpuRenderNode, OnlyARenderNodeCountsAsAGpu) {
  struct Case {
    std::vector<std::string> entries;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{"card0"}, false},  // a display-only driver (a virtual machine's frame buffer)
      {{"by-path", "card0", "renderD128"}, true},
      {{"card1", "renderD129"}, true},
  };
  for (const Case& c : cases) {
    testing::Sandbox sandbox;
    const fs::path dri = sandbox.sub("dri");
    for (const std::string& name : c.entries) sandbox.write_file(dri / name, "");
    EXPECT_EQ(has_gpu_render_node(dri), c.expected) << ::testing::PrintToString(c.entries);
  }
  testing::Sandbox sandbox;
  EXPECT_FALSE(has_gpu_render_node(sandbox.root() / "no-such-folder"));
}

// A render node counts for the device whose own drm folder names it, and only while the node
// exists among the device files.
TEST(PciDisplayDevices, ARenderNodeBelongsToItsOwnDevice) {
  testing::Sandbox sandbox;
  const fs::path pci = sandbox.sub("pci");
  const fs::path dri = sandbox.sub("dri");
  const auto add = [&](const std::string& address, const std::string& device_class, const std::string& node) {
    sandbox.write_file(pci / address / "class", device_class + "\n");
    sandbox.write_file(pci / address / "vendor", "0x8086\n");
    sandbox.write_file(pci / address / "device", "0x9a49\n");
    if (!node.empty()) fs::create_directories(pci / address / "drm" / node);
  };
  add("0000:00:02.0", "0x030000", "renderD128");  // a GPU with its driver
  add("0000:00:03.0", "0x030000", "card1");       // display only
  add("0000:00:04.0", "0x038000", "renderD129");  // its node file is gone
  add("0000:00:05.0", "0x020000", "renderD130");  // not a display device
  add("0000:00:06.0", "0x030000", "");
  for (const char* node : {"renderD128", "card1", "renderD130"}) sandbox.write_file(dri / node, "");

  const auto devices = pci_display_devices(pci, dri);
  ASSERT_EQ(devices.size(), 4U);
  EXPECT_TRUE(devices[0].has_render_node);
  EXPECT_FALSE(devices[1].has_render_node);
  EXPECT_FALSE(devices[2].has_render_node);
  EXPECT_FALSE(devices[3].has_render_node);
  EXPECT_EQ(devices[0].vendor_id, 0x8086);
  EXPECT_EQ(devices[0].device_id, 0x9a49);
}

// The real Vulkan loader, opened at run time: Mesa's software device where it is installed, and
// nothing at all when the loader finds no driver.
TEST(VulkanDevices, TheLoaderEnumeratesWhatItsDriversOffer) {
  if (!shared_library_loadable(kVulkanLoaderSoname)) GTEST_SKIP() << "no Vulkan loader (libvulkan1) here";
  testing::Sandbox sandbox;
  sandbox.set_env("VK_ICD_FILENAMES", (sandbox.root() / "none.json").string());
  EXPECT_TRUE(vulkan_devices().empty());
  sandbox.unset_env("VK_ICD_FILENAMES");
  const auto devices = vulkan_devices();
  const bool lavapipe = std::any_of(devices.begin(), devices.end(), [](const VulkanDevice& device) {
    return device.name.starts_with("llvmpipe") && device.type == VulkanDeviceType::cpu;
  });
  if (!fs::exists("/usr/share/vulkan/icd.d/lvp_icd.x86_64.json")) GTEST_SKIP() << "no lavapipe (mesa-vulkan-drivers)";
  EXPECT_TRUE(lavapipe) << devices.size() << " devices";
}

}  // namespace
}  // namespace qv::platform
