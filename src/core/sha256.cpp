/*
 * Feeds bytes to an OpenSSL digest context and turns the result into text. The constructor starts
 * the context, update may run any number of times, and hex_digest finishes it, so no update may
 * follow. Failed digest calls surface as std::runtime_error.
 */
#include "core/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace qv {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

// Defaulted here because destroying or moving state_ needs the complete State type.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) throw std::runtime_error("SHA-256 failed");
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest, &length) != 1) throw std::runtime_error("SHA-256 failed");
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int at = 0; at < length; ++at) {
    // High half first: 0xaf gives "af".
    text.push_back(kDigits[digest[at] >> 4]);
    text.push_back(kDigits[digest[at] & 0xf]);
  }
  return text;
}

}  // namespace qv
