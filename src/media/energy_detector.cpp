#include "media/energy_detector.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace qv {
namespace {

// The noise floor is the level that this share of all frames stays at or under: speech, music and
// ambience fill most of a film, yet every tenth frame falls in a pause, a breath or the bed alone.
constexpr std::size_t kFloorPercent = 10;
constexpr float kThresholdAboveFloorDb = 8.0f;
constexpr float kLowestThresholdDb = -38.0f;
constexpr float kSilenceFloorRms = 1e-12f;
constexpr std::uint64_t kLoudToStartMs = 180;
constexpr std::uint64_t kQuietToEndMs = 200;
constexpr std::uint64_t kShortestRunMs = 180;
constexpr std::uint64_t kPaddingMs = 200;

static_assert(std::endian::native == std::endian::little, "samples are read as little-endian floats");

float level_db_of(float sum_of_squares, std::size_t count) {
  const float rms = std::sqrt(sum_of_squares / static_cast<float>(count));
  return 20.0f * std::log10(std::max(rms, kSilenceFloorRms));
}

// The quiet part of the whole media, raised by 8 dB, but never so low that near-silence counts as
// loud. The floor is taken over every frame, not the opening seconds: media that sounds from its
// first second would otherwise set the threshold above its own speech.
float threshold_from(std::vector<float> levels) {
  const auto floor = levels.begin() + static_cast<std::ptrdiff_t>(levels.size() * kFloorPercent / 100);
  std::nth_element(levels.begin(), floor, levels.end());
  return std::max(*floor + kThresholdAboveFloorDb, kLowestThresholdDb);
}

}  // namespace

void EnergyDetector::feed_bytes(std::string_view f32le) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(f32le.data());
  std::size_t position = 0;
  while (partial_bytes_ > 0 && partial_bytes_ < 4 && position < f32le.size()) {
    partial_sample_[partial_bytes_++] = bytes[position++];
  }
  if (partial_bytes_ == 4) {
    float sample;
    std::memcpy(&sample, partial_sample_, sizeof sample);
    partial_bytes_ = 0;
    if (std::isfinite(sample)) add_sample(sample);
  }
  for (; position + 4 <= f32le.size(); position += 4) {
    float sample;
    std::memcpy(&sample, bytes + position, sizeof sample);
    if (std::isfinite(sample)) add_sample(sample);
  }
  while (position < f32le.size()) partial_sample_[partial_bytes_++] = bytes[position++];
}

void EnergyDetector::feed_samples(std::span<const float> samples) {
  for (float sample : samples) {
    if (std::isfinite(sample)) add_sample(sample);
  }
}

void EnergyDetector::add_sample(float sample) {
  frame_sum_of_squares_ += sample * sample;
  if (++frame_samples_ == kSamplesPerFrame) end_frame();
}

void EnergyDetector::end_frame() {
  const float level = level_db_of(frame_sum_of_squares_, frame_samples_);
  frame_sum_of_squares_ = 0.0f;
  frame_samples_ = 0;
  levels_.push_back(level);
}

// Every frame waits for the threshold, which only the whole media decides, and is marked in
// finish(), in its order.
void EnergyDetector::mark_all() {
  if (levels_.empty()) return;
  const float threshold_db = threshold_from(levels_);
  for (float level : levels_) mark(level >= threshold_db);
  levels_.clear();
  levels_.shrink_to_fit();
}

void EnergyDetector::mark(bool loud) {
  bool marked;
  if (loud) {
    loud_ms_ += kFrameMs;
    quiet_ms_ = 0;
    if (!speaking_ && loud_ms_ >= kLoudToStartMs) speaking_ = true;
    marked = true;
  } else {
    quiet_ms_ += kFrameMs;
    loud_ms_ = 0;
    if (speaking_ && quiet_ms_ >= kQuietToEndMs) {
      speaking_ = false;
      marked = false;
    } else {
      marked = speaking_;
    }
  }
  const std::uint64_t frame = frames_marked_++;
  if (!marked) {
    close_run();
    return;
  }
  if (!run_start_frame_) run_start_frame_ = frame;
  ++run_frames_;
}

void EnergyDetector::close_run() {
  if (!run_start_frame_) return;
  const std::uint64_t start_ms = *run_start_frame_ * kFrameMs;
  const std::uint64_t length_ms = run_frames_ * kFrameMs;
  if (length_ms >= kShortestRunMs) {
    segments_.push_back({.start_ms = start_ms > kPaddingMs ? start_ms - kPaddingMs : 0,
                         .end_ms = start_ms + length_ms + kPaddingMs,
                         .confidence = kEnergyConfidence});
  }
  run_start_frame_.reset();
  run_frames_ = 0;
}

std::vector<SidecarSegment> EnergyDetector::finish() {
  if (frame_samples_ > 0) end_frame();
  mark_all();
  close_run();
  return merge_speech_segments(std::move(segments_));
}

std::vector<SidecarSegment> detect_energy_segments(std::span<const float> samples) {
  EnergyDetector detector;
  detector.feed_samples(samples);
  return detector.finish();
}

}  // namespace qv
