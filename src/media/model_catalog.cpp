#include "media/model_catalog.h"

namespace qv {

const std::array<WhisperModelSpec, 10>& model_catalog() {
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

}  // namespace qv
