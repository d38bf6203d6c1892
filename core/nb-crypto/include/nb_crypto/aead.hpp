// Symmetric sealing with XChaCha20-Poly1305 into an Envelope, and length padding.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "nb_base/secret.hpp"
#include "nb_base/uuid.hpp"
#include "nb_crypto/error.hpp"
#include "nb_proto/envelope.hpp"

namespace nb_crypto {

using ByteView = std::span<const std::uint8_t>;

// A 32-byte XChaCha20-Poly1305 key and its id (written as the kid of what it seals). Immutable;
// the key bytes are wiped when it is dropped.
class SymKey {
 public:
  static constexpr std::size_t kKeySize = 32;
  static constexpr std::size_t kNonceSize = 24;

  SymKey(std::span<const std::uint8_t, kKeySize> key, const nb_base::Uuid& id)
      : key_(key), id_(id) {}
  // 32 random bytes with a random version-4 id.
  static SymKey generate();

  const nb_base::Uuid& id() const noexcept { return id_; }
  std::span<const std::uint8_t, kKeySize> key_bytes() const noexcept { return key_.span(); }

  // Seals under a fresh random nonce; Encrypt only for a plaintext beyond the AEAD's limit.
  std::expected<nb_proto::Envelope, CryptoError> seal(ByteView plaintext, ByteView aad) const;
  // The same with the caller's nonce, which must never repeat under this key.
  std::expected<nb_proto::Envelope, CryptoError> seal_with_nonce(
      std::span<const std::uint8_t, kNonceSize> nonce, ByteView plaintext, ByteView aad) const;
  // Unsupported unless v 1, "xc20p" and a 24-byte nonce; Decrypt when authentication fails.
  // The kid is not compared: the caller chooses the key.
  std::expected<nb_base::SecretBytes, CryptoError> open(const nb_proto::Envelope& envelope,
                                                        ByteView aad) const;

 private:
  nb_base::SecretArray<kKeySize> key_;
  nb_base::Uuid id_;
};

// 4-byte little-endian length, the data, zeros up to the next multiple of 256 bytes. Data whose
// length does not fit the 32-bit header (4 GiB or more) is refused with Malformed.
std::expected<nb_base::SecretBytes, CryptoError> pad(ByteView data);
// The data of a padded buffer; Malformed when the header is short or declares too much.
std::expected<nb_base::SecretBytes, CryptoError> unpad(ByteView padded);

}  // namespace nb_crypto
