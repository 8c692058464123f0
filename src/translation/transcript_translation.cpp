#include "translation/transcript_translation.h"

#include <algorithm>

#include "translation/offline_translate.h"
#include "translation/translate_text.h"

namespace qv {
namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

Result<std::string> translate_srt(const std::string& srt, const std::string& source, const std::string& target,
                                  const CancelFlag& cancel, const CueTextCodec& codec) {
  if (equal_ignoring_ascii_case(source, target)) return srt;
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
