/*
 * Seals bytes with libsodium's XChaCha20-Poly1305 into a version 1 envelope and opens them again;
 * separately, it pads data to 256-byte steps so that a ciphertext's length reveals only a size
 * range. Sealing does not pad by itself: a caller hiding the length runs pad before seal and unpad
 * after open. The envelope does not carry the aad, so open must be given the same bytes again.
 */
#include "nb_crypto/aead.hpp"

#include <sodium.h>

#include <algorithm>
#include <limits>

#include "nb_base/random.hpp"

namespace nb_crypto {
namespace {

constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// The AEAD's limit on one message (RFC 8439), below libsodium's own.
constexpr std::uint64_t kMaxPlaintext = (std::uint64_t{1} << 38) - 65;
constexpr std::size_t kBlock = 256;

}  // namespace

SymKey SymKey::generate() {
  nb_base::SecretArray<kKeySize> key;
  nb_base::random_bytes(key.span());
  return SymKey(key.span(), nb_base::Uuid::v4());
}

std::expected<nb_proto::Envelope, CryptoError> SymKey::seal(ByteView plaintext,
                                                            ByteView aad) const {
  // At 24 bytes, random nonces are long enough that a repeat is negligible, so no counter has to
  // be kept per key.
  std::array<std::uint8_t, kNonceSize> nonce{};
  nb_base::random_bytes(nonce);
  return seal_with_nonce(nonce, plaintext, aad);
}

std::expected<nb_proto::Envelope, CryptoError> SymKey::seal_with_nonce(
    std::span<const std::uint8_t, kNonceSize> nonce, ByteView plaintext, ByteView aad) const {
  if (plaintext.size() > kMaxPlaintext) return std::unexpected(CryptoError::Encrypt);
  nb_proto::Envelope envelope;
  envelope.v = 1;
  envelope.alg = nb_proto::Alg::Xc20p;
  envelope.kid = id_;
  envelope.n.assign(nonce.begin(), nonce.end());
  // Sized before the call because libsodium writes straight into it: the ciphertext, then the
  // 16-byte tag.
  envelope.ct.resize(plaintext.size() + kTag);
  unsigned long long ct_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(envelope.ct.data(), &ct_len, plaintext.data(),
                                                 plaintext.size(), aad.data(), aad.size(), nullptr,
                                                 nonce.data(), key_.data()) != 0)
    return std::unexpected(CryptoError::Encrypt);
  return envelope;
}

std::expected<nb_base::SecretBytes, CryptoError> SymKey::open(const nb_proto::Envelope& envelope,
                                                              ByteView aad) const {
  if (envelope.v != 1 || envelope.alg != nb_proto::Alg::Xc20p || envelope.n.size() != kNonceSize)
    return std::unexpected(CryptoError::Unsupported);
  // The tag test must come first, as the subtraction would wrap around for a shorter ct.
  if (envelope.ct.size() < kTag || envelope.ct.size() - kTag > kMaxPlaintext)
    return std::unexpected(CryptoError::Decrypt);
  nb_base::SecretBytes plaintext(envelope.ct.size() - kTag);
  unsigned long long pt_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), &pt_len, nullptr,
                                                 envelope.ct.data(), envelope.ct.size(), aad.data(),
                                                 aad.size(), envelope.n.data(), key_.data()) != 0)
    return std::unexpected(CryptoError::Decrypt);
  return plaintext;
}

std::expected<nb_base::SecretBytes, CryptoError> pad(ByteView data) {
  if (data.size() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(CryptoError::Malformed);
  const std::size_t used = 4 + data.size();
  // Rounds up with the header included: empty data gives 256 bytes, 252 bytes still fit in 256,
  // and 253 need 512.
  const std::size_t total = (used + kBlock - 1) / kBlock * kBlock;
  nb_base::SecretBytes out(total, 0);
  const auto length = static_cast<std::uint32_t>(data.size());
  // Shifting fixes the byte order whatever the CPU: a length of 300 is stored as 2C 01 00 00.
  for (std::size_t i = 0; i < 4; ++i)
    out[i] = static_cast<std::uint8_t>(length >> (8 * i));
  std::copy(data.begin(), data.end(), out.begin() + 4);
  return out;
}

std::expected<nb_base::SecretBytes, CryptoError> unpad(ByteView padded) {
  if (padded.size() < 4) return std::unexpected(CryptoError::Malformed);
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < 4; ++i)
    length |= std::uint64_t{padded[i]} << (8 * i);
  // The size check above keeps this subtraction from wrapping. A 256-byte buffer can declare at
  // most 252 bytes; what follows the declared length is dropped without being examined.
  if (length > padded.size() - 4) return std::unexpected(CryptoError::Malformed);
  return nb_base::SecretBytes(padded.begin() + 4, padded.begin() + 4 + static_cast<long>(length));
}

}  // namespace nb_crypto
