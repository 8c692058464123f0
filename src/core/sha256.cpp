#include "core/sha256.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

#include "core/text.h"

namespace qv {

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  constexpr std::string_view digits = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int at = 0; at < length; ++at) {
    hex.push_back(digits[digest[at] >> 4]);
    hex.push_back(digits[digest[at] & 0x0F]);
  }
  return hex;
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    const char lower = ascii_lower(c);
    if (!((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f'))) return false;
  }
  return true;
}

bool sha256_matches(std::string_view bytes, std::string_view hex) {
  if (!is_sha256_hex(hex)) return false;
  const std::string actual = sha256_hex(bytes);
  for (std::size_t at = 0; at < actual.size(); ++at) {
    if (actual[at] != ascii_lower(hex[at])) return false;
  }
  return true;
}

}  // namespace qv
