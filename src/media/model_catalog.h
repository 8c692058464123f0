#pragma once
// The fixed catalogue of recognition models the system offers, and the status of each model's
// file in the models folder.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/registries.h"
#include "core/result.h"

namespace qv {

struct WhisperModelSpec {
  const char* id;
  const char* file;  // the file name in the models folder
  const char* label;
  const char* tier;  // "best", "quality", "balanced" or "fast"
  std::uint64_t approx_mb;
  std::uint64_t min_bytes;  // the smallest size that counts as a complete model
  bool multilingual;
  const char* hub_repository;  // the hub repository that publishes the file
  const char* remote_file;     // the file's name in that repository
};

/// The hub repository that publishes the whisper.cpp models.
inline constexpr const char* kWhisperCppRepository = "ggerganov/whisper.cpp";

const std::array<WhisperModelSpec, 10>& model_catalog();
/// The row with exactly this id; else "Unknown model id: {}".
Result<WhisperModelSpec> model_by_id(const std::string& id);

/// The row's address on the hub: `hub_base` (ending in "/"), the repository, "/resolve/main/",
/// the remote file name.
std::string model_url(const WhisperModelSpec& spec, std::string_view hub_base);
/// The row's address on the hub currently configured.
std::string model_url(const WhisperModelSpec& spec);

/// The path is a file (not a folder) of at least `min_bytes`; false when it cannot be read.
bool is_model_file_ready(const std::filesystem::path& path, std::uint64_t min_bytes);

/// The status of one catalogue model as the model list shows it.
struct WhisperModelInfo {
  std::string id;
  std::string label;
  std::string relative_path;  // "vendor/models/<file>", whatever models folder is in use
  bool installed = false;
  bool incomplete = false;
  bool downloading = false;
  std::optional<std::uint64_t> size_mb;  // none when nothing lies on disk
  std::uint64_t approx_mb = 0;
  std::string tier;
  bool multilingual = false;
  std::string download_url;  // the hub address, never rewritten for a mirror
};
void to_json(Json& out, const WhisperModelInfo& info);

/// The model's status in the models folder in use, not marked as downloading.
WhisperModelInfo model_status(const WhisperModelSpec& spec);
/// One status per catalogue row in catalogue order; the rows whose id is in
/// `downloading_ids` are marked as downloading (and so not as incomplete).
std::vector<WhisperModelInfo> collect_model_statuses(const std::vector<std::string>& downloading_ids);
/// Whether some catalogue model is installed, complete and not among `downloading_ids`: a
/// catalogue file of at least its minimum size.
bool any_catalogue_model_ready(const std::vector<std::string>& downloading_ids);

/// Command: every catalogue model's status, with the running downloads marked.
std::vector<WhisperModelInfo> list_whisper_models(DownloadRegistry& downloads);

}  // namespace qv
