#pragma once
// Stretches of speech as every detector reports them, and the rules the rest of the system
// applies to them: which count as speech, how neighbours merge, where speech first starts and
// how much of a window they cover.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/json.h"

namespace qv {

/// One detected stretch of speech, in milliseconds from the start of the media.
struct SidecarSegment {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  /// How sure the detector is (0 to 1 in practice).
  float confidence = 0.0f;

  friend bool operator==(const SidecarSegment&, const SidecarSegment&) = default;
};
/// {startMs, endMs, confidence}.
void to_json(Json& out, const SidecarSegment& segment);

/// Confidence of a Silero stretch that carries none.
inline constexpr float kSileroDefaultConfidence = 0.92f;
/// Confidence of every stretch the energy detector finds.
inline constexpr float kEnergyConfidence = 0.85f;
/// Neighbours closer than this (gap at most this long, overlaps included) become one stretch.
inline constexpr std::uint64_t kMergeGapMs = 450;

/// end − start, or 0 when the end lies before the start.
std::uint64_t segment_length_ms(const SidecarSegment& segment);

/// The speech rule: from 1 s on, 180 ms is enough; before 1 s, a stretch must last 600 ms and
/// have a confidence of at least 0.7, so a click or a breath at the very start is not speech.
bool counts_as_speech(const SidecarSegment& segment);

/// The segments that pass the speech rule, in their order.
std::vector<SidecarSegment> keep_speech(const std::vector<SidecarSegment>& segments);

/// Joins each segment into the previous output segment when it starts at most 450 ms after that
/// one ends (the larger end and the larger confidence win; the start stays). Input order is kept.
std::vector<SidecarSegment> merge_speech_segments(std::vector<SidecarSegment> segments);

/// The start of the first segment, in list order, that passes the speech rule.
std::optional<std::uint64_t> first_speech_ms(const std::vector<SidecarSegment>& segments);

/// The share of [from_ms, to_ms) that the segments cover, 0 to 1. Overlapping segments both
/// count, so the share is capped at 1 rather than exact for them.
float speech_coverage(const std::vector<SidecarSegment>& segments, std::uint64_t from_ms, std::uint64_t to_ms);

}  // namespace qv
