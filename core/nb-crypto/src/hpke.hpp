// HPKE (RFC 9180) for one suite: DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, ChaCha20Poly1305.
// Modes base and auth_psk, DeriveKeyPair, and single-shot seal and open. Private to nb_crypto.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "nb_base/secret.hpp"
#include "nb_crypto/error.hpp"

namespace nb_crypto::hpke {

using ByteView = std::span<const std::uint8_t>;

inline constexpr std::size_t kNsk = 32;   // private key
inline constexpr std::size_t kNpk = 32;   // public key
inline constexpr std::size_t kNenc = 32;  // encapsulated key
inline constexpr std::size_t kNk = 32;    // AEAD key
inline constexpr std::size_t kNn = 12;    // AEAD nonce
inline constexpr std::size_t kNt = 16;    // AEAD tag

enum class Mode : std::uint8_t { base = 0x00, psk = 0x01, auth = 0x02, auth_psk = 0x03 };

struct KeyPair {
  nb_base::SecretArray<kNsk> sk;
  std::array<std::uint8_t, kNpk> pk{};
};

// DeriveKeyPair(ikm), section 7.1.3.
KeyPair derive_key_pair(ByteView ikm);
// pk(sk): the public key of a serialised private key.
std::array<std::uint8_t, kNpk> public_key(std::span<const std::uint8_t, kNsk> sk);

// A sealing or opening context (section 5.2).
class Context {
 public:
  Context(nb_base::SecretArray<kNk> key, std::array<std::uint8_t, kNn> base_nonce)
      : key_(key), base_nonce_(base_nonce) {}
  std::expected<std::vector<std::uint8_t>, CryptoError> seal(ByteView aad, ByteView pt);
  std::expected<nb_base::SecretBytes, CryptoError> open(ByteView aad, ByteView ct);

 private:
  std::array<std::uint8_t, kNn> compute_nonce() const;
  bool increment_seq();

  nb_base::SecretArray<kNk> key_;
  std::array<std::uint8_t, kNn> base_nonce_;
  std::uint64_t seq_ = 0;
};

struct SenderSetup {
  std::array<std::uint8_t, kNenc> enc;
  Context ctx;
};

// The ephemeral key's input keying material: drawn from the random source unless a test gives it.
using EphemeralIkm = std::optional<ByteView>;

// Section 5.1.1 and 5.1.4. Errors: Encrypt on the sender side, Decrypt on the receiver side.
std::expected<SenderSetup, CryptoError> setup_base_s(ByteView pkR, ByteView info,
                                                     EphemeralIkm ikmE = std::nullopt);
std::expected<Context, CryptoError> setup_base_r(ByteView enc, const KeyPair& skR, ByteView info);
std::expected<SenderSetup, CryptoError> setup_auth_psk_s(ByteView pkR, ByteView info, ByteView psk,
                                                         ByteView psk_id, const KeyPair& skS,
                                                         EphemeralIkm ikmE = std::nullopt);
std::expected<Context, CryptoError> setup_auth_psk_r(ByteView enc, const KeyPair& skR,
                                                     ByteView info, ByteView psk, ByteView psk_id,
                                                     ByteView pkS);

// Single-shot APIs, section 6.1.
struct Sealed {
  std::array<std::uint8_t, kNenc> enc;
  std::vector<std::uint8_t> ct;
};
std::expected<Sealed, CryptoError> seal_base(ByteView pkR, ByteView info, ByteView aad, ByteView pt,
                                             EphemeralIkm ikmE = std::nullopt);
std::expected<nb_base::SecretBytes, CryptoError> open_base(ByteView enc, const KeyPair& skR,
                                                           ByteView info, ByteView aad,
                                                           ByteView ct);
std::expected<Sealed, CryptoError> seal_auth_psk(ByteView pkR, ByteView info, ByteView aad,
                                                 ByteView pt, ByteView psk, ByteView psk_id,
                                                 const KeyPair& skS,
                                                 EphemeralIkm ikmE = std::nullopt);
std::expected<nb_base::SecretBytes, CryptoError> open_auth_psk(ByteView enc, const KeyPair& skR,
                                                               ByteView info, ByteView aad,
                                                               ByteView ct, ByteView psk,
                                                               ByteView psk_id, ByteView pkS);

}  // namespace nb_crypto::hpke
