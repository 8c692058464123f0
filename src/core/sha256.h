#pragma once
// SHA-256 digests of downloaded bytes, compared with the pinned values of the endpoints table.
#include <memory>
#include <string>
#include <string_view>

namespace qv {

/// A digest of bytes fed in pieces, for downloads too large to hold in memory.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  /// The digest of everything fed so far, as 64 lower-case hexadecimal digits. Ends the hash.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

/// True when `hex` names the same digest, in either letter case.
bool sha256_matches(std::string_view bytes, std::string_view hex);

/// Exactly 64 hexadecimal digits, in either letter case.
bool is_sha256_hex(std::string_view text);

}  // namespace qv
