#include "media/transcribe_result.h"

#include <utility>

namespace qv {

void to_json(Json& out, const TranscribeResult& result) {
  out = Json::object();
  out["status"] = "ok";
  // The recogniser's SRT file lives in the job folder, which is gone before the answer: there
  // is no file to name.
  out["srtPath"] = nullptr;
  out["srtBody"] = result.srt_body;
  out["srtBodySecondary"] = json_or_null(result.srt_body_secondary);
  out["srtPreview"] = result.srt_preview;
  out["cueCount"] = result.cue_count;
  out["modelUsed"] = result.model_used;
  out["timingUsedDtw"] = result.timing_used_dtw;
  out["timingRetriedWithoutDtw"] = result.timing_retried_without_dtw;
  out["warning"] = json_or_null(result.warning);
  out["firstSpeechMs"] = json_or_null(result.first_speech_ms);
  out["speechSegments"] = result.speech_segments.empty() ? Json(nullptr) : Json(result.speech_segments);
}

std::uint64_t count_srt_cues(std::string_view srt) {
  std::uint64_t count = 0;
  std::size_t start = 0;
  while (start <= srt.size()) {
    const std::size_t end = srt.find('\n', start);
    const std::string_view line = srt.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.find("-->") != std::string_view::npos) ++count;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return count;
}

std::string srt_preview(std::string_view srt) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < srt.size(); ++at) {
    // A character starts at every byte that is not a UTF-8 continuation byte.
    if ((static_cast<unsigned char>(srt[at]) & 0xC0) == 0x80) continue;
    if (characters == kSrtPreviewChars) return std::string(srt.substr(0, at));
    ++characters;
  }
  return std::string(srt);
}

void set_srt_body(TranscribeResult& result, std::string srt_body) {
  result.srt_body = std::move(srt_body);
  result.cue_count = count_srt_cues(result.srt_body);
  result.srt_preview = srt_preview(result.srt_body);
}

}  // namespace qv
