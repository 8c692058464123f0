/*
 * Cuts a text into trimmed sentences and lines, and joins their translations again. The split
 * walks the UTF-8 text one code point at a time, with `start` at the first byte not yet handed to
 * add_segment, which drops blank pieces. The join reads the ends_line flags the split recorded, so
 * translations must come in the order of the segments.
 */
#include "translation/translator_program/segments.h"

#include "core/unicode_text.h"

namespace qv::translator {
namespace {

bool is_line_break(char32_t c) { return c == U'\n' || c == U'\r' || c == U'\u2028' || c == U'\u2029'; }

/// Marks that end a sentence wherever they stand (CJK text has no space after them).
bool ends_sentence(char32_t c) {
  switch (c) {
    case U'\u3002':  // 。
    case U'\uff01':  // ！
    case U'\uff1f':  // ？
    case U'\uff1b':  // ；
    case U'!':
    case U'?':
    case U';':
    case U'\u2026':  // …
      return true;
    default:
      return false;
  }
}

/// A full stop ends a sentence only before white space, so "3.5" and "e.g" stay whole.
bool is_full_stop(char32_t c) { return c == U'.' || c == U'\uff0e'; }

bool closes(char32_t c) {
  switch (c) {
    case U'"':
    case U'\'':
    case U')':
    case U'\u201d':  // ”
    case U'\u2019':  // ’
    case U'\u300d':  // 」
    case U'\u300f':  // 』
    case U'\uff09':  // ）
    case U'\u3011':  // 】
      return true;
    default:
      return false;
  }
}

void add_segment(std::vector<Segment>& segments, std::string_view text, bool ends_line) {
  const std::string_view trimmed = trim_unicode(text);
  if (!trimmed.empty()) {
    segments.push_back(Segment{std::string(trimmed), ends_line});
  } else if (ends_line && !segments.empty()) {
    // The break follows a sentence that is already closed, so its flag goes back onto that one:
    // "Hi!\n" gives a single segment "Hi!" with ends_line true.
    segments.back().ends_line = true;
  }
}

}  // namespace

std::vector<Segment> split_sentences(std::string_view text) {
  std::vector<Segment> segments;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const CodePoint point = decode_utf8_at(text, at);
    std::size_t next = at + point.length;
    if (is_line_break(point.value)) {
      add_segment(segments, text.substr(start, at - start), true);
      start = next;
    } else if (ends_sentence(point.value) || is_full_stop(point.value)) {
      // Further marks and closers belong to the same sentence: in `Really?!" Yes` the cut falls
      // after the quote, not after the first mark.
      while (next < text.size() && (closes(decode_utf8_at(text, next).value) ||
                                    ends_sentence(decode_utf8_at(text, next).value))) {
        next += decode_utf8_at(text, next).length;
      }
      const bool at_end = next >= text.size();
      // When a full stop does not cut, `start` stays put and the piece keeps growing: "3.5 m.
      // Next" is cut only after "m.".
      if (!is_full_stop(point.value) || at_end || is_unicode_white_space(decode_utf8_at(text, next).value)) {
        add_segment(segments, text.substr(start, next - start), false);
        start = next;
      }
    }
    at = next;
  }
  // Text after the last mark or break still counts as a segment.
  add_segment(segments, text.substr(start), false);
  return segments;
}

std::string join_translations(const std::vector<Segment>& segments, const std::vector<std::string>& translations) {
  std::string joined;
  for (std::size_t i = 0; i < translations.size() && i < segments.size(); ++i) {
    joined += translations[i];
    if (i + 1 < translations.size()) joined += segments[i].ends_line ? "\n" : " ";
  }
  return joined;
}

}  // namespace qv::translator
