// Signature verification by OpenSSL: the independent reading the signing targets check against.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>

namespace nb_fuzz {

// Takes the key; `digest` is null for Ed25519.
inline bool openssl_verifies(EVP_PKEY* key, const EVP_MD* digest,
                             std::span<const std::uint8_t> message,
                             std::span<const std::uint8_t> signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> owned(key, EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return owned && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, digest, nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

}  // namespace nb_fuzz
