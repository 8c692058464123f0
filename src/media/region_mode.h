#pragma once
// Region-mode transcription: every detected stretch of speech is cut out of the job's WAV with a
// margin, recognised on its own, and its cues are moved back onto the file's time line. The cues
// keep region order; neighbouring cuts may overlap by their margins and nothing de-duplicates.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/registries.h"
#include "core/result.h"
#include "media/run_options.h"
#include "media/speech_segments.h"
#include "media/srt.h"
#include "media/whisper_run.h"

namespace qv {

/// Regions shorter than this are skipped: too short to recognise.
inline constexpr std::uint64_t kShortestRegionMs = 80;
/// The cut starts this long before the region (at 0 at the earliest) ...
inline constexpr std::uint64_t kRegionLeadMs = 150;
/// ... and ends this long after it, so words at the edges are not clipped.
inline constexpr std::uint64_t kRegionTailMs = 250;

/// One recogniser pass over one region's WAV, writing `<output_dir>/<base>.srt`; answers the cues
/// it found, in the WAV's own time.
struct RegionPassRequest {
  std::filesystem::path wav;
  std::filesystem::path output_dir;
  std::string base;
};
using RegionPass = std::function<Result<std::vector<SrtCue>>(const RegionPassRequest&)>;

/// A fraction from 0 to 1, on the caller's thread.
using RegionProgress = std::function<void(float)>;

/// The cut of a segment: from 150 ms before it to 250 ms after it; none for a segment shorter
/// than 80 ms.
std::optional<std::pair<std::uint64_t, std::uint64_t>> region_cut(const SidecarSegment& segment);

/// Walks `segments` (not empty) in order: cuts each into "segments/seg_{i}.wav" of `job_dir`, runs
/// `pass` on it with the base name "transcript_{i}" (i counts skipped segments too) and moves its
/// cues by the cut's start, keeping each inside its cut and inside the WAV's own length. The cancel flag is read before each region. Any failure ends the call
/// with its text; cues of regions already done are dropped.
Result<std::vector<SrtCue>> transcribe_region_cues(const std::filesystem::path& wav,
                                                      const std::filesystem::path& job_dir,
                                                      const std::vector<SidecarSegment>& segments,
                                                      const CancelFlag& cancel, const RegionProgress& on_progress,
                                                      const RegionPass& pass);

/// The transcription of `wav` region by region, each region through the retry ladder with the
/// caller's language, model, cancel flag and options. The answer names "merged.srt" in the job
/// folder (nothing is written there) and holds the cues of all regions numbered from 1; its DTW
/// flag says only whether DTW was asked for. Without segments it is one whole-file pass with the
/// base name "transcript", answered unchanged.
Result<WhisperRunResult> transcribe_regions(const std::filesystem::path& wav, const std::filesystem::path& job_dir,
                                            const std::vector<SidecarSegment>& segments,
                                            const std::optional<std::string>& language,
                                            const std::filesystem::path& model, const CancelFlag& cancel,
                                            const WhisperProgressCallback& on_progress, const WhisperOptions& options,
                                            const WhisperRunServices& services);

}  // namespace qv
