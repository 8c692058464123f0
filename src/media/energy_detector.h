#pragma once
// The system's own speech detector: loudness against a threshold taken from the quiet part of the
// whole audio. It works on 16 kHz mono float samples as they arrive and holds only the current
// frame and one level per 30 ms frame (480 KB for an hour), never the samples.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/speech_segments.h"

namespace qv {

inline constexpr std::uint32_t kDetectorSampleRate = 16000;
/// 30 ms at 16 kHz.
inline constexpr std::size_t kSamplesPerFrame = 480;
inline constexpr std::uint64_t kFrameMs = 30;

class EnergyDetector {
 public:
  /// Takes raw 32-bit little-endian float samples; a sample split across two calls is joined.
  void feed_bytes(std::string_view f32le);
  /// NaN and infinite samples are dropped and the rest close up.
  void feed_samples(std::span<const float> samples);
  /// Ends the audio (a last short frame counts with its own length) and answers the merged
  /// stretches. The detector is spent afterwards.
  std::vector<SidecarSegment> finish();

 private:
  void add_sample(float sample);
  void end_frame();
  void mark_all();
  void mark(bool loud);
  void close_run();

  // The frame being filled.
  float frame_sum_of_squares_ = 0.0f;
  std::size_t frame_samples_ = 0;

  // Bytes of a sample that a chunk boundary split.
  unsigned char partial_sample_[4] = {};
  std::size_t partial_bytes_ = 0;

  // The level of every frame so far, in dB.
  std::vector<float> levels_;

  // Marking state, and the run of marked frames in progress.
  std::uint64_t frames_marked_ = 0;  // frames already passed through mark()
  bool speaking_ = false;
  std::uint64_t loud_ms_ = 0;
  std::uint64_t quiet_ms_ = 0;
  std::optional<std::uint64_t> run_start_frame_;
  std::uint64_t run_frames_ = 0;

  std::vector<SidecarSegment> segments_;
};

/// The energy detector over samples already in memory.
std::vector<SidecarSegment> detect_energy_segments(std::span<const float> samples);

}  // namespace qv
