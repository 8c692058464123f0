#include "platform/display_adapters.h"

#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <fstream>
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

}  // namespace

std::vector<PciDisplayDevice> pci_display_devices(const std::filesystem::path& devices_root) {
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
                       static_cast<std::uint16_t>(device && *device <= 0xffff ? *device : 0)});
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

}  // namespace qv::platform
