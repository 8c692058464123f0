/*
 * Checks how the state of a machine becomes an acceleration record with adapters, notes and
 * install advice, when transcription is refused, and how a saved record is reused. The AccelTest
 * fixture fakes the machine inside a sandbox: PCI folders, render nodes, an nvidia-smi script,
 * Vulkan devices, back-end libraries, offered builds and a clock. SetUp installs probes that read
 * this state and TearDown puts the defaults back. A test shapes the machine first, then detects,
 * prepares or sends a command, and finally inspects the record and often the cache file. Because
 * the probes look at the fixture on each call, a test can alter the machine between calls, but it
 * has to clear old folders itself.
 */
#include "media/accel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/endpoints.h"
#include "media/transcribe_accel.h"
#include "platform/files.h"
#include "shell/app_paths.h"
#include "support/dispatch_harness.h"
#include "support/sandbox.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A fixed time in Unix seconds, so saved times and cache ages can be compared exactly.
constexpr std::int64_t kNow = 1'800'000'000;
// Sixty-four hexadecimal digits in mixed case, the form a build needs to be offered; a later test
// tries malformed ones.
constexpr const char* kDigest = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

// Expected as the first note when no adapter counts as a GPU and no back-end library is found.
const std::string kCaseD = "No discrete/iGPU adapter detected. Running CPU whisper.";
// Expected when the loader is there but no Vulkan device belongs to the detected GPU.
const std::string kNoVulkanDriverNote =
    "No Vulkan driver offers this GPU \u2014 install its Vulkan driver (mesa-vulkan-drivers for AMD and Intel), then "
    "retry Vulkan install.";
// Expected when a GPU is detected but the loader is missing. It does not appear without a GPU, nor
// when a back end is already in place.
const std::string kLoaderNote =
    "Vulkan loader (libvulkan.so.1) not found \u2014 install/update GPU drivers, then retry Vulkan install.";

// The strings are written unchanged into the device's files, so they keep the 0x prefix that sysfs
// uses.
struct PciDevice {
  const char* address;
  const char* device_class;
  const char* vendor;
  const char* device;
  bool render_node = true;  // its driver offers a render node
};

using platform::VulkanDevice;
using platform::VulkanDeviceType;

// A machine to detect: its PCI devices, what nvidia-smi does, the Vulkan loader, the back-end
// libraries in the runtime folder and the GPU builds the endpoints table offers.
class AccelTest : public ::testing::Test {
 protected:
  // PATH holds just the sandbox's bin folder, so an nvidia-smi installed on the host is not found.
  // The two variables are removed because values from the host would change which builds are
  // offered and which Vulkan devices count.
  void SetUp() override {
    sandbox_.set_env("PATH", bin_.string());
    sandbox_.unset_env(kEndpointsFileVariable);
    sandbox_.unset_env(kVulkanCpuDevicesVariable);
    fs::create_directories(pci_);
    set_accel_probes_for_tests(probes());
  }
  // The installed probes capture this fixture's address, so leaving them in place would give later
  // callers a dangling pointer.
  void TearDown() override { set_accel_probes_for_tests(default_accel_probes()); }

  AccelProbes probes() {
    AccelProbes probes = default_accel_probes();
    probes.pci_devices_root = pci_;
    probes.dri_root = dri_;
    // Capturing the fixture instead of copying the list lets a test change the devices between two
    // detections without installing the probes again.
    probes.vulkan_devices = [this] { return vulkan_devices_; };
    probes.library_loadable = [this](const std::string& soname) { return soname == "libvulkan.so.1" && vulkan_; };
    // Short limits keep the tests with hanging probes quick.
    probes.adapter_wait = 500ms;
    probes.nvidia_smi_limit = 1s;
    probes.unix_now = [this] { return now_; };
    return probes;
  }

  // Imitates the sysfs layout, where each value stands in its own file and ends with a newline.
  void add_pci(const PciDevice& device) {
    const fs::path folder = pci_ / device.address;
    fs::create_directories(folder);
    sandbox_.write_file(folder / "class", std::string(device.device_class) + "\n");
    sandbox_.write_file(folder / "vendor", std::string(device.vendor) + "\n");
    sandbox_.write_file(folder / "device", std::string(device.device) + "\n");
    if (device.render_node) {
      // Linux numbers render nodes from 128, so the first device of a test gets renderD128, the
      // next renderD129.
      const std::string node = "renderD" + std::to_string(128 + next_node_++);
      // The node has to exist in two places: the device's drm folder names it and the dri folder
      // holds it. One without the other does not count as a driver.
      fs::create_directories(folder / "drm" / node);
      sandbox_.write_file(dri_ / node, "");
    }
  }

