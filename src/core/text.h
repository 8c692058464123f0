#pragma once
// ASCII text rules for the machine-made texts Quorvane reads: language codes, file names,
// header names, a tool's help output. Bytes outside ASCII are left as they are, so UTF-8 passes
// through unchanged.
#include <string>
#include <string_view>

namespace qv {

/// Space, tab, line feed, vertical tab, form feed or carriage return.
bool is_ascii_space(char c);

char ascii_lower(char c);
std::string ascii_lower(std::string_view text);

/// `text` without ASCII white space at either end.
std::string_view trim_ascii(std::string_view text);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

}  // namespace qv
