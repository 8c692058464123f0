#pragma once
// The English clean-up of cues that still hold Chinese, Japanese or Korean script: each such cue
// is recognised again in the recogniser's translate-to-English mode, trying a ladder of spoken
// languages; what is still CJK is handed to the offline Chinese-to-English translator; what
// remains of CJK script is stripped, and a cue left with no text is dropped. What could not be
// translated, and what was dropped for it, is reported with the text.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/registries.h"
#include "core/result.h"
#include "media/srt.h"
#include "media/transcribe_job.h"
#include "media/whisper_run.h"

namespace qv {

/// Ideographs (U+4E00–U+9FFF and Extension A U+3400–U+4DBF), kana (U+3040–U+30FF) and Hangul
/// syllables (U+AC00–U+D7AF); nothing else counts (not CJK punctuation, not fullwidth forms).
bool contains_cjk(std::string_view text);
/// The text without those characters.
std::string strip_cjk(std::string_view text);
/// Runs of white space made one blank, none at either end.
std::string collapse_whitespace(std::string_view text);
/// The positions of the cues whose text holds CJK characters, in increasing order.
std::vector<std::size_t> cjk_cue_indices(const std::vector<SrtCue>& cues);

/// The spoken languages a CJK cue is recognised in, in order: the page's input languages without
/// "" and "auto", lower-cased, then "zh", "ja", "ko" and "yue" unless already there. Entries that
/// are no language code are left out: they would become file names and recogniser arguments.
std::vector<std::string> retranscription_languages(const std::vector<std::string>& input_languages);
/// The job's options for a re-run of one cue: translate into English, no DTW, no length limit,
/// flash attention off.
WhisperOptions retranscription_options(const WhisperOptions& job_options);

/// Chinese text to English by the offline translator; the app hands it in.
using ChineseToEnglish = std::function<Result<std::string>(const std::string& text, const CancelFlag& cancel)>;

/// Re-recognises every CJK cue. Errors: "Transcription cancelled.", "Could not create retranslate
/// dir: {}" and the audio cut's own; a failed run only moves on to the next language.
Result<std::string> retranscribe_cjk_cues(const CueRepairRequest& request);
/// The three stages. The translator may be empty (the stage then fails for every cue, as without
/// an installed translator). The warning says how many cues the translator could not translate
/// and why, and how many cues were dropped when stripping left them without text.
Result<CleanedCues> clean_english_cues(const CueRepairRequest& request, const ChineseToEnglish& to_english);

}  // namespace qv