  // `body` is the script after the shebang; nothing but absolute paths is on PATH.
  void fake_nvidia_smi(const std::string& body) {
    fs::create_directories(bin_);
    sandbox_.write_file(bin_ / "nvidia-smi", "#!/bin/sh\n" + body + "\n");
    // The script needs the execute permission, or the system would refuse to run it.
    fs::permissions(bin_ / "nvidia-smi", fs::perms::owner_all);
  }

  // Detection goes by the file's presence under the expected name, so placeholder content is
  // enough.
  void add_backend_library(const std::string& file) {
    sandbox_.write_file(ensure_whisper_runtime_dir() / file, "library");
  }

  // Offers a GPU build of each source id given (with `digest`).
  void offer_builds(const std::vector<std::string>& ids, const std::string& digest = kDigest) {
    // With no ids this writes an empty table, which is how a case says that nothing is offered.
    // Each call rewrites the same file, so offers from an earlier case do not linger.
    Json builds = Json::object();
    for (const auto& id : ids) {
      builds[id] = {{"url", "http://127.0.0.1:9/" + id}, {"expected_bytes", 1000}, {"size_label", "1 KB"},
                    {"sha256", digest}};
    }
    const fs::path file = sandbox_.root() / "endpoints.json";
    sandbox_.write_file(file, to_compact_json(Json{{"gpu_builds", builds}}));
    sandbox_.set_env(kEndpointsFileVariable, file.string());
  }

  fs::path cache_file() const { return sandbox_.app_data() / kAccelCacheFile; }

  // Has to be declared before the paths below: members are initialised in declaration order, and
  // those paths are built from the sandbox's root.
  testing::Sandbox sandbox_;
  fs::path bin_ = sandbox_.root() / "bin";
  fs::path pci_ = sandbox_.root() / "sys" / "bus" / "pci" / "devices";
  fs::path dri_ = sandbox_.root() / "dev" / "dri";
  // Keeps counting when a test clears the PCI folder. Nodes of removed devices may remain in the
  // dri folder, but a later device gets a new number and cannot pick up an old node.
  int next_node_ = 0;
  std::vector<VulkanDevice> vulkan_devices_;
  bool vulkan_ = true;
  // Signed, because one test sets the clock to before 1970.
  std::int64_t now_ = kNow;
};

// Expected names are built from the vendor and device ids without their 0x prefix, so this one is
// reported as "NVIDIA GPU (PCI 10de:2204)".
const PciDevice kNvidia{"0000:01:00.0", "0x030000", "0x10de", "0x2204"};
const PciDevice kIntel{"0000:00:02.0", "0x030000", "0x8086", "0x9a49"};
const PciDevice kAmd{"0000:03:00.0", "0x030000", "0x1002", "0x73bf"};
// Has the display class of a real GPU but a vendor id that is not one of the three GPU makers.
const PciDevice kVirtual{"0000:00:01.0", "0x030000", "0x1af4", "0x1050"};
// Shares its vendor id with kNvidia, so the device class alone can rule it out.
const PciDevice kNetwork{"0000:00:03.0", "0x020000", "0x10de", "0x0001"};
// The Vulkan devices the drivers of those GPUs offer.
const VulkanDevice kNvidiaVulkan{"NVIDIA GeForce RTX 3090", 0x10de, VulkanDeviceType::discrete_gpu};
const VulkanDevice kIntelVulkan{"Intel(R) Xe Graphics (TGL GT2)", 0x8086, VulkanDeviceType::integrated_gpu};
const VulkanDevice kAmdVulkan{"AMD Radeon RX 6800 (RADV NAVI21)", 0x1002, VulkanDeviceType::discrete_gpu};
// Its vendor id is larger than 16 bits, so it can never match a PCI device, and its type marks it
// as running on the processor.
const VulkanDevice kLavapipe{"llvmpipe (LLVM 15.0.6, 256 bits)", 0x10005, VulkanDeviceType::cpu};

