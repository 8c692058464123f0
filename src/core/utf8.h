#pragma once
#include <string>
#include <string_view>

namespace qv {

/// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
/// U+10FFFF, no sequence cut short.
bool is_valid_utf8(std::string_view bytes);

/// Replaces invalid UTF-8 sequences by U+FFFD (one per maximal invalid subpart).
std::string lossy_utf8(std::string_view bytes);

}  // namespace qv
