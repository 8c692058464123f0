#pragma once
// Language codes as the page sends them ("en", "zh-CN", "yue"). They end up in file names and on
// recogniser and translator command lines, so anything else is refused before it gets there.
#include <string_view>

namespace qv {

/// 1 to 16 ASCII letters, digits, "-" and "_", starting with a letter: never a path, an option
/// ("-x") or white space.
bool is_language_code(std::string_view text);

}  // namespace qv