TEST_F(AccelTest, NothingToUseIsCpuDecodeWithNothingToInstall) {
  add_pci(kNetwork);  // an NVIDIA device that is not a display adapter counts for nothing
  const AccelInfo info = detect_accel_info();
  EXPECT_EQ(info.backend, "CPU");
  EXPECT_FALSE(info.gpu_available);
  EXPECT_EQ(info.gpu_label, std::nullopt);
  EXPECT_THAT(info.notes, ElementsAre(kCaseD));
  EXPECT_TRUE(info.gpus.empty());
  EXPECT_FALSE(info.nvidia_detected || info.amd_detected || info.intel_detected);
  // This flag reports the loader alone, which the fixture provides by default; no Vulkan device is
  // needed for it.
  EXPECT_TRUE(info.vulkan_runtime);
  EXPECT_EQ(info.preferred_install, "none");
  EXPECT_FALSE(info.can_install_cuda || info.can_install_vulkan);
  EXPECT_GE(info.cpu_threads, 1U);
  // The recommendation never goes below two: one processor thread gives 2, eight give 8.
  EXPECT_EQ(info.recommended_threads, std::max(2U, info.cpu_threads));
  EXPECT_EQ(info.vendor_dir, ensure_whisper_runtime_dir().string());

  auto prepared = prepare_transcribe_accel();
  ASSERT_TRUE(prepared) << prepared.error();
  // Comparing whole records shows that preparing detects the same state, and the cache check below
  // shows that the saved copy loses nothing.
  EXPECT_EQ(*prepared, info);
  auto saved = parse_accel_cache(sandbox_.read_file(cache_file()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->saved_at_unix, static_cast<std::uint64_t>(kNow));
  EXPECT_EQ(saved->info, info);
}

TEST_F(AccelTest, EachCaseFillsBackendLabelNotesAndAdvice) {
  // The first fields describe the machine and the rest the expected record. The loader and the
  // Vulkan devices are separate inputs because a missing loader and a missing driver lead to
  // different notes.
  struct Case {
    const char* name;
    std::vector<PciDevice> devices;
    std::vector<std::string> libraries;
    bool vulkan_loader;
    std::vector<VulkanDevice> vulkan;
    std::vector<std::string> offered;
    std::string backend;
    std::optional<std::string> label;
    std::vector<std::string> notes;
    std::vector<GpuAdapterInfo> gpus;
    std::string preferred;
    bool can_cuda;
    bool can_vulkan;
  };
  const std::string nvidia = "NVIDIA GPU (PCI 10de:2204)";
  const std::string intel = "Intel GPU (PCI 8086:9a49)";
  const std::string amd = "AMD GPU (PCI 1002:73bf)";
  const std::string virtual_gpu = "Display adapter (PCI 1af4:1050)";
  const std::vector<std::string> every_build = {"github-cuda118", "github-vulkan"};
  // The first case offers CUDA but not Vulkan, since the missing loader affects just the latter,
  // and its label names the NVIDIA card although the Intel one is listed first. The two AMD cases
  // with the loader differ only in the Vulkan device list: without a device the advice changes
  // from "vulkan" to "none" and a driver note is added.
  const Case cases[] = {
      {"NVIDIA and Intel without the loader: no Vulkan build to offer",
       {kIntel, kNvidia}, {}, false, {}, every_build, "CPU", nvidia,
       {"Detected " + nvidia + ". Install CUDA (NVIDIA) or Vulkan GPU acceleration in Models.", kLoaderNote},
       {{intel, "intel"}, {nvidia, "nvidia"}}, "cuda", true, false},
      {"AMD with the loader and its Vulkan driver",
       {kAmd}, {}, true, {kAmdVulkan}, every_build, "CPU", amd,
       {"Detected " + amd + ". Install Vulkan GPU acceleration in Models (works with AMD / Intel Arc / many iGPUs)."},
       {{amd, "amd"}}, "vulkan", false, true},
      {"AMD with the loader but no Vulkan driver for it",
       {kAmd}, {}, true, {}, every_build, "CPU", amd,
       {"Detected " + amd + ". Install Vulkan GPU acceleration in Models (works with AMD / Intel Arc / many iGPUs).",
        kNoVulkanDriverNote},
       {{amd, "amd"}}, "none", false, false},
      {"only a virtual adapter: no GPU, nothing to install",
       {kVirtual}, {}, false, {}, every_build, "CPU", std::nullopt,
       {kCaseD, virtual_gpu + " is a virtual or server display adapter, not a GPU."}, {}, "none", false, false},
      {"Vulkan back end with an AMD adapter (case A)",
       {kAmd}, {"libggml-vulkan.so"}, false, {}, every_build, "Vulkan", amd,
       {"GPU backend Vulkan found \u2014 whisper will use GPU by default."}, {{amd, "amd"}}, "none", false, false},
      {"two back ends, no adapter (case B): CUDA is looked for first",
       {}, {"libggml-vulkan.so", "libggml-cuda.so"}, true, {}, every_build, "CUDA", "CUDA",
       {"GPU backend CUDA found in vendor/whisper \u2014 enabling GPU decode."}, {}, "none", false, false},
      {"an adapter and no build configured: nothing to install",
       {kIntel}, {}, true, {kIntelVulkan}, {}, "CPU", intel,
       {"Detected " + intel + ". Install Vulkan GPU acceleration in Models (works with AMD / Intel Arc / many iGPUs)."},
       {{intel, "intel"}}, "none", false, false},
      {"NVIDIA with only a Vulkan build configured",
       {kNvidia}, {}, true, {kNvidiaVulkan}, {"ghproxy-vulkan"}, "CPU", nvidia,
       {"Detected " + nvidia + ". Install CUDA (NVIDIA) or Vulkan GPU acceleration in Models."},
       {{nvidia, "nvidia"}}, "vulkan", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Devices and libraries left from the previous case would count in this one, so both folders
    // are emptied before the new machine is set up.
    fs::remove_all(pci_);
    fs::remove_all(ensure_whisper_runtime_dir());
    fs::create_directories(pci_);
    for (const auto& device : c.devices) add_pci(device);
    for (const auto& library : c.libraries) add_backend_library(library);
    vulkan_ = c.vulkan_loader;
    vulkan_devices_ = c.vulkan;
    offer_builds(c.offered);

    const AccelInfo info = detect_accel_info();
    EXPECT_EQ(info.backend, c.backend);
    // Availability follows the back end, not the adapter list: an AMD card without an installed
    // library is listed, yet no GPU can be used.
    EXPECT_EQ(info.gpu_available, c.backend != "CPU");
    EXPECT_EQ(info.gpu_label, c.label);
    EXPECT_EQ(info.notes, c.notes);
    EXPECT_EQ(info.gpus, c.gpus);
    EXPECT_EQ(info.preferred_install, c.preferred);
    EXPECT_EQ(info.can_install_cuda, c.can_cuda);
    EXPECT_EQ(info.can_install_vulkan, c.can_vulkan);
  }
}

// Virtual machines and servers show display-class devices that no GPU build can ever use; with a
// Vulkan build on offer, counting them would refuse every transcription.
TEST_F(AccelTest, OnlyAGpuMakersDeviceWithADriverCountsAsAGpu) {
  struct Case {
    const char* name;
    PciDevice device;
    const char* nvidia_smi;  // script body, or none
    std::vector<GpuAdapterInfo> gpus;
    std::string note;  // the note that reports a device that is no GPU
  };
  // The VMware device has a render node and is still refused, so a driver does not make up for the
  // vendor. The Intel device has the right vendor but no node, and is refused too. For NVIDIA an
  // answering nvidia-smi stands in for the missing node, while the name still comes from the PCI
  // ids and not from the script's "RTX 3090".
  const Case cases[] = {
      {"QEMU's standard VGA", {"0000:00:02.0", "0x030000", "0x1234", "0x1111"}, nullptr, {},
       "Display adapter (PCI 1234:1111) is a virtual or server display adapter, not a GPU."},
      {"VMware SVGA with a render node", {"0000:00:0f.0", "0x030000", "0x15ad", "0x0405", true}, nullptr, {},
       "Display adapter (PCI 15ad:0405) is a virtual or server display adapter, not a GPU."},
      {"a server's management-controller VGA", {"0000:02:00.0", "0x030000", "0x1a03", "0x2000"}, nullptr, {},
       "Display adapter (PCI 1a03:2000) is a virtual or server display adapter, not a GPU."},
      {"Intel without a driver", {"0000:00:02.0", "0x030000", "0x8086", "0x9a49", false}, nullptr, {},
       "Intel GPU (PCI 8086:9a49) has no GPU driver loaded (no render node in /dev/dri)."},
      {"NVIDIA without a render node nor nvidia-smi", {"0000:01:00.0", "0x030000", "0x10de", "0x2204", false},
       nullptr, {}, "NVIDIA GPU (PCI 10de:2204) has no GPU driver loaded (no render node in /dev/dri)."},
      {"NVIDIA without a render node, nvidia-smi answering", {"0000:01:00.0", "0x030000", "0x10de", "0x2204", false},
       "echo 'RTX 3090'", {{"NVIDIA GPU (PCI 10de:2204)", "nvidia"}}, ""},
      {"AMD with a render node", kAmd, nullptr, {{"AMD GPU (PCI 1002:73bf)", "amd"}}, ""},
  };
  offer_builds({"github-cuda118", "github-vulkan"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(pci_);
    // Removes the script of an earlier case, which would otherwise vouch for an NVIDIA device that
    // should have no driver.
    fs::remove_all(bin_);
    fs::create_directories(pci_);
    add_pci(c.device);
    if (c.nvidia_smi) fake_nvidia_smi(c.nvidia_smi);
    // A GPU's driver offers it through Vulkan as well; the others have none.
    vulkan_devices_.clear();
    if (!c.gpus.empty()) vulkan_devices_.push_back(c.gpus.front().vendor == "nvidia" ? kNvidiaVulkan : kAmdVulkan);

    const AccelInfo info = detect_accel_info();
    EXPECT_EQ(info.gpus, c.gpus);
    if (c.gpus.empty()) {
      EXPECT_THAT(info.notes, ElementsAre(kCaseD, c.note));
      EXPECT_EQ(info.gpu_label, std::nullopt);
      // Builds are on offer here, so counting the device as a GPU would make this call refuse.
      auto prepared = prepare_transcribe_accel();
      ASSERT_TRUE(prepared) << prepared.error();
      EXPECT_EQ(prepared->backend, "CPU");
    } else {
      EXPECT_EQ(info.gpu_label, c.gpus.front().name);
      EXPECT_TRUE(info.can_install_vulkan);
    }
  }
  // A render node named in the device's folder but missing from /dev/dri is no driver either.
  vulkan_devices_.clear();
  fs::remove_all(pci_);
  fs::remove_all(dri_);
  fs::create_directories(pci_);
  add_pci(kIntel);
  // add_pci has just written the node again, so it has to go after the device is added; the entry
  // in the device's own folder stays.
  fs::remove_all(dri_);
  EXPECT_TRUE(detect_accel_info().gpus.empty());
}

TEST_F(AccelTest, VulkanDeviceTypesThatCount) {
  using Type = VulkanDeviceType;
  // Each row gives the type, whether processor devices are allowed, and the expected answer. The
  // switch matters for the processor type; an "other" device stays excluded even with it on.
  const std::tuple<Type, bool, bool> cases[] = {
      {Type::integrated_gpu, false, true}, {Type::discrete_gpu, false, true}, {Type::virtual_gpu, false, true},
      {Type::cpu, false, false},           {Type::cpu, true, true},           {Type::other, true, false},
  };
  for (const auto& [type, cpu_allowed, counts] : cases) {
    EXPECT_EQ(vulkan_device_counts(type, cpu_allowed), counts) << static_cast<int>(type) << " " << cpu_allowed;
  }
}

// A software rasterizer runs the Vulkan build on the processor, far slower than the CPU build:
// it is offered only where a test asks for it.
TEST_F(AccelTest, AProcessorTypeVulkanDeviceCountsOnlyWithTheSwitch) {
  offer_builds({"github-vulkan"});
  vulkan_devices_ = {kLavapipe};
  AccelInfo info = detect_accel_info();
  EXPECT_TRUE(info.gpus.empty());
  EXPECT_FALSE(info.can_install_vulkan);
  // Nothing counts as a GPU yet, so preparing succeeds although a Vulkan build is on offer.
  ASSERT_TRUE(prepare_transcribe_accel());

  sandbox_.set_env(kVulkanCpuDevicesVariable, "1");
  info = detect_accel_info();
  EXPECT_EQ(info.gpus, (std::vector<GpuAdapterInfo>{{kLavapipe.name, "other"}}));
  EXPECT_EQ(info.gpu_label, kLavapipe.name);
  EXPECT_EQ(info.preferred_install, "vulkan");
  EXPECT_TRUE(info.can_install_vulkan);
  // With the switch on, the same device makes the offered build installable, and preparing refuses
  // until that build is in place.
  EXPECT_EQ(prepare_transcribe_accel().error(), kGpuRuntimeNotReady);

  // A Vulkan GPU of a maker whose PCI device is listed is the same GPU, named once.
  add_pci(kIntel);
  vulkan_devices_ = {kIntelVulkan, kLavapipe};
  info = detect_accel_info();
  // The Intel Vulkan device has vendor id 0x8086, like the listed PCI device, so it adds no entry
  // and the PCI name is kept. The rasterizer matches no PCI device and follows as a separate
  // entry.
  EXPECT_EQ(info.gpus, (std::vector<GpuAdapterInfo>{{"Intel GPU (PCI 8086:9a49)", "intel"}, {kLavapipe.name, "other"}}));
}

TEST_F(AccelTest, VendorWordsAreMatchedInTableOrderIgnoringCase) {
  // NVIDIA's words are tried first, so a name with both Intel and NVIDIA gives "nvidia". "ATI"
  // counts between other words, but not within "Corporation", whose letters contain it, nor when
  // it is the whole name.
  const std::pair<const char*, const char*> cases[] = {
      {"Intel + NVIDIA hybrid", "nvidia"}, {"GeForce RTX 4090", "nvidia"}, {"QUADRO P400", "nvidia"},
      {"Mobility ATI X1600", "amd"},       {"Sapphire RX 580", "amd"},     {"Radeon 780M", "amd"},
      {"Arc A770", "intel"},               {"UHD Graphics 620", "intel"},  {"Mobile HD Graphics", "intel"},
      {"Corporation Matrix", "other"},     {"ATI", "other"},               {"Display adapter", "other"},
  };
  for (const auto& [name, vendor] : cases) EXPECT_EQ(vendor_for_adapter_name(name), vendor) << name;
}

TEST_F(AccelTest, NvidiaSmiNamesTheFirstGpuOnlyWhenNoNvidiaAdapterIsListed) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<PciDevice> devices;
    std::vector<GpuAdapterInfo> gpus;
  };
  // The first script pads the name with spaces and a carriage return, which have to be trimmed to
  // give "RTX 4090". Output before a failing exit is discarded, and a blank first line gives no
  // name: the second line is not tried instead.
  const Case cases[] = {
      {"several lines: the first counts", "printf '  RTX 4090 \\r\\nRTX 3080\\n'", {}, {{"RTX 4090", "nvidia"}}},
      {"put in front of the other adapters", "echo 'RTX 4090'", {kIntel},
       {{"RTX 4090", "nvidia"}, {"Intel GPU (PCI 8086:9a49)", "intel"}}},
      {"an NVIDIA adapter already listed", "echo 'RTX 4090'", {kNvidia},
       {{"NVIDIA GPU (PCI 10de:2204)", "nvidia"}}},
      {"an error exit", "echo 'RTX 4090'; exit 9", {}, {}},
      {"a blank first line", "printf '\\nRTX 4090\\n'", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(pci_);
    fs::create_directories(pci_);
    for (const auto& device : c.devices) add_pci(device);
    fake_nvidia_smi(c.script);
    const AccelInfo info = detect_accel_info();
    EXPECT_EQ(info.gpus, c.gpus);
    // Where an NVIDIA GPU is expected it comes first in the list, so looking at the front entry is
    // enough.
    EXPECT_EQ(info.nvidia_detected, !c.gpus.empty() && c.gpus.front().vendor == "nvidia");
  }
}

// The script uses exec so that sleep replaces the shell: killing the one process then ends the
// sleep as well, instead of leaving a child that holds the output open.
TEST_F(AccelTest, ProbesThatHangAreLeftBehind) {
  // A hanging nvidia-smi is killed at its limit and names nothing.
  fake_nvidia_smi("exec /bin/sleep 60");
  add_pci(kIntel);
  auto started = std::chrono::steady_clock::now();
  AccelInfo info = detect_accel_info();
  // Well above the one-second limit, so a slow machine passes, but below the 60 seconds of the
  // script, so waiting for it to finish fails.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(info.gpus, (std::vector<GpuAdapterInfo>{{"Intel GPU (PCI 8086:9a49)", "intel"}}));

  // An adapter query that never answers gives no adapters, while nvidia-smi still counts.
  fake_nvidia_smi("echo 'RTX 4090'");
  const fs::path blocked = pci_ / "0000:00:01.0" / "class";
  fs::create_directories(blocked.parent_path());
  // Opening a FIFO for reading blocks until someone opens it for writing, so the query hangs on
  // this device's class file until the 500 ms wait is given up.
  ASSERT_EQ(::mkfifo(blocked.c_str(), 0600), 0);
  info = detect_accel_info();
  // The Intel device is still in place but missing here: a query that runs out of time loses its
  // whole result, not just the device that blocked it.
  EXPECT_EQ(info.gpus, (std::vector<GpuAdapterInfo>{{"RTX 4090", "nvidia"}}));
  EXPECT_EQ(info.gpu_label, "RTX 4090");
  EXPECT_TRUE(info.nvidia_detected);
  // Lets the abandoned query finish before the sandbox goes.
  const int writer = ::open(blocked.c_str(), O_WRONLY | O_NONBLOCK);
  // A non-blocking open for writing fails at once if no reader is waiting, and then there is
  // nobody to release. Otherwise opening wakes the reader and closing gives it an end of file.
  if (writer >= 0) ::close(writer);
}

TEST_F(AccelTest, RefusesToTranscribeWhileAnOfferedBuildIsNotInstalled) {
  add_pci(kNvidia);
  offer_builds({"github-cuda118"});
  const auto started = std::chrono::steady_clock::now();
  auto refused = prepare_transcribe_accel();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kGpuRuntimeNotReady);
  // A lower bound on the time shows the pause before the second detection; being a minimum, it
  // cannot fail on a slow machine.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms) << "detects once more before refusing";
  EXPECT_FALSE(fs::exists(cache_file())) << "a refusal saves nothing";
  // The job variant has to refuse for the same reason and with the same text.
  auto job = prepare_job_accel();
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error(), kGpuRuntimeNotReady);

  // The library file alone stands for a finished installation. The next call sees it without any
  // reset, since preparing looks at the machine again.
  add_backend_library("libggml-cuda.so");
  auto ready = prepare_job_accel();
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_EQ(ready->backend, "CUDA");
  EXPECT_TRUE(ready->gpu_available);
  EXPECT_EQ(ready->gpu_label, "NVIDIA GPU (PCI 10de:2204)");
  EXPECT_TRUE(fs::exists(cache_file()));
}

