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

}  // namespace qv
