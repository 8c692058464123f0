#include "media/energy_detector.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace qv {
namespace {

// The noise floor is the level that this share of the frames around a frame stays at or under:
// speech, music and ambience fill most of a film, yet every tenth frame falls in a pause, a breath
// or the bed alone.
constexpr std::size_t kFloorPercent = 10;
// The floor follows a bed that swells or fades: it is taken over five seconds on either side of a
// frame, wide enough that speech never fills nine tenths of it, and taken anew every 300 ms.
constexpr std::size_t kFloorReachFrames = 166;
constexpr std::size_t kFloorStepFrames = 10;
// A frame this far above the floor starts speech. Once started, speech goes on through frames
// only half as far above it: a syllable over a bed of music dips into the bed between its
// sounds, while the bed alone stays within a decibel or two of its floor.
constexpr float kStartAboveFloorDb = 8.0f;
constexpr float kContinueAboveFloorDb = 4.0f;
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

// The quiet part of the frames from `first` up to `end`. Not the opening seconds alone: media that
// sounds from its first second would set the threshold above its own speech.
float floor_of(const std::vector<float>& levels, std::size_t first, std::size_t end, std::vector<float>& scratch) {
  scratch.assign(levels.begin() + static_cast<std::ptrdiff_t>(first), levels.begin() + static_cast<std::ptrdiff_t>(end));
  const auto floor = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() * kFloorPercent / 100);
  std::nth_element(scratch.begin(), floor, scratch.end());
  return *floor;
}

}  // namespace

FrameLoudness frame_loudness(std::vector<float> levels_db) {
  FrameLoudness loudness;
  const std::size_t count = levels_db.size();
  loudness.start_db.resize(count);
  loudness.continue_db.resize(count);
  std::vector<float> scratch;
  for (std::size_t step = 0; step < count; step += kFloorStepFrames) {
    const std::size_t first = step > kFloorReachFrames ? step - kFloorReachFrames : 0;
    const std::size_t end = std::min(count, step + kFloorReachFrames + 1);
    const float floor = floor_of(levels_db, first, end, scratch);
    // Never so low that near-silence counts as loud.
    const float start = std::max(floor + kStartAboveFloorDb, kLowestThresholdDb);
    const float go_on = std::max(floor + kContinueAboveFloorDb, kLowestThresholdDb);
    for (std::size_t frame = step; frame < std::min(count, step + kFloorStepFrames); ++frame) {
      loudness.start_db[frame] = start;
      loudness.continue_db[frame] = go_on;
    }
  }
  loudness.levels_db = std::move(levels_db);
  return loudness;
}

bool FrameLoudness::sounds_between(std::uint64_t start_ms, std::uint64_t end_ms) const {
  const std::uint64_t first = start_ms / kFrameMs;
  const std::uint64_t end = std::min<std::uint64_t>(levels_db.size(), (end_ms + kFrameMs - 1) / kFrameMs);
  for (std::uint64_t frame = first; frame < end; ++frame) {
    if (levels_db[frame] >= continue_db[frame]) return true;
  }
  return false;
}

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
  ++sample_count_;
  peak_ = std::max(peak_, std::fabs(sample));
  frame_sum_of_squares_ += sample * sample;
  if (++frame_samples_ == kSamplesPerFrame) end_frame();
}

void EnergyDetector::end_frame() {
  const float level = level_db_of(frame_sum_of_squares_, frame_samples_);
  frame_sum_of_squares_ = 0.0f;
  frame_samples_ = 0;
  levels_.push_back(level);
}

// Every frame waits for its thresholds, which the frames after it decide too, and is marked in
// finish(), in its order.
void EnergyDetector::mark_all() {
  if (levels_.empty()) return;
  const FrameLoudness loudness = frame_loudness(std::move(levels_));
  levels_.clear();
  for (std::size_t frame = 0; frame < loudness.levels_db.size(); ++frame) {
    const float level = loudness.levels_db[frame];
    const bool loud = level >= loudness.start_db[frame] || (last_loud_ && level >= loudness.continue_db[frame]);
    last_loud_ = loud;
    mark(loud);
  }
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

void EnergyDetector::end_last_frame() {
  if (frame_samples_ > 0) end_frame();
}

FrameLoudness EnergyDetector::finish_loudness() {
  end_last_frame();
  return frame_loudness(std::move(levels_));
}

std::vector<SidecarSegment> EnergyDetector::finish() {
  end_last_frame();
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