TEST_F(AccelTest, ADetectedAdapterWithNothingToInstallDoesNotBlockTranscription) {
  add_pci(kIntel);
  auto without_builds = prepare_transcribe_accel();
  ASSERT_TRUE(without_builds) << without_builds.error();
  EXPECT_EQ(without_builds->gpu_label, "Intel GPU (PCI 8086:9a49)");
  EXPECT_FALSE(without_builds->can_install_cuda || without_builds->can_install_vulkan);
  // A string of 63 characters is one digit short, and 64 times "g" has the right length but is not
  // hexadecimal.
  for (const std::string& digest : std::vector<std::string>{"", "not-a-digest", std::string(63, 'a'), std::string(64, 'g')}) {
    offer_builds({"github-vulkan"}, digest);
    auto prepared = prepare_transcribe_accel();
    ASSERT_TRUE(prepared) << "digest \"" << digest << "\": " << prepared.error();
    EXPECT_FALSE(prepared->can_install_vulkan) << "a build without a valid digest is never offered";
    EXPECT_EQ(prepared->backend, "CPU");
  }
}

TEST_F(AccelTest, TheCacheFileIsReadStrictly) {
  AccelInfo info;
  info.gpu_label = "RTX";
  info.gpus = {{"RTX", "nvidia"}};
  info.notes = {"a note"};
  const std::string text = accel_cache_text({42, info});
  // Pins both ends of the text, including key order and spelling, because files written earlier
  // have to stay readable. The round trip below covers the fields in between.
  EXPECT_THAT(text, ::testing::StartsWith(R"({"saved_at_unix":42,"info":{"backend":"CPU","gpuAvailable":false,)"
                                          R"("gpuLabel":"RTX","cpuThreads":4,"recommendedThreads":4,)"));
  EXPECT_THAT(text, ::testing::EndsWith(R"("gpus":[{"name":"RTX","vendor":"nvidia"}],"preferredInstall":"none",)"
                                        R"("canInstallCuda":false,"canInstallVulkan":false}})"));
  auto round_trip = parse_accel_cache(text);
  ASSERT_TRUE(round_trip);
  EXPECT_EQ(round_trip->saved_at_unix, 42U);
  EXPECT_EQ(round_trip->info, info);

  // Replaces the first occurrence. If the searched text is no longer in the record, find returns
  // npos and replace throws, so an outdated case fails loudly instead of testing unchanged text.
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  struct Case {
    std::string text;
    bool valid;
  };
  // Accepted are a missing or null label, unknown keys and surrounding white space. Refused are a
  // missing list, a repeated key, numbers that do not fit (4294967296 is one past the 32-bit
  // maximum), values of the wrong type, a byte that is not valid UTF-8, and text that continues
  // after the object.
  const Case cases[] = {
      {edited(R"("gpuLabel":"RTX",)", ""), true},
      {edited(R"("gpuLabel":"RTX")", R"("gpuLabel":null)"), true},
      {edited(R"("backend":"CPU")", R"("backend":"CPU","extra":[1])"), true},
      {"  " + text + "\n", true},
      {edited(R"("notes":["a note"],)", ""), false},
      {edited(R"("backend":"CPU")", R"("backend":"CPU","backend":"CUDA")"), false},
      {edited(R"("cpuThreads":4)", R"("cpuThreads":-4)"), false},
      {edited(R"("cpuThreads":4)", R"("cpuThreads":4.5)"), false},
      {edited(R"("cpuThreads":4)", R"("cpuThreads":4294967296)"), false},
      {edited(R"("saved_at_unix":42)", R"("saved_at_unix":"42")"), false},
      {edited(R"("vendor":"nvidia")", ""), false},
      {edited(R"("notes":["a note"])", R"("notes":["\u00e9", 1])"), false},
      {edited(R"("a note")", "\"a \xff note\""), false},
      {text + "x", false},
      {"[" + text + "]", false},
      {R"({"info":{}})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_accel_cache(c.text).has_value(), c.valid) << c.text;
}

TEST_F(AccelTest, AFreshCacheIsAnsweredAtOnceAndRefreshedBehind) {
  AccelInfo cached;
  // A back-end name that detection on this bare machine does not give, so it shows whether an
  // answer came from the file or from a new detection, which says "CPU".
  cached.backend = "cached";
  struct Case {
    std::int64_t saved_at;
    std::int64_t now;
    bool answered_from_cache;
  };
  // A day has 86,400 seconds: a record exactly that old is still fresh, one second more makes it
  // stale. A save time ahead of the clock counts as fresh, which also covers the last case, where
  // the clock lies before 1970.
  const Case cases[] = {
      {kNow - 86'400, kNow, true},
      {kNow - 86'401, kNow, false},
      {kNow + 5'000, kNow, true},  // written "in the future"
      {kNow, -1, true},            // a clock before 1970
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved_at - c.now);
    now_ = c.now;
    sandbox_.write_file(cache_file(), accel_cache_text({static_cast<std::uint64_t>(c.saved_at), cached}));
    const AccelInfo answer = get_transcribe_accel();
    EXPECT_EQ(answer.backend == "cached", c.answered_from_cache);
    // Either way the file ends up holding a new detection, saved now (0 before 1970).
    const std::uint64_t expected_save = c.now < 0 ? 0 : static_cast<std::uint64_t>(c.now);
    // A fresh cache is answered before its refresh has finished, so the file has to be polled.
    // Waiting for the new record also keeps a late save from overwriting the file that the next
    // case writes.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::optional<AccelCacheEnvelope> saved;
    while (std::chrono::steady_clock::now() < deadline) {
      saved = parse_accel_cache(sandbox_.read_file(cache_file()));
      // A record that still says "cached" has not been replaced yet, and one that does not parse
      // is simply read again.
      if (saved && saved->info.backend == "CPU") break;
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->info.backend, "CPU");
    EXPECT_EQ(saved->saved_at_unix, expected_save);
  }

  sandbox_.write_file(cache_file(), "{not json");
  now_ = kNow;
  EXPECT_EQ(get_transcribe_accel().backend, "CPU") << "an invalid file counts as none";
  // Read without polling: when no usable cache exists, the new record has to be saved by the time
  // the call returns.
  EXPECT_TRUE(parse_accel_cache(sandbox_.read_file(cache_file())));
}

TEST_F(AccelTest, CommandsAnswerTheRecordAndTheInstallRefreshAnnouncesIt) {
  // Built without a table of its own, the harness answers the application's command names used
  // below.
  testing::DispatchHarness harness;
  const Json answer = harness.ok("get_transcribe_accel");
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  // Compares the order as well as the names, so a renamed, added or moved field fails here.
  EXPECT_THAT(keys, ElementsAre("backend", "gpuAvailable", "gpuLabel", "cpuThreads", "recommendedThreads",
                                "flashAttnDefault", "vendorDir", "notes", "nvidiaDetected", "amdDetected",
                                "intelDetected", "vulkanRuntime", "gpus", "preferredInstall", "canInstallCuda",
                                "canInstallVulkan"));
  EXPECT_TRUE(answer["gpuLabel"].is_null());
  // With no GPU there is nothing to install, so preparing succeeds and gives the same record.
  EXPECT_EQ(harness.ok("prepare_transcribe_accel"), answer);

  add_pci(kNvidia);
  offer_builds({"github-cuda124"});
  EXPECT_EQ(harness.error("prepare_transcribe_accel"), kGpuRuntimeNotReady);

  add_backend_library("libggml-cuda.so");
  // The earlier successful call saved this file and the refusal left it alone. Checking it first
  // gives meaning to the later check that the refresh removes it.
  ASSERT_TRUE(fs::exists(cache_file()));
  refresh_accel_after_install(harness.app());
  EXPECT_FALSE(fs::exists(cache_file())) << "the next request detects afresh";
  const auto announced = harness.events().payloads(kAccelChangedEvent);
  // The harness collects events over the whole test, so the count is 1 here and 2 after the second
  // refresh.
  ASSERT_EQ(announced.size(), 1U);
  EXPECT_EQ(announced[0]["backend"], "CUDA");
  EXPECT_EQ(announced[0]["gpuLabel"], "NVIDIA GPU (PCI 10de:2204)");

  refresh_accel_after_install(harness.app());  // without a cache file just the same
  EXPECT_EQ(harness.events().payloads(kAccelChangedEvent).size(), 2U);
  EXPECT_FALSE(fs::exists(cache_file()));
}

}  // namespace
}  // namespace qv
