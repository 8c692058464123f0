/*
 * Removes Chinese, Japanese and Korean script from subtitles meant to be English, in three steps
 * that each take what the last left. Affected cues are first cut from the audio and run through
 * the recogniser again as translations, one language after another. Text that still holds such
 * script goes to the translator callback, and what remains after that is stripped out, dropping
 * cues left empty. A cancel seen between steps or a failed cut ends the work with an error, while
 * a failed recognition or translation only costs that attempt.
 */
#include "media/cjk_cleanup.h"

#include <algorithm>
#include <system_error>

#include "core/language_code.h"
#include "core/unicode_text.h"
#include "media/audio_cut.h"
#include "media/run_options.h"
#include "core/text.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCancelled = "Transcription cancelled.";
// The cut around a cue, so words at its edges are not clipped.
constexpr std::uint64_t kCueMarginMs = 120;

// The ranges are the unified ideographs, their Extension A, hiragana with katakana, and the Hangul
// syllables. Punctuation such as U+3002 lies outside, so it neither marks a cue nor gets stripped.
bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0xAC00 && c <= 0xD7AF);
}

/// The texts of all cues of a run, joined into one line.
std::string run_text(const std::string& srt) {
  std::string joined;
  for (const SrtCue& cue : parse_srt(srt)) {
    if (!joined.empty()) joined.push_back(' ');
    joined += cue.text;
  }
  std::replace(joined.begin(), joined.end(), '\n', ' ');
  return collapse_whitespace(joined);
}

/// The first language's text free of CJK script, else the first text that holds some; none when
/// no language gave any text.
Result<std::optional<std::string>> retranscribe_cue(const CueRepairRequest& request, const fs::path& folder,
                                                    const fs::path& cue_wav, std::size_t position,
                                                    const std::vector<std::string>& languages,
                                                    const WhisperOptions& options) {
  // Holds the earliest text with CJK script; a later language wins over it only by being free of
  // such script.
  std::optional<std::string> fallback;
  for (const std::string& language : languages) {
    if (is_cancelled(request.cancel)) return fail(kCancelled);
    auto run = run_whisper_with_retry({.wav = cue_wav,
                                       .output_dir = folder,
                                       .language = language,
                                       .base = "retranslate_" + std::to_string(position) + "_" + language,
                                       .model = request.model,
                                       .cancel = request.cancel,
                                       .on_progress = {},
                                       .options = options},
                                      request.whisper);
    if (!run) continue;
    std::string text = run_text(run->srt_text);
    if (text.empty()) continue;
    if (!contains_cjk(text)) return std::optional<std::string>(std::move(text));
    if (!fallback) fallback = std::move(text);
  }
  return fallback;
}

// Said when the clean-up has no translator to ask.
constexpr const char* kNoTranslator = "no offline translator is installed";

std::string cues_text(std::size_t count) { return std::to_string(count) + (count == 1 ? " cue" : " cues"); }

/// The cues the translator failed on, and its first reason.
class UntranslatedCues {
 public:
  void add(std::string_view reason) {
    if (count_++ == 0) reason_ = std::string(trim_unicode(reason));
  }

  /// "The English clean-up could not translate 2 cues: {reason}. Their Chinese, Japanese or Korean
  /// text was removed; 1 cue left without text was dropped." None when nothing was lost.
  std::optional<std::string> warning(std::size_t dropped) const {
    if (count_ == 0 && dropped == 0) return std::nullopt;
    std::string text;
    if (count_ > 0) {
      text = "The English clean-up could not translate " + cues_text(count_) + ": " + reason_;
      if (!text.ends_with('.')) text += '.';
      text += count_ == 1 ? " Its" : " Their";
      text += " Chinese, Japanese or Korean text was removed";
    } else {
      // Reached when no failure was recorded but cues still ended up empty, as when the
      // translator's answer was blank or held CJK script.
      text = "The English clean-up removed Chinese, Japanese or Korean text it could not translate";
    }
    if (dropped > 0) {
      text += "; " + cues_text(dropped) + " left without text " + (dropped == 1 ? "was" : "were") + " dropped";
    }
    return text + ".";
  }

 private:
  std::size_t count_ = 0;
  std::string reason_;
};

}  // namespace

bool contains_cjk(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint point = decode_utf8_at(text, at);
    if (is_cjk(point.value)) return true;
    at += point.length;
  }
  return false;
}

// The spaces around removed characters stay, so clean_english_cues collapses them afterwards.
std::string strip_cjk(std::string_view text) {
  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint point = decode_utf8_at(text, at);
    if (!is_cjk(point.value)) kept.append(text.substr(at, point.length));
    at += point.length;
  }
  return kept;
}

std::string collapse_whitespace(std::string_view text) {
  std::string collapsed;
  bool blank_pending = false;
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint point = decode_utf8_at(text, at);
    if (is_unicode_white_space(point.value)) {
      // Blanks are only noted here and written before the next visible character, so none lead or
      // trail: " a  b " becomes "a b".
      blank_pending = !collapsed.empty();
    } else {
      if (blank_pending) collapsed.push_back(' ');
      blank_pending = false;
      collapsed.append(text.substr(at, point.length));
    }
    at += point.length;
  }
  return collapsed;
}

