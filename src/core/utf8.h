#pragma once
#include <string>
#include <string_view>

namespace qv {

/// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
/// U+10FFFF, no sequence cut short.
bool is_valid_utf8(std::string_view bytes);

/// Replaces invalid UTF-8 sequences by U+FFFD (one per maximal invalid subpart).
std::string lossy_utf8(std::string_view bytes);

/// The longest error text that quotes a program's log; what the log ends with says why it failed.
inline constexpr std::size_t kMaxLogTextBytes = 16 * 1024;

/// `log` as lossy UTF-8, cut to its last `max_bytes` (at a character boundary, after "…") when
/// longer.
std::string log_tail(std::string_view log, std::size_t max_bytes = kMaxLogTextBytes);

/// What a child process or a server said, as the back end passes it on: lossy UTF-8 without the
/// line breaks it ends with and, when longer than `max_bytes`, only its last lines after "…"
/// (the cut falls at a line start when one lies in the kept part, else at a character boundary).
/// What ends such a text says why something failed; a text without end must not reach the page.
std::string bounded_output_text(std::string_view bytes, std::size_t max_bytes = kMaxLogTextBytes);

/// The beginning of `text` (valid UTF-8) in at most `max_bytes`, cut at a character boundary and
/// followed by "…" when longer: for messages whose start says what they are.
std::string text_head(std::string_view text, std::size_t max_bytes);

}  // namespace qv
