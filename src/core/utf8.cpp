#include "core/utf8.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace qv {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr std::string_view kCutMark = "\u2026";

bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::string_view without_trailing_line_breaks(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The end of `text` in at most `room` bytes, from a line start when one falls inside it, else from
// the first whole character.
std::string_view last_lines(std::string_view text, std::size_t room) {
  if (text.size() <= room) return text;
  std::size_t start = text.size() - room;
  if (text[start - 1] == '\n') return text.substr(start);
  if (const auto line_break = text.find('\n', start); line_break != std::string_view::npos) {
    return text.substr(line_break + 1);
  }
  while (start < text.size() && is_continuation_byte(text[start])) ++start;
  return text.substr(start);
}

// Files of hundreds of megabytes are mostly ASCII; eight bytes are checked at once while they are.
std::size_t skip_ascii(std::string_view bytes, std::size_t position) {
  while (position + 8 <= bytes.size()) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + position, sizeof word);
    if ((word & kHighBits) != 0) break;
    position += 8;
  }
  while (position < bytes.size() && static_cast<unsigned char>(bytes[position]) < 0x80) ++position;
  return position;
}

// The length of a valid sequence starting at `bytes[0]`, or the length of the maximal
// invalid subpart there (the bytes one U+FFFD replaces) as a negative number.
int utf8_sequence_length(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  int length;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;   // overlong
    if (lead == 0xED) second_high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;   // overlong
    if (lead == 0xF4) second_high = 0x8F;  // above U+10FFFF
  } else {
    return -1;
  }
  for (int index = 1; index < length; ++index) {
    if (static_cast<std::size_t>(index) >= bytes.size()) return -index;
    const auto byte = static_cast<unsigned char>(bytes[static_cast<std::size_t>(index)]);
    const unsigned char low = index == 1 ? second_low : 0x80;
    const unsigned char high = index == 1 ? second_high : 0xBF;
    if (byte < low || byte > high) return -index;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t position = 0;
  for (;;) {
    position = skip_ascii(bytes, position);
    if (position == bytes.size()) return true;
    const int length = utf8_sequence_length(bytes.substr(position));
    if (length < 0) return false;
    position += static_cast<std::size_t>(length);
  }
}

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  std::size_t position = 0;
  while (position < bytes.size()) {
    const std::size_t ascii_end = skip_ascii(bytes, position);
    text.append(bytes.substr(position, ascii_end - position));
    position = ascii_end;
    if (position == bytes.size()) break;
    const int length = utf8_sequence_length(bytes.substr(position));
    if (length > 0) {
      text.append(bytes.substr(position, static_cast<std::size_t>(length)));
      position += static_cast<std::size_t>(length);
    } else {
      text.append(kReplacement);
      position += static_cast<std::size_t>(-length);
    }
  }
  return text;
}

std::string log_tail(std::string_view log, std::size_t max_bytes) {
  if (log.size() <= max_bytes) return lossy_utf8(log);
  std::size_t start = log.size() - max_bytes;
  // Continuation bytes (10xxxxxx) cannot start a character.
  while (start < log.size() && (static_cast<unsigned char>(log[start]) & 0xC0) == 0x80) ++start;
  return "\u2026" + lossy_utf8(log.substr(start));
}

std::string bounded_output_text(std::string_view bytes, std::size_t max_bytes) {
  bytes = without_trailing_line_breaks(bytes);
  const std::size_t room = max_bytes > kCutMark.size() ? max_bytes - kCutMark.size() : 0;
  if (bytes.size() <= max_bytes) {
    std::string text = lossy_utf8(bytes);
    if (text.size() <= max_bytes) return text;
    return std::string(kCutMark).append(last_lines(text, room));
  }
  // Each invalid byte may grow into a replacement character of three, so the converted end is cut
  // again.
  const std::string text = lossy_utf8(last_lines(bytes, room));
  return std::string(kCutMark).append(last_lines(text, room));
}

std::string text_head(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation_byte(text[end])) --end;
  return std::string(text.substr(0, end)).append(kCutMark);
}

}  // namespace qv
