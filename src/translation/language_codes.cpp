/*
 * Rewrites language codes into the spelling each side expects: a table for the online services and
 * one special case for the offline program. Codes the table does not list pass through trimmed and
 * in lower case.
 */
#include "translation/language_codes.h"

#include <array>
#include <utility>

#include "core/text.h"
#include "core/unicode_text.h"

namespace qv {
namespace {

// Language codes are ASCII; other letters are left as they are.
std::string trimmed_lower(std::string_view code) { return ascii_lower(trim_unicode(code)); }

}  // namespace

std::string normalize_online_lang(std::string_view code) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kOnlineCodes{{
      {"zh", "zh-CN"},
      {"zh-cn", "zh-CN"},
      {"zh-tw", "zh-CN"},
      {"pt", "pt-PT"},
  }};
  std::string text = trimmed_lower(code);
  for (const auto& [from, to] : kOnlineCodes) {
    if (text == from) return std::string(to);
  }
  return text;
}

std::string normalize_offline_lang(std::string_view code) {
  std::string text = trimmed_lower(code);
  // The argument may already be in online spelling: "zh-CN" is lowered to "zh-cn" and comes back
  // as "zh".
  return text == "zh-cn" ? "zh" : text;
}

bool offline_model_covers(std::string_view online_source, std::string_view online_target) {
  return normalize_offline_lang(online_source) == "zh" && normalize_offline_lang(online_target) == "en";
}

}  // namespace qv
