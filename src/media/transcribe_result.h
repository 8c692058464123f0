#pragma once
// The answer of a successful transcription: the subtitle text, what the page shows of it before
// loading it, how its timing was obtained, and what speech detection found.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "media/speech_segments.h"

namespace qv {

/// How much of the SRT text the page previews, in characters.
inline constexpr std::size_t kSrtPreviewChars = 1200;

struct TranscribeResult {
  std::string srt_body;
  std::optional<std::string> srt_body_secondary;
  std::string srt_preview;
  std::uint64_t cue_count = 0;
  std::string model_used;  // the model text exactly as the page sent it
  bool timing_used_dtw = false;
  bool timing_retried_without_dtw = false;
  std::optional<std::string> warning;
  std::optional<std::uint64_t> first_speech_ms;
  std::vector<SidecarSegment> speech_segments;  // in detection order; written null when empty
};
/// {status: "ok", srtPath (null: the recogniser's file went with the job folder), srtBody, srtBodySecondary, srtPreview, cueCount, modelUsed,
/// timingUsedDtw, timingRetriedWithoutDtw, warning, firstSpeechMs, speechSegments}.
void to_json(Json& out, const TranscribeResult& result);

/// The lines holding "-->" (a cue text line that holds it counts too).
std::uint64_t count_srt_cues(std::string_view srt);
/// The first 1,200 characters (not bytes) of the text, cut wherever that falls.
std::string srt_preview(std::string_view srt);

/// Sets the body and everything derived from it, so the count and preview always describe the
/// final text.
void set_srt_body(TranscribeResult& result, std::string srt_body);

}  // namespace qv
