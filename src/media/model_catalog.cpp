/*
 * Holds a fixed table of recognition models and works out from the models folder how far each of
 * them is present. A status comes from two disk queries, one for the model file and one for its
 * ".part" neighbour, and nothing is cached between calls. When the whole list is asked for, the
 * folder and the hub base are looked up once and passed down to each row. The disk cannot tell
 * whether a download is running, so the caller supplies those ids and they are laid over the
 * disk's answer afterwards.
 */
#include "media/model_catalog.h"

#include <algorithm>
#include <system_error>

#include "shell/app_paths.h"
#include "shell/endpoints.h"

namespace qv {

namespace {

// The hub the catalogue's addresses point at. The list only shows the address, so an endpoints
// file that cannot be read shows the public one; downloads refuse such a file.
std::string configured_hub_base() {
  auto endpoints = load_endpoints();
  return endpoints ? endpoints->model_hub_base : default_endpoints().model_hub_base;
}

// Decimal megabytes with the remainder dropped: 1,500,000,000 bytes show as 1500, and a file of
// 999,999 bytes shows as 0.
constexpr std::uint64_t kBytesPerMb = 1'000'000;

// The length of a path when its metadata can be read; a folder answers its own size, which
// is what "exists but is not a complete model" needs.
struct OnDisk {
  bool exists = false;
  bool is_file = false;
  std::uint64_t size = 0;
};

// Folds a missing path and an unreadable one into the same empty value, so callers need no error
// path. A folder comes back with exists set and size 0. fs::status follows links, so a link counts
// as what it points at.
OnDisk query(const fs::path& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error || !fs::exists(status)) return {};
  OnDisk found{.exists = true, .is_file = fs::is_regular_file(status)};
  if (found.is_file) {
    const auto size = fs::file_size(path, error);
    if (!error) found.size = size;
  }
  return found;
}

}  // namespace

