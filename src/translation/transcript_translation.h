#pragma once
// The secondary-language subtitles of a transcription: the primary SRT text translated cue by
// cue, every cue keeping its times.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/registries.h"
#include "core/result.h"

namespace qv {

/// The SRT format belongs to the transcription pipeline; the app hands in its reader and writer.
struct CueTextCodec {
  /// The text of every readable cue, in order.
  std::function<std::vector<std::string>(std::string_view srt)> read_texts;
  /// The same cues with their texts replaced (as many texts as `read_texts` gave), renumbered.
  std::function<std::string(std::string_view srt, const std::vector<std::string>& texts)> write_texts;
};

/// Codes equal ignoring ASCII case (as given) answer the text unchanged; no readable cue answers
/// the empty text. Each reply becomes its own cue's text (blank lines folded away); an empty reply,
/// or one far longer than its cue, fails that cue. The first cue that fails decides the error; the cancel flag is read before
/// each cue and ends the call with "Translation cancelled.".
Result<std::string> translate_srt(const std::string& srt, const std::string& source, const std::string& target,
                                  const CancelFlag& cancel, const CueTextCodec& codec);

}  // namespace qv
