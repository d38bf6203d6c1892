// Deterministic ECDSA nonces (RFC 6979 section 3.2) with HMAC-SHA-256.
#pragma once

#include <openssl/bn.h>

#include <cstdint>
#include <span>

#include "nb_base/secret.hpp"

namespace nb_model::rfc6979 {

class NonceGenerator {
 public:
  // q: the group order; x: the private key, 0 < x < q; h1: H(m), the hashed message.
  NonceGenerator(const BIGNUM* q, const BIGNUM* x, std::span<const std::uint8_t> h1);

  // Step h: sets k to the next candidate in [1, q-1]. Call again when the signer finds k
  // unsuitable (r or s zero). False only when OpenSSL cannot allocate.
  bool next(BIGNUM* k);

 private:
  nb_base::SecretBytes hmac_k(std::span<const std::uint8_t> data) const;

  const BIGNUM* q_;
  int qlen_;
  nb_base::SecretBytes k_;
  nb_base::SecretBytes v_;
  bool first_ = true;
};

}  // namespace nb_model::rfc6979
