// The encrypted channel of one connection, opened from a stored pairing key and two fresh
// nonces: AES-256-GCM whose nonce is the sender's direction byte, three zeros and the message
// counter (big-endian). Each direction counts its messages from 0, and a message is taken only
// with the next counter: a repeated, reordered or missing message ends the session.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "nb_base/codec.hpp"
#include "nb_base/secret.hpp"

namespace nb_bridge {

inline constexpr std::uint8_t kFromExtension = 0x01;
inline constexpr std::uint8_t kFromApp = 0x02;

std::array<std::uint8_t, 12> message_nonce(std::uint8_t direction, std::uint64_t counter);

// HKDF-SHA256(salt = extension nonce || app nonce, ikm = pairing key, info = session label).
nb_base::SecretArray<32> session_key(std::span<const std::uint8_t, 32> pairing_key,
                                     std::span<const std::uint8_t, 16> extension_nonce,
                                     std::span<const std::uint8_t, 16> app_nonce);

class Session {
 public:
  // Both counters at 0, under session_key().
  static Session app(std::span<const std::uint8_t, 32> pairing_key,
                     std::span<const std::uint8_t, 16> extension_nonce,
                     std::span<const std::uint8_t, 16> app_nonce);

  // The extension's next message; nothing for another counter or a message that does not
  // authenticate (the receive counter then stays).
  std::optional<nb_base::SecretBytes> open(std::uint64_t counter, nb_base::ByteView sealed);

  struct Sealed {
    std::uint64_t counter;
    nb_base::Bytes bytes;  // ciphertext and tag
  };
  Sealed seal(nb_base::ByteView plaintext);

 private:
  nb_base::SecretArray<32> key_;
  std::uint64_t send_ = 0;
  std::uint64_t receive_ = 0;
};

}  // namespace nb_bridge
