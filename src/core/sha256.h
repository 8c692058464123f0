#pragma once
// SHA-256 digests of downloaded bytes, compared with the pinned values of the endpoints table.
#include <string>
#include <string_view>

namespace qv {

/// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

/// True when `hex` names the same digest, in either letter case.
bool sha256_matches(std::string_view bytes, std::string_view hex);

/// Exactly 64 hexadecimal digits, in either letter case.
bool is_sha256_hex(std::string_view text);

}  // namespace qv
