#include "translation/transcript_translation.h"

#include "translation/offline_translate.h"
#include "translation/translate_text.h"
#include "core/text.h"
#include "core/unicode_text.h"

namespace qv {
namespace {

// A translation is a few lines; a reply much longer than its cue is no translation of it.
constexpr std::size_t kReplyBytesPerSourceByte = 8;
constexpr std::size_t kReplyBytesAllowance = 1024;

// The reply becomes the text of its own cue: its line breaks stay, but blank lines (which would
// end the cue and let the rest read as cues of their own) and blank edges go.
std::string fold_into_cue(std::string_view reply) {
  std::string folded;
  std::size_t start = 0;
  while (start <= reply.size()) {
    std::size_t end = reply.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = reply.size();
    const std::string_view line = trim_unicode(reply.substr(start, end - start));
    if (!line.empty()) {
      if (!folded.empty()) folded.push_back('\n');
      folded.append(line);
    }
    start = end + 1;
  }
  return folded;
}

Result<std::string> reply_as_cue_text(const std::string& source_text, const std::string& reply) {
  const std::size_t most = source_text.size() * kReplyBytesPerSourceByte + kReplyBytesAllowance;
  if (reply.size() > most) {
    return fail("Translation reply is too long for its cue (" + std::to_string(reply.size()) + " bytes).");
  }
  std::string folded = fold_into_cue(reply);
  if (folded.empty() && !trim_unicode(source_text).empty()) return fail("Translation returned empty text.");
  return folded;
}

}  // namespace

Result<std::string> translate_srt(const std::string& srt, const std::string& source, const std::string& target,
                                  const CancelFlag& cancel, const CueTextCodec& codec) {
  if (equals_ignoring_ascii_case(source, target)) return srt;
  std::vector<std::string> texts = codec.read_texts(srt);
  if (texts.empty()) return std::string();
  for (std::string& text : texts) {
    if (is_cancelled(cancel)) return fail(kTranslationCancelled);
    auto translated = translate_text(text, source, target, cancel);
    if (!translated) return fail(translated.error());
    auto cue_text = reply_as_cue_text(text, *translated);
    if (!cue_text) return fail(cue_text.error());
    text = std::move(*cue_text);
  }
  return codec.write_texts(srt, texts);
}

}  // namespace qv
