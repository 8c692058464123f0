#pragma once
// The system's own speech detector: loudness against thresholds taken from the quiet part of the
// audio around each moment. It works on 16 kHz mono float samples as they arrive and holds only the current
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
/// The largest sample magnitude that still counts as digital silence: two steps of 16-bit audio,
/// what a lossy codec or a resampler leaves of exact zeros.
inline constexpr float kDigitalSilencePeak = 2.0f / 32768.0f;

/// The loudness of audio in 30 ms frames, and the two levels speech is held to at each frame: a
/// stretch of speech starts with a frame at or above `start_db` and goes on through frames at or
/// above the lower `continue_db`.
struct FrameLoudness {
  std::vector<float> levels_db;
  std::vector<float> start_db;
  std::vector<float> continue_db;

  /// Whether a frame overlapping `start_ms` to `end_ms` reaches the level that keeps speech
  /// going; a stretch with no frame under it is quiet.
  bool sounds_between(std::uint64_t start_ms, std::uint64_t end_ms) const;
};

/// The two levels of every frame, from the quiet part of the audio around it: the level that
/// this share of the frames within five seconds on either side stays at or under (the bed of
/// music or noise under the speech), plus 8 dB to start and 4 dB to go on, never below −38 dB.
FrameLoudness frame_loudness(std::vector<float> levels_db);

class EnergyDetector {
 public:
  /// Takes raw 32-bit little-endian float samples; a sample split across two calls is joined.
  void feed_bytes(std::string_view f32le);
  /// NaN and infinite samples are dropped and the rest close up.
  void feed_samples(std::span<const float> samples);
  /// Ends the audio (a last short frame counts with its own length) and answers the merged
  /// stretches. The detector is spent afterwards.
  std::vector<SidecarSegment> finish();
  /// Ends the audio and answers the loudness of its frames instead of stretches.
  FrameLoudness finish_loudness();

  /// How many samples were fed (NaN and infinite ones not counted).
  std::uint64_t sample_count() const { return sample_count_; }
  /// Whether any sample rose above digital silence.
  bool heard_sound() const { return peak_ > kDigitalSilencePeak; }

 private:
  void add_sample(float sample);
  void end_frame();
  void end_last_frame();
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
  bool last_loud_ = false;
  std::uint64_t loud_ms_ = 0;
  std::uint64_t quiet_ms_ = 0;
  std::optional<std::uint64_t> run_start_frame_;
  std::uint64_t run_frames_ = 0;

  std::vector<SidecarSegment> segments_;

  std::uint64_t sample_count_ = 0;
  float peak_ = 0.0f;
};

/// The energy detector over samples already in memory.
std::vector<SidecarSegment> detect_energy_segments(std::span<const float> samples);

}  // namespace qv
