#pragma once
// A stretch of a WAV file cut out with FFmpeg, as 16 kHz mono 16-bit PCM: region-mode
// transcription cuts each speech region with it, and the English clean-up each cue it re-runs.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace qv {

/// Cuts shorter than this are refused: the recogniser cannot work on them.
inline constexpr std::uint64_t kShortestCutMs = 80;

/// Milliseconds as seconds with exactly three decimals (1234 gives "1.234", 80 gives "0.080").
std::string seconds_text(std::uint64_t ms);

/// Writes `out` with the audio of `wav` from `start_ms` to `end_ms`, creating out's folder.
Status cut_audio_segment(const std::filesystem::path& wav, std::uint64_t start_ms, std::uint64_t end_ms,
                         const std::filesystem::path& out);

}  // namespace qv
