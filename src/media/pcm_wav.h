#pragma once
// The 16-bit PCM WAV files the transcription job extracts, read without another FFmpeg run.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "core/result.h"

namespace qv {

/// Feeds the samples of a 16-bit PCM WAV file with one channel at `sample_rate` to `on_samples`
/// in blocks, as floats scaled the way FFmpeg converts them (sample / 32768), so what is fed is
/// exactly what FFmpeg's float decode of the file gives. Answers false, having fed nothing, for
/// a file in any other form; fails when the file cannot be read.
Result<bool> feed_mono_pcm16_wav(const std::filesystem::path& path, std::uint32_t sample_rate,
                                 const std::function<void(std::span<const float>)>& on_samples);

/// How long the samples of such a file last, in whole milliseconds; none for a file in any other
/// form or one that cannot be read. Only the header is read.
std::optional<std::uint64_t> mono_pcm16_wav_duration_ms(const std::filesystem::path& path, std::uint32_t sample_rate);

}  // namespace qv