const std::array<WhisperModelSpec, 10>& model_catalog() {
  // Rows are filled by position, so they must follow the field order of WhisperModelSpec. The
  // first number is the size shown to the user in megabytes, the second the floor in bytes for a
  // complete file, which lies below it: 466 against 400,000,000 for "small". The count in the
  // array type must match the rows, since a spare row would hold null pointers that model_by_id
  // then compares with.
  static const std::array<WhisperModelSpec, 10> catalog = {{
      {"large-v3", "ggml-large-v3.bin", "Large v3 (max accuracy)", "best", 2900, 2'600'000'000, true,
       kWhisperCppRepository, "ggml-large-v3.bin"},
      {"large-v3-turbo", "ggml-large-v3-turbo.bin", "Large v3 Turbo (fast, near-large)", "best", 1510,
       1'350'000'000, true, kWhisperCppRepository, "ggml-large-v3-turbo.bin"},
      {"large-v3-q5_0", "ggml-large-v3-q5_0.bin", "Large v3 Q5 (quantized)", "best", 1100, 980'000'000, true,
       kWhisperCppRepository, "ggml-large-v3-q5_0.bin"},
      {"large-v3-turbo-q5_0", "ggml-large-v3-turbo-q5_0.bin", "Large v3 Turbo Q5", "best", 600, 520'000'000, true,
       kWhisperCppRepository, "ggml-large-v3-turbo-q5_0.bin"},
      {"distil-large-v3.5", "ggml-distil-large-v3.5.bin", "Distil-Large v3.5 (English-focused)", "quality", 800,
       700'000'000, false, "distil-whisper/distil-large-v3.5-ggml", "ggml-model.bin"},
      {"medium", "ggml-medium.bin", "Medium", "quality", 1500, 1'350'000'000, true, kWhisperCppRepository,
       "ggml-medium.bin"},
      {"small", "ggml-small.bin", "Small", "balanced", 466, 400'000'000, true, kWhisperCppRepository,
       "ggml-small.bin"},
      {"base", "ggml-base.bin", "Base", "fast", 142, 120'000'000, true, kWhisperCppRepository, "ggml-base.bin"},
      {"tiny", "ggml-tiny.bin", "Tiny", "fast", 75, 60'000'000, true, kWhisperCppRepository, "ggml-tiny.bin"},
      {"base-en", "ggml-base.en.bin", "Base English-only", "fast", 142, 120'000'000, false, kWhisperCppRepository,
       "ggml-base.en.bin"},
  }};
  return catalog;
}

Result<WhisperModelSpec> model_by_id(const std::string& id) {
  for (const auto& spec : model_catalog()) {
    if (id == spec.id) return spec;
  }
  return fail("Unknown model id: " + id);
}

std::string model_url(const WhisperModelSpec& spec, std::string_view hub_base) {
  return std::string(hub_base) + spec.hub_repository + "/resolve/main/" + spec.remote_file;
}

std::string model_url(const WhisperModelSpec& spec) { return model_url(spec, configured_hub_base()); }

bool is_model_file_ready(const fs::path& path, std::uint64_t min_bytes) {
  const OnDisk found = query(path);
  return found.is_file && found.size >= min_bytes;
}

void to_json(Json& out, const WhisperModelInfo& info) {
  out = Json::object();
  out["id"] = info.id;
  out["label"] = info.label;
  out["relativePath"] = info.relative_path;
  out["installed"] = info.installed;
  out["incomplete"] = info.incomplete;
  out["downloading"] = info.downloading;
  out["sizeMb"] = info.size_mb ? Json(*info.size_mb) : Json(nullptr);
  out["approxMb"] = info.approx_mb;
  out["tier"] = info.tier;
  out["multilingual"] = info.multilingual;
  out["downloadUrl"] = info.download_url;
}

namespace {

WhisperModelInfo status_in(const WhisperModelSpec& spec, const fs::path& folder, std::string_view hub_base) {
  const OnDisk model = query(folder / spec.file);
  const OnDisk partial = query(folder / (std::string(spec.file) + ".part"));

  WhisperModelInfo info;
  info.id = spec.id;
  info.label = spec.label;
  info.relative_path = std::string("vendor/models/") + spec.file;
  // The same test as is_model_file_ready, made on the query already at hand. The floor is the
  // whole test here; the content is not looked at.
  info.installed = model.is_file && model.size >= spec.min_bytes;
  std::uint64_t bytes_on_disk = model.size;
  if (!info.installed) {
    // A short or empty model file, or a folder of its name, is something on disk too; a
    // leftover partial file only when it holds a byte.
    info.incomplete = model.exists || partial.size > 0;
    // The partial file wins over a short model file: with 10,000,000 bytes in the model file and
    // 50,000,000 in the ".part" file, size_mb is 50.
    if (partial.size > 0) bytes_on_disk = partial.size;
  }
  // Zero bytes leave size_mb unset, which becomes null in the JSON; a value of 0 therefore means a
  // file of less than one megabyte.
  if (bytes_on_disk > 0) info.size_mb = bytes_on_disk / kBytesPerMb;
  info.approx_mb = spec.approx_mb;
  info.tier = spec.tier;
  info.multilingual = spec.multilingual;
  info.download_url = model_url(spec, hub_base);
  return info;
}

}  // namespace

WhisperModelInfo model_status(const WhisperModelSpec& spec) {
  return status_in(spec, resolve_models_dir(), configured_hub_base());
}

std::vector<WhisperModelInfo> collect_model_statuses(const std::vector<std::string>& downloading_ids) {
  const fs::path folder = resolve_models_dir();
  const std::string hub_base = configured_hub_base();
  std::vector<WhisperModelInfo> statuses;
  for (const auto& spec : model_catalog()) {
    WhisperModelInfo info = status_in(spec, folder, hub_base);
    if (std::find(downloading_ids.begin(), downloading_ids.end(), info.id) != downloading_ids.end()) {
      // The growing ".part" file of a running download looks like a leftover to status_in, so the
      // incomplete mark is taken back here. The installed mark stays as the disk gave it.
      info.downloading = true;
      info.incomplete = false;
    }
    statuses.push_back(std::move(info));
  }
  return statuses;
}

bool any_catalogue_model_ready(const std::vector<std::string>& downloading_ids) {
  const auto statuses = collect_model_statuses(downloading_ids);
  return std::any_of(statuses.begin(), statuses.end(), [](const WhisperModelInfo& model) {
    return model.installed && !model.incomplete && !model.downloading;
  });
}

std::vector<WhisperModelInfo> list_whisper_models(DownloadRegistry& downloads) {
  return collect_model_statuses(downloads.active_download_ids());
}

}  // namespace qv
