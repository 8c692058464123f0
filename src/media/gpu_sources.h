#pragma once
// The GPU builds of the recogniser that can be installed: seven download sources, each offered
// only when the endpoints table names its archive, size and SHA-256 digest.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sha256.h"
#include "shell/endpoints.h"
#include "core/json.h"

namespace qv {

enum class GpuKind { cuda, vulkan };
/// "cuda" or "vulkan".
std::string_view gpu_kind_text(GpuKind kind);

/// One download source with what the endpoints table says of it.
struct GpuRuntimeSource {
  std::string id;
  std::string label;
  std::string description;
  std::string size_label;  // "unavailable" when the source is not configured
  std::string url;
  std::string zip_name;  // the archive's name in the download folder
  std::uint64_t expected_bytes = 0;
  std::string expected_sha256;
  bool recommended = false;
  GpuKind kind = GpuKind::cuda;
  /// The endpoints table names this source's archive, or a build made on this machine stands in.
  bool configured = false;
  /// The folder of the build set-up made on this machine, installed without any download; empty
  /// for a download.
  std::filesystem::path local_build{};
};

/// One entry of the source lists the page shows. Where a source's archive lies and what it must
/// be are not listed.
struct GpuMirrorOption {
  std::string id;
  std::string label;
  std::string hint;
  std::string size_label;
  bool recommended = false;
  GpuKind kind = GpuKind::cuda;
};
void to_json(Json& out, const GpuMirrorOption& option);

/// The seven sources in their fixed order, filled from `endpoints`. A Vulkan source the table does
/// not configure is the Vulkan build set-up made on this machine, when there is one.
std::vector<GpuRuntimeSource> gpu_runtime_sources(const Endpoints& endpoints);
/// The source whose id equals `id` exactly.
std::optional<GpuRuntimeSource> gpu_source_by_id(const std::string& id, const Endpoints& endpoints);
/// Whether the source can be installed at all: configured, with a size and a well-formed digest.
/// A source that is not is refused, never installed unchecked.
bool is_installable(const GpuRuntimeSource& source);
/// Whether some source of `kind` can be installed with the current endpoints table (none when
/// the table cannot be read).
bool gpu_build_offered(GpuKind kind);

enum class GpuKindFilter { cuda, vulkan, all };
std::vector<GpuMirrorOption> list_gpu_runtime_sources(GpuKindFilter filter);

/// Commands: every source, the CUDA sources, the Vulkan sources.
std::vector<GpuMirrorOption> list_whisper_gpu_mirrors();
std::vector<GpuMirrorOption> list_whisper_cuda_mirrors();
std::vector<GpuMirrorOption> list_whisper_vulkan_mirrors();

}  // namespace qv
