// Public-key sealing (HPKE base mode to an X25519 key), the account keyset, vault keys and
// Ed25519 signatures.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "nb_base/secret.hpp"
#include "nb_base/uuid.hpp"
#include "nb_crypto/aead.hpp"
#include "nb_crypto/error.hpp"
#include "nb_proto/envelope.hpp"

namespace nb_crypto {

// An X25519 key pair for HPKE; the private key is wiped when it is dropped.
class EncKeypair {
 public:
  // A pair derived (HPKE DeriveKeyPair) from 32 random bytes.
  static EncKeypair generate();
  // The pair of a 32-byte private key.
  static EncKeypair from_private(std::span<const std::uint8_t, 32> sk);

  const std::array<std::uint8_t, 32>& public_bytes() const noexcept { return pk_; }
  // Opens what seal_to sealed to this pair: Unsupported unless v 1 and "hpke-x25519-chacha",
  // Malformed for an enc that is not 32 bytes, Decrypt when authentication fails. kid is ignored.
  std::expected<nb_base::SecretBytes, CryptoError> open(const nb_proto::Envelope& envelope,
                                                        ByteView aad) const;

 private:
  friend class AccountKeyset;
  EncKeypair() = default;
  nb_base::SecretArray<32> sk_;
  std::array<std::uint8_t, 32> pk_{};
};

// HPKE base-mode seal to a 32-byte X25519 public key under a fresh ephemeral key. Malformed for
// a key of another length; Encrypt when sealing fails (an all-zero shared secret included).
std::expected<nb_proto::Envelope, CryptoError> seal_to(const nb_base::Uuid& kid,
                                                       ByteView recipient_public_key,
                                                       ByteView plaintext, ByteView aad);

// Ed25519 verification (RFC 8032): Malformed when the key is not a valid 32-byte point, Decrypt
// when the signature does not verify.
std::expected<void, CryptoError> verify_signature(ByteView public_key, ByteView message,
                                                  ByteView signature);

// A new vault key and its envelope sealed to the account keyset.
struct NewVaultKey {
  SymKey key;
  nb_proto::Envelope sealed;
};

// The account's key pairs: X25519 for sealing to the account, Ed25519 for signing. Immutable;
// the private halves are wiped when it is dropped.
class AccountKeyset {
 public:
  static AccountKeyset generate(const nb_base::Uuid& account_id);

  // Seals the 80-byte keyset (kid, X25519 private key, Ed25519 seed) under the key, bound to
  // the account id.
  std::expected<nb_proto::Envelope, CryptoError> wrap(const SymKey& key) const;
  // Unsupported or Decrypt from opening (Decrypt for a wrong password, Secret Key or account);
  // Malformed when the plaintext is not 80 bytes.
  static std::expected<AccountKeyset, CryptoError> unwrap(const nb_base::Uuid& account_id,
                                                          const SymKey& key,
                                                          const nb_proto::Envelope& wrapped);

  // The 64-byte Ed25519 signature (R then S).
  std::array<std::uint8_t, 64> sign(ByteView message) const;

  std::expected<NewVaultKey, CryptoError> new_vault_key(const nb_base::Uuid& vault_id) const;
  std::expected<nb_proto::Envelope, CryptoError> seal_vault_key(const nb_base::Uuid& vault_id,
                                                                const SymKey& vault_key) const;
  std::expected<SymKey, CryptoError> open_vault_key(const nb_base::Uuid& vault_id,
                                                    const nb_proto::Envelope& sealed) const;

  const nb_base::Uuid& account_id() const noexcept { return account_id_; }
  const nb_base::Uuid& kid() const noexcept { return kid_; }
  const EncKeypair& encryption() const noexcept { return enc_; }
  const std::array<std::uint8_t, 32>& signing_public() const noexcept { return sign_pk_; }

 private:
  AccountKeyset() = default;
  nb_base::Uuid account_id_;
  nb_base::Uuid kid_;
  EncKeypair enc_;
  nb_base::SecretArray<64> sign_sk_;  // libsodium's form: seed then public key
  std::array<std::uint8_t, 32> sign_pk_{};
};

}  // namespace nb_crypto
