/*
 * Merges a fixed table of source rows with the endpoints table to tell which GPU builds can be
 * listed or installed. source_from_row joins one row with its setting, or with a Vulkan build
 * found on this machine, and is_installable then judges the result. The lists keep sources that
 * fail that test but mark them unavailable, while gpu_build_offered counts just those that pass.
 * No state is kept here between calls: sources are built anew for each query.
 */
#include "media/gpu_sources.h"

#include <algorithm>
#include <system_error>

#include "media/whisper_discovery.h"

namespace qv {

namespace {

constexpr const char* kUnavailable = "unavailable";

struct SourceRow {
  const char* id;
  const char* label;
  const char* description;  // "{}" stands for the download proxy's host name
  const char* zip_name;
  bool recommended;
  GpuKind kind;
};

constexpr SourceRow kSourceRows[] = {
    {"github-cuda118", "GitHub \u2014 CUDA 11.8", "Official release. Smaller package; works with current NVIDIA drivers.",
     "whisper-cublas-11.8.0-bin-x64.zip", true, GpuKind::cuda},
    {"sourceforge-cuda118", "SourceForge \u2014 CUDA 11.8",
     "Same official build via SourceForge CDN (often faster in some regions).", "whisper-cublas-11.8.0-bin-x64.zip",
     false, GpuKind::cuda},
    {"ghproxy-cuda118", "Asia proxy \u2014 CUDA 11.8", "GitHub via {}. Try if GitHub is slow (UTC+8).",
     "whisper-cublas-11.8.0-bin-x64.zip", false, GpuKind::cuda},
    {"github-cuda124", "GitHub \u2014 CUDA 12.4", "Official larger package with bundled CUDA 12.4 runtime libraries.",
     "whisper-cublas-12.4.0-bin-x64.zip", false, GpuKind::cuda},
    {"sourceforge-cuda124", "SourceForge \u2014 CUDA 12.4", "CUDA 12.4 build via SourceForge CDN.",
     "whisper-cublas-12.4.0-bin-x64.zip", false, GpuKind::cuda},
    {"github-vulkan", "GitHub \u2014 Vulkan (AMD / Intel / any)",
     "Community Vulkan build with libggml-vulkan.so. Best for AMD, Intel Arc, and iGPUs; also works on NVIDIA "
     "without CUDA.",
     "whisper-vulkan-linux-x64.zip", true, GpuKind::vulkan},
    {"ghproxy-vulkan", "Asia proxy \u2014 Vulkan", "Same Vulkan build via {} when GitHub is slow (UTC+8).",
     "whisper-vulkan-linux-x64.zip", false, GpuKind::vulkan},
};

std::string fill_host(std::string text, const std::string& host) {
  if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, host);
  return text;
}

constexpr const char* kLocalVulkanDescription =
    "Vulkan build of whisper.cpp made on this machine by set-up; nothing is downloaded. For AMD, Intel and NVIDIA "
    "GPUs with Vulkan drivers.";

// The local Vulkan build counts only when it holds what an install needs.
bool local_build_complete(const fs::path& folder) {
  // The error_code overloads make a missing or unreadable folder count as incomplete instead of
  // throwing.
  std::error_code error;
  return fs::is_regular_file(folder / "libggml-vulkan.so", error) && fs::is_regular_file(folder / "whisper-cli", error);
}

std::string megabytes_label(const fs::path& folder) {
  std::uintmax_t bytes = 0;
  std::error_code error;
  // Files directly in the folder are summed, without descending. An iteration error ends the loop
  // and keeps the sum so far; an entry whose size cannot be read adds nothing.
  for (fs::directory_iterator entries(folder, error), end; !error && entries != end; entries.increment(error)) {
    std::error_code size_error;
    if (const auto size = fs::file_size(entries->path(), size_error); !size_error) bytes += size;
  }
  // Adding half a megabyte before the integer division rounds to the nearest decimal megabyte:
  // 123,600,000 bytes become 124,100,000 and give "~124 MB".
  return "~" + std::to_string((bytes + 500'000) / 1'000'000) + " MB";
}

void use_local_build(GpuRuntimeSource& source) {
  const fs::path folder = vulkan_build_dir();
  if (!local_build_complete(folder)) return;
  // A non-empty local_build makes is_installable skip the size and digest tests, which stay at 0
  // and empty here, so it is set only after the completeness check.
  source.local_build = folder;
  source.description = kLocalVulkanDescription;
  source.size_label = megabytes_label(folder);
  source.configured = true;
}

GpuRuntimeSource source_from_row(const SourceRow& row, const Endpoints& endpoints) {
  GpuRuntimeSource source{
      .id = row.id,
      .label = row.label,
      .description = fill_host(row.description, host_of(endpoints.gpu_build_proxy_prefix)),
      .size_label = kUnavailable,
      .url = {},
      .zip_name = row.zip_name,
      .expected_bytes = 0,
      .expected_sha256 = {},
      .recommended = row.recommended,
      .kind = row.kind,
      .configured = false,
  };
  // A setting in the endpoints table wins over a local build. Without one, a CUDA row stays
  // unconfigured, while a Vulkan row may take the local build.
  if (auto setting = endpoints.gpu_builds.find(row.id); setting != endpoints.gpu_builds.end()) {
    source.url = setting->second.url;
    source.expected_bytes = setting->second.expected_bytes;
    source.size_label = setting->second.size_label;
    source.expected_sha256 = setting->second.sha256;
    // Configured means just that an entry was found; a zero size or malformed digest is still
    // turned down by is_installable.
    source.configured = true;
  } else if (row.kind == GpuKind::vulkan) {
    use_local_build(source);
  }
  return source;
}

bool matches(GpuKindFilter filter, GpuKind kind) {
  // Comparing the two tests for CUDA covers both kinds: filter vulkan with kind vulkan is false ==
  // false, a match, and filter cuda with kind vulkan is true == false, no match. A third kind
  // would pass as Vulkan here.
  return filter == GpuKindFilter::all || (filter == GpuKindFilter::cuda) == (kind == GpuKind::cuda);
}

}  // namespace

std::string_view gpu_kind_text(GpuKind kind) { return kind == GpuKind::cuda ? "cuda" : "vulkan"; }

void to_json(Json& out, const GpuMirrorOption& option) {
  out = Json::object();
  out["id"] = option.id;
  out["label"] = option.label;
  out["hint"] = option.hint;
  out["sizeLabel"] = option.size_label;
  out["recommended"] = option.recommended;
  out["kind"] = gpu_kind_text(option.kind);
}

std::vector<GpuRuntimeSource> gpu_runtime_sources(const Endpoints& endpoints) {
  std::vector<GpuRuntimeSource> sources;
  for (const auto& row : kSourceRows) sources.push_back(source_from_row(row, endpoints));
  return sources;
}

std::optional<GpuRuntimeSource> gpu_source_by_id(const std::string& id, const Endpoints& endpoints) {
  for (const auto& row : kSourceRows) {
    if (id == row.id) return source_from_row(row, endpoints);
  }
  return std::nullopt;
}

bool is_installable(const GpuRuntimeSource& source) {
  if (!source.local_build.empty()) return source.configured;
  return source.configured && source.expected_bytes > 0 && is_sha256_hex(source.expected_sha256);
}

bool gpu_build_offered(GpuKind kind) {
  auto endpoints = load_endpoints();
  if (!endpoints) return false;
  const auto sources = gpu_runtime_sources(*endpoints);
  return std::any_of(sources.begin(), sources.end(),
                     [&](const GpuRuntimeSource& source) { return source.kind == kind && is_installable(source); });
}

std::vector<GpuMirrorOption> list_gpu_runtime_sources(GpuKindFilter filter) {
  auto loaded = load_endpoints();
  // Unlike gpu_build_offered, which answers false, an unreadable table falls back to the defaults
  // here, so the page still gets its list.
  const Endpoints endpoints = loaded ? *loaded : default_endpoints();
  std::vector<GpuMirrorOption> options;
  for (const auto& source : gpu_runtime_sources(endpoints)) {
    if (!matches(filter, source.kind)) continue;
    // The values are matched by position to GpuMirrorOption's fields, so reordering those fields
    // breaks this line; the description becomes the hint.
    options.push_back({source.id, source.label, source.description,
                       is_installable(source) ? source.size_label : kUnavailable, source.recommended, source.kind});
  }
  return options;
}

std::vector<GpuMirrorOption> list_whisper_gpu_mirrors() { return list_gpu_runtime_sources(GpuKindFilter::all); }
std::vector<GpuMirrorOption> list_whisper_cuda_mirrors() { return list_gpu_runtime_sources(GpuKindFilter::cuda); }
std::vector<GpuMirrorOption> list_whisper_vulkan_mirrors() { return list_gpu_runtime_sources(GpuKindFilter::vulkan); }

}  // namespace qv
