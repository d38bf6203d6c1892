// Join pairing: ephemeral X25519 key pairs, the setup bundle sealed with HPKE auth-PSK mode, and
// the six-digit confirmation code both devices show.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "nb_base/secret.hpp"
#include "nb_crypto/aead.hpp"
#include "nb_crypto/error.hpp"
#include "nb_proto/envelope.hpp"

namespace nb_crypto {

class PairingKeypair;

namespace pairing {

// Seals to the recipient, authenticated by the sender's pair and a 32-byte PSK; the PSK id is
// bound through the associated data. Malformed for a PSK or a recipient key that is not 32 bytes,
// Encrypt when sealing fails.
std::expected<nb_proto::Envelope, CryptoError> seal(const PairingKeypair& sender,
                                                    ByteView recipient_public_key, ByteView psk,
                                                    ByteView psk_id, ByteView plaintext);
// Unsupported unless v 1 and "hpke-x25519-chacha"; Malformed for an enc or sender key that is
// not 32 bytes; Decrypt for any other failure (wrong PSK, PSK id, sender or data).
std::expected<nb_base::SecretBytes, CryptoError> open(const PairingKeypair& recipient,
                                                      ByteView sender_public_key, ByteView psk,
                                                      ByteView psk_id,
                                                      const nb_proto::Envelope& sealed);

}  // namespace pairing

// One join attempt's X25519 key pair; the private key is wiped when it is dropped.
class PairingKeypair {
 public:
  static PairingKeypair generate();
  const std::array<std::uint8_t, 32>& public_bytes() const noexcept { return pk_; }

 private:
  friend std::expected<nb_proto::Envelope, CryptoError> pairing::seal(const PairingKeypair&,
                                                                      ByteView, ByteView, ByteView,
                                                                      ByteView);
  friend std::expected<nb_base::SecretBytes, CryptoError> pairing::open(const PairingKeypair&,
                                                                        ByteView, ByteView,
                                                                        ByteView,
                                                                        const nb_proto::Envelope&);
  PairingKeypair() = default;
  nb_base::SecretArray<32> sk_;
  std::array<std::uint8_t, 32> pk_{};
};

// The confirmation code over three byte strings, as "ddd ddd".
std::string sas(ByteView a, ByteView b, ByteView c);

}  // namespace nb_crypto
