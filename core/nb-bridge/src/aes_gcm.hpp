// AES-256-GCM (NIST SP 800-38D) with 12-byte nonces and 16-byte tags, on OpenSSL: the cipher of
// the browser bridge's sessions and of the pairing proof.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "nb_base/codec.hpp"
#include "nb_base/secret.hpp"

namespace nb_bridge::aes_gcm {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

using Key = std::span<const std::uint8_t, kKeySize>;
using Nonce = std::span<const std::uint8_t, kNonceSize>;

// The ciphertext followed by the tag. The cipher cannot fail for a frame's sizes; if it did,
// the process stops.
nb_base::Bytes seal(Key key, Nonce nonce, nb_base::ByteView aad, nb_base::ByteView plaintext);
// The plaintext, or nothing when the tag does not verify (or the input is shorter than a tag).
std::optional<nb_base::SecretBytes> open(Key key, Nonce nonce, nb_base::ByteView aad,
                                         nb_base::ByteView sealed);

}  // namespace nb_bridge::aes_gcm
