/*
 * Tests length and first letter, then each byte, against fixed ASCII ranges that ignore the
 * locale; the empty check must precede front(), undefined on empty text.
 */
#include "core/language_code.h"

namespace qv {
namespace {

constexpr std::size_t kLongestCode = 16;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool is_language_code(std::string_view text) {
  if (text.empty() || text.size() > kLongestCode || !is_ascii_letter(text.front())) return false;
  for (char c : text) {
    if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace qv
