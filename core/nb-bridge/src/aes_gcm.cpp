/*
 * Encrypts or decrypts one whole buffer per call with its own OpenSSL context, so calls share no
 * state. Sealing aborts the process on failure, while opening returns nothing whatever the cause.
 */
#include "aes_gcm.hpp"

#include <openssl/evp.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace nb_bridge::aes_gcm {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

[[noreturn]] void fail() {
  std::fputs("AES-GCM encryption cannot fail for small inputs\n", stderr);
  std::abort();
}

// OpenSSL takes lengths as int, so the casts in the calls below need this bound.
bool fits(nb_base::ByteView data) {
  return data.size() <= static_cast<std::size_t>(INT_MAX);
}

}  // namespace

nb_base::Bytes seal(Key key, Nonce nonce, nb_base::ByteView aad, nb_base::ByteView plaintext) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  nb_base::Bytes out(plaintext.size() + kTagSize);
  // The AAD goes in first, marked by the null output pointer, and the tag can be read only after
  // the final step. GCM adds no padding: 5 bytes of plaintext fill out[0..4] and the tag
  // out[5..20]. A nonce must not be used twice with one key.
  if (!ctx || !fits(aad) || !fits(plaintext) ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(),
                                         static_cast<int>(aad.size())) != 1) ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          out.data() + plaintext.size()) != 1) {
    fail();
  }
  return out;
}

std::optional<nb_base::SecretBytes> open(Key key, Nonce nonce, nb_base::ByteView aad,
                                         nb_base::ByteView sealed) {
  // The length test comes first because the subtraction below would wrap for shorter input.
  if (sealed.size() < kTagSize || !fits(aad) || !fits(sealed)) return std::nullopt;
  const std::size_t n = sealed.size() - kTagSize;
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  nb_base::SecretBytes out(n);
  int len = 0;
  int written = 0;  // of the plaintext
  // OpenSSL reads the expected tag from a mutable pointer; it does not write it.
  auto* tag = const_cast<std::uint8_t*>(sealed.data() + n);
  // Plaintext is written before the tag is checked, so it is returned only once the final step
  // succeeds. Sealed input of exactly 16 bytes skips the decrypting call and, with a valid tag,
  // gives an empty plaintext rather than nothing.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(),
                                         static_cast<int>(aad.size())) != 1) ||
      (n != 0 && EVP_DecryptUpdate(ctx.get(), out.data(), &written, sealed.data(),
                                   static_cast<int>(n)) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) {
    return std::nullopt;
  }
  return out;
}

}  // namespace nb_bridge::aes_gcm
