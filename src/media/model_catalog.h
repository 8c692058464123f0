#pragma once
// The fixed catalogue of recognition models the system offers.
#include <array>
#include <cstdint>
#include <string>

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

/// Stands for the hub repository that publishes the whisper.cpp models.
inline constexpr const char* kWhisperCppRepository = "";

const std::array<WhisperModelSpec, 10>& model_catalog();
Result<WhisperModelSpec> model_by_id(const std::string& id);

}  // namespace qv
