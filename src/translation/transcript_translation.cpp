#include "translation/transcript_translation.h"

#include "translation/offline_translate.h"
#include "translation/translate_text.h"
#include "core/text.h"

namespace qv {

Result<std::string> translate_srt(const std::string& srt, const std::string& source, const std::string& target,
                                  const CancelFlag& cancel, const CueTextCodec& codec) {
  if (equals_ignoring_ascii_case(source, target)) return srt;
  std::vector<std::string> texts = codec.read_texts(srt);
  if (texts.empty()) return std::string();
  for (std::string& text : texts) {
    if (is_cancelled(cancel)) return fail(kTranslationCancelled);
    auto translated = translate_text(text, source, target, cancel);
    if (!translated) return fail(translated.error());
    text = std::move(*translated);
  }
  return codec.write_texts(srt, texts);
}

}  // namespace qv