std::vector<std::size_t> cjk_cue_indices(const std::vector<SrtCue>& cues) {
  std::vector<std::size_t> positions;
  for (std::size_t at = 0; at < cues.size(); ++at) {
    if (contains_cjk(cues[at].text)) positions.push_back(at);
  }
  return positions;
}

// The job's own languages come first, since the first clean result wins; the four fixed ones
// follow unless already listed. {"auto", "JA"} gives ja, zh, ko, yue.
std::vector<std::string> retranscription_languages(const std::vector<std::string>& input_languages) {
  std::vector<std::string> languages;
  for (const std::string& entry : input_languages) {
    if (entry.empty() || entry == "auto") continue;
    std::string language = ascii_lower(entry);
    if (is_language_code(language)) languages.push_back(std::move(language));
  }
  for (const char* fallback : {"zh", "ja", "ko", "yue"}) {
    if (std::find(languages.begin(), languages.end(), fallback) == languages.end()) languages.emplace_back(fallback);
  }
  return languages;
}

// Works on a copy, so the job's options stay as they were. The translate flag is what makes the
// new text English; the timings of these runs are discarded, as run_text keeps only the words.
WhisperOptions retranscription_options(const WhisperOptions& job_options) {
  WhisperOptions options = job_options;
  options.dtw_preset.reset();
  options.max_len = 0;
  options.flash_attn = false;
  options.translate = true;
  return options;
}

// The positions stay valid throughout, because cues are only rewritten, never added or removed.
Result<std::string> retranscribe_cjk_cues(const CueRepairRequest& request) {
  std::vector<SrtCue> cues = parse_srt(request.srt_text);
  const std::vector<std::size_t> positions = cjk_cue_indices(cues);
  if (positions.empty()) return request.srt_text;

  const std::vector<std::string> languages = retranscription_languages(request.input_languages);
  const fs::path folder = request.job_dir / "retranslate";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail("Could not create retranslate dir: " + error.message());
  const WhisperOptions options = retranscription_options(request.options);

  for (const std::size_t position : positions) {
    if (is_cancelled(request.cancel)) return fail(kCancelled);
    SrtCue& cue = cues[position];
    const fs::path cue_wav = folder / ("seg_" + std::to_string(position) + ".wav");
    // The test keeps the unsigned subtraction from wrapping: a cue at 1000 to 2000 ms is cut from
    // 880 to 2120, one starting at 100 from 0. The margin after the end also lifts a very short
    // cue above kShortestCutMs.
    const std::uint64_t start = cue.start_ms > kCueMarginMs ? cue.start_ms - kCueMarginMs : 0;
    if (auto cut = cut_audio_segment(request.wav, start, cue.end_ms + kCueMarginMs, cue_wav); !cut) {
      return fail(cut.error());
    }
    auto text = retranscribe_cue(request, folder, cue_wav, position, languages, options);
    if (!text) return fail(text.error());
    // With no text from any language the cue keeps its old one, which then goes to the translator.
    if (*text) cue.text = std::move(**text);
  }
  return write_srt(cues);
}

Result<CleanedCues> clean_english_cues(const CueRepairRequest& request, const ChineseToEnglish& to_english) {
  std::string srt = request.srt_text;
  if (!cjk_cue_indices(parse_srt(srt)).empty()) {
    auto retranscribed = retranscribe_cjk_cues(request);
    if (!retranscribed) return fail(retranscribed.error());
    srt = std::move(*retranscribed);
  }
  std::vector<SrtCue> cues = parse_srt(srt);
  if (cues.empty()) return CleanedCues{};

  UntranslatedCues untranslated;
  for (SrtCue& cue : cues) {
    if (!contains_cjk(cue.text)) continue;
    // The cue keeps its script for now and is stripped in the last loop.
    if (!to_english) {
      untranslated.add(kNoTranslator);
      continue;
    }
    // Each translation is a process of its own: a cancel must not wait for the rest.
    if (is_cancelled(request.cancel)) return fail(kCancelled);
    auto english = to_english(cue.text, request.cancel);
    if (!english) {
      untranslated.add(english.error());
      continue;
    }
    // A blank or still CJK answer is refused and the old text goes on to be stripped; this does
    // not add to the count of failed cues.
    if (!trim_unicode(*english).empty() && !contains_cjk(*english)) cue.text = std::move(*english);
  }
  std::vector<SrtCue> kept;
  for (SrtCue& cue : cues) {
    // Cues without CJK script keep their spacing and line breaks. "OK 好 then" becomes "OK then",
    // and a cue of only such characters becomes empty.
    if (contains_cjk(cue.text)) cue.text = collapse_whitespace(strip_cjk(cue.text));
    // A cue block cannot carry an empty text: every SRT reader would skip it anyway.
    if (!cue.text.empty()) kept.push_back(std::move(cue));
  }
  // Moving cues out leaves cues.size() as it was, so the difference is the number dropped: 5 cues
  // with 3 kept gives 2.
  CleanedCues cleaned{.srt = {}, .warning = untranslated.warning(cues.size() - kept.size())};
  if (!kept.empty()) cleaned.srt = write_srt(kept);
  return cleaned;
}

}  // namespace qv
