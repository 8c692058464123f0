/*
 * Decodes UTF-8 one code point at a time and trims text by a blank test on those code points.
 * Trimming walks forward with the decoder, which reports a length of at least 1 even for malformed
 * bytes, so the loops always end. The results are views into the caller's text.
 */
#include "core/unicode_text.h"

namespace qv {

// `at` must be below text.size(), because the lead byte is read without a check.
CodePoint decode_utf8_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
  // The shifted mask keeps the lead byte's payload bits: for length 3 it is 0x0F, so E2 80 A8
  // gives 0x2, then 0x80, then U+2028.
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t offset = 1; offset < length; ++offset) {
    const auto next = static_cast<unsigned char>(text[at + offset]);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length};
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

std::size_t blank_prefix_length(std::string_view text, bool (*is_blank)(char32_t)) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto point = decode_utf8_at(text, at);
    if (!is_blank(point.value)) break;
    at += point.length;
  }
  return at;
}

}  // namespace

std::string_view trim_unicode_start(std::string_view text) {
  return text.substr(blank_prefix_length(text, is_unicode_white_space));
}

// White space ends in an ASCII byte or in the last byte of a multi-byte sequence, so the end is
// found by walking forward and remembering where the last non-blank character ended.
std::string_view trim_code_points(std::string_view text, bool (*is_blank)(char32_t)) {
  text = text.substr(blank_prefix_length(text, is_blank));
  // Stays 0 for an empty or wholly blank text, which gives an empty view.
  std::size_t content_end = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto point = decode_utf8_at(text, at);
    at += point.length;
    if (!is_blank(point.value)) content_end = at;
  }
  return text.substr(0, content_end);
}

std::string_view trim_unicode(std::string_view text) { return trim_code_points(text, is_unicode_white_space); }

}  // namespace qv
