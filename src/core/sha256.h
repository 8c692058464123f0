#pragma once
// SHA-256 (FIPS 180-4) of bytes fed in pieces, for checking downloads against a pinned digest.
#include <memory>
#include <string>
#include <string_view>

namespace qv {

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

}  // namespace qv
