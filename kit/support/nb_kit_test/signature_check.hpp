// Checks a raw P-256 signature (r || s) with OpenSSL alone.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace nb_kit_test {

// Rebuilds the public key from its encoded point, turns the fixed-size signature into the DER form
// that EVP expects, and verifies it over the SHA-256 of the message. The caller passes the message
// itself, not its hash.
inline bool verifies(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                     std::span<const std::uint8_t> signature) {
  // Two numbers of 32 bytes each; the fixed offsets below rely on this length.
  if (signature.size() != 64) return false;
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, publicKey.data(),
                                   publicKey.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(from);
  EVP_PKEY_fromdata(from, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(from);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  if (!key) return false;

  ECDSA_SIG* sig = ECDSA_SIG_new();
  // The signature object takes ownership of both numbers, so freeing it frees them too.
  ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), 32, nullptr),
                 BN_bin2bn(signature.data() + 32, 32, nullptr));
  // Starting from null makes i2d_ECDSA_SIG allocate the buffer, which is why it is released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  const int n = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);

  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok =
      EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(ctx, der, static_cast<std::size_t>(n), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace nb_kit_test
