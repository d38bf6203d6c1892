// Digests, HMAC (RFC 2104) and HKDF (RFC 5869) through OpenSSL's EVP interfaces.
#include "nb_base/hash.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdio>
#include <cstdlib>

namespace nb_base {
namespace {

// OpenSSL fails here only when it cannot allocate or is broken; no caller could recover.
[[noreturn]] void openssl_failure(const char* what) {
  std::fprintf(stderr, "nimbrale: OpenSSL %s failed: %s\n", what,
               ERR_error_string(ERR_get_error(), nullptr));
  std::abort();
}

const char* digest_name(HashAlg alg) {
  switch (alg) {
    case HashAlg::sha1:
      return "SHA1";
    case HashAlg::sha256:
      return "SHA256";
    case HashAlg::sha512:
      return "SHA512";
  }
  std::abort();
}

// Fetched once for the life of the program: every implicit fetch takes OpenSSL's store lock.
const EVP_MD* digest(HashAlg alg) {
  const auto fetch = [](HashAlg a) {
    EVP_MD* md = EVP_MD_fetch(nullptr, digest_name(a), nullptr);
    if (md == nullptr) openssl_failure("digest fetch");
    return md;
  };
  static EVP_MD* const sha1 = fetch(HashAlg::sha1);
  static EVP_MD* const sha256 = fetch(HashAlg::sha256);
  static EVP_MD* const sha512 = fetch(HashAlg::sha512);
  switch (alg) {
    case HashAlg::sha1:
      return sha1;
    case HashAlg::sha256:
      return sha256;
    case HashAlg::sha512:
      return sha512;
  }
  std::abort();
}

template <std::size_t N>
std::array<std::uint8_t, N> digest_of(HashAlg alg, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, N> out{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, digest(alg), nullptr) != 1 ||
      size != N) {
    openssl_failure("digest");
  }
  return out;
}

// OpenSSL treats a null buffer as "not given"; an empty key or salt must still be given.
const void* nonnull(std::span<const std::uint8_t> s) {
  static const std::uint8_t empty = 0;
  return s.empty() ? &empty : s.data();
}

OSSL_PARAM octets(const char* key, std::span<const std::uint8_t> s) {
  return OSSL_PARAM_construct_octet_string(key, const_cast<void*>(nonnull(s)), s.size());
}

SecretBytes run_hkdf(int mode, HashAlg alg, std::span<const std::uint8_t> salt,
                     std::span<const std::uint8_t> key, std::span<const std::uint8_t> info,
                     std::size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
  if (kdf == nullptr) openssl_failure("HKDF fetch");
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (ctx == nullptr) openssl_failure("HKDF context");
  OSSL_PARAM params[6];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST,
                                                 const_cast<char*>(digest_name(alg)), 0);
  params[n++] = octets(OSSL_KDF_PARAM_KEY, key);
  if (mode != EVP_KDF_HKDF_MODE_EXPAND_ONLY) params[n++] = octets(OSSL_KDF_PARAM_SALT, salt);
  if (mode != EVP_KDF_HKDF_MODE_EXTRACT_ONLY) params[n++] = octets(OSSL_KDF_PARAM_INFO, info);
  params[n] = OSSL_PARAM_construct_end();
  SecretBytes out(length);
  if (EVP_KDF_derive(ctx, out.data(), out.size(), params) != 1) openssl_failure("HKDF");
  EVP_KDF_CTX_free(ctx);
  return out;
}

void check_expand_length(HashAlg alg, std::size_t length) {
  if (length > 255 * digest_size(alg)) {
    std::fputs("nimbrale: HKDF output longer than 255 blocks requested\n", stderr);
    std::abort();
  }
}

}  // namespace

std::size_t digest_size(HashAlg alg) {
  switch (alg) {
    case HashAlg::sha1:
      return 20;
    case HashAlg::sha256:
      return 32;
    case HashAlg::sha512:
      return 64;
  }
  std::abort();
}

std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> data) {
  return digest_of<20>(HashAlg::sha1, data);
}
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  return digest_of<32>(HashAlg::sha256, data);
}
std::array<std::uint8_t, 64> sha512(std::span<const std::uint8_t> data) {
  return digest_of<64>(HashAlg::sha512, data);
}

SecretBytes hmac(HashAlg alg, std::span<const std::uint8_t> key,
                 std::span<const std::uint8_t> msg) {
  SecretBytes out(digest_size(alg));
  std::size_t size = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, digest_name(alg), nullptr, nonnull(key), key.size(),
                static_cast<const unsigned char*>(nonnull(msg)), msg.size(), out.data(), out.size(),
                &size) == nullptr ||
      size != out.size()) {
    openssl_failure("HMAC");
  }
  return out;
}

// RFC 5869 section 2.2.
SecretBytes hkdf_extract(HashAlg alg, std::span<const std::uint8_t> salt,
                         std::span<const std::uint8_t> ikm) {
  return run_hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, alg, salt, ikm, {}, digest_size(alg));
}

// RFC 5869 section 2.3.
SecretBytes hkdf_expand(HashAlg alg, std::span<const std::uint8_t> prk,
                        std::span<const std::uint8_t> info, std::size_t length) {
  check_expand_length(alg, length);
  if (length == 0) return {};
  return run_hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, alg, {}, prk, info, length);
}

SecretBytes hkdf(HashAlg alg, std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                 std::span<const std::uint8_t> info, std::size_t length) {
  check_expand_length(alg, length);
  if (length == 0) return {};
  return run_hkdf(EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND, alg, salt, ikm, info, length);
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace nb_base
