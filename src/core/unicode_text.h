#pragma once
// Unicode-aware pieces of text handling that several subsystems share: reading UTF-8 one code
// point at a time, the White_Space property and trimming by it.
#include <cstddef>
#include <string_view>

namespace qv {

/// One code point and its length in bytes; a byte that starts no valid sequence reads as
/// U+FFFD of length 1.
struct CodePoint {
  char32_t value;
  std::size_t length;
};
CodePoint decode_utf8_at(std::string_view text, std::size_t at);

/// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

std::string_view trim_unicode_start(std::string_view text);
/// White space (Unicode White_Space) removed from both ends.
std::string_view trim_unicode(std::string_view text);
/// The code points for which `is_blank` holds removed from both ends.
std::string_view trim_code_points(std::string_view text, bool (*is_blank)(char32_t));

}  // namespace qv
