#include "media/gpu_sources.h"

#include <algorithm>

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
  if (auto setting = endpoints.gpu_builds.find(row.id); setting != endpoints.gpu_builds.end()) {
    source.url = setting->second.url;
    source.expected_bytes = setting->second.expected_bytes;
    source.size_label = setting->second.size_label;
    source.expected_sha256 = setting->second.sha256;
    source.configured = true;
  }
  return source;
}

bool matches(GpuKindFilter filter, GpuKind kind) {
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

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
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
  const Endpoints endpoints = loaded ? *loaded : default_endpoints();
  std::vector<GpuMirrorOption> options;
  for (const auto& source : gpu_runtime_sources(endpoints)) {
    if (!matches(filter, source.kind)) continue;
    options.push_back({source.id, source.label, source.description,
                       is_installable(source) ? source.size_label : kUnavailable, source.recommended, source.kind});
  }
  return options;
}

std::vector<GpuMirrorOption> list_whisper_gpu_mirrors() { return list_gpu_runtime_sources(GpuKindFilter::all); }
std::vector<GpuMirrorOption> list_whisper_cuda_mirrors() { return list_gpu_runtime_sources(GpuKindFilter::cuda); }
std::vector<GpuMirrorOption> list_whisper_vulkan_mirrors() { return list_gpu_runtime_sources(GpuKindFilter::vulkan); }

}  // namespace qv
