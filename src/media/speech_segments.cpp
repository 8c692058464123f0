/*
 * Judges, joins and measures lists of speech stretches with functions that keep no state between
 * calls. The length of a stretch feeds the speech rule, and both the filter and the search for the
 * first speech go through that rule, so they agree on what counts. Nothing here sorts: merging
 * compares each segment only with the last one put out, so it relies on input ordered by start.
 */
#include "media/speech_segments.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv {
namespace {

constexpr std::uint64_t kEarlyStartMs = 1000;
constexpr std::uint64_t kShortestSpeechMs = 180;
constexpr std::uint64_t kShortestEarlySpeechMs = 600;
constexpr float kLeastEarlyConfidence = 0.7f;

// A NaN confidence loses to any number.
float larger_confidence(float kept, float incoming) {
  // std::max alone would return kept whenever either value is NaN, so a NaN seen first would
  // stick.
  if (std::isnan(kept)) return incoming;
  if (std::isnan(incoming)) return kept;
  return std::max(kept, incoming);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  return a > max - b ? max : a + b;
}

}  // namespace

void to_json(Json& out, const SidecarSegment& segment) {
  out = Json::object();
  out["startMs"] = segment.start_ms;
  out["endMs"] = segment.end_ms;
  out["confidence"] = json_f32(segment.confidence);
}

std::uint64_t segment_length_ms(const SidecarSegment& segment) {
  // Unsigned subtraction of a reversed segment would wrap to a huge length and pass the speech
  // rule.
  return segment.end_ms > segment.start_ms ? segment.end_ms - segment.start_ms : 0;
}

bool counts_as_speech(const SidecarSegment& segment) {
  const auto length = segment_length_ms(segment);
  if (segment.start_ms >= kEarlyStartMs) return length >= kShortestSpeechMs;
  // Written so that a NaN confidence fails.
  return length >= kShortestEarlySpeechMs && segment.confidence >= kLeastEarlyConfidence;
}

std::vector<SidecarSegment> keep_speech(const std::vector<SidecarSegment>& segments) {
  std::vector<SidecarSegment> speech;
  std::copy_if(segments.begin(), segments.end(), std::back_inserter(speech), counts_as_speech);
  return speech;
}

std::vector<SidecarSegment> merge_speech_segments(std::vector<SidecarSegment> segments) {
  if (segments.size() <= 1) return segments;
  std::vector<SidecarSegment> merged;
  merged.push_back(segments.front());
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const SidecarSegment& next = segments[i];
    // Taken afresh each turn, because push_back may move the elements.
    SidecarSegment& last = merged.back();
    // With last ending at 1000, a start at 1450 joins and 1451 opens a new stretch.
    if (next.start_ms <= saturating_add(last.end_ms, kMergeGapMs)) {
      last.end_ms = std::max(last.end_ms, next.end_ms);
      last.confidence = larger_confidence(last.confidence, next.confidence);
    } else {
      merged.push_back(next);
    }
  }
  return merged;
}

std::optional<std::uint64_t> first_speech_ms(const std::vector<SidecarSegment>& segments) {
  for (const auto& segment : segments) {
    if (counts_as_speech(segment)) return segment.start_ms;
  }
  return std::nullopt;
}

float speech_coverage(const std::vector<SidecarSegment>& segments, std::uint64_t from_ms, std::uint64_t to_ms) {
  if (to_ms <= from_ms || segments.empty()) return 0.0f;
  std::uint64_t covered = 0;
  for (const auto& segment : segments) {
    if (segment.end_ms <= from_ms || segment.start_ms >= to_ms) continue;
    const auto start = std::max(segment.start_ms, from_ms);
    const auto end = std::min(segment.end_ms, to_ms);
    // A reversed segment can get this far and must not wrap the sum.
    if (end > start) covered = saturating_add(covered, end - start);
  }
  // Window 1000 to 3000 with segments 500 to 1500 and 2000 to 2500: 1000 / 2000 = 0.5.
  const float share = static_cast<float>(covered) / static_cast<float>(to_ms - from_ms);
  return std::min(share, 1.0f);
}

}  // namespace qv
