/*
 * Manages an account's X25519 pair for sealing and Ed25519 pair for signing, and moves them and
 * vault keys in and out of envelopes. wrap stores the kid and the private halves under a symmetric
 * key, and unwrap recomputes the public halves from them. Vault keys are sealed to the account's
 * own public key through seal_to and opened again with EncKeypair::open.
 */
#include "nb_crypto/keys.hpp"

#include <sodium.h>

#include <algorithm>

#include "hpke.hpp"
#include "hpke_envelope.hpp"
#include "nb_base/hash.hpp"
#include "nb_base/random.hpp"
#include "nb_crypto/aad.hpp"
#include "nb_crypto/labels.hpp"

namespace nb_crypto {
namespace {

// The kid, the X25519 private key and the Ed25519 seed, in this order; wrap and unwrap must agree
// on it.
constexpr std::size_t kKeysetSize = 16 + 32 + 32;
constexpr std::size_t kVaultKeyPlainSize = 16 + 32;

}  // namespace

EncKeypair EncKeypair::generate() {
  nb_base::SecretArray<32> ikm;
  nb_base::random_bytes(ikm.span());
  const hpke::KeyPair pair = hpke::derive_key_pair(ikm.span());
  return from_private(pair.sk.span());
}

// The public key is computed from sk, so the two halves always belong together. generate ends here
// too.
EncKeypair EncKeypair::from_private(std::span<const std::uint8_t, 32> sk) {
  EncKeypair pair;
  pair.sk_ = nb_base::SecretArray<32>(sk);
  pair.pk_ = hpke::public_key(sk);
  return pair;
}

std::expected<nb_base::SecretBytes, CryptoError> EncKeypair::open(
    const nb_proto::Envelope& envelope, ByteView aad) const {
  if (auto ok = check_hpke_envelope(envelope); !ok) return std::unexpected(ok.error());
  // The label must equal the one in seal_to, since it is the HPKE info and enters the key.
  return hpke::open_base(envelope.enc, hpke_key_pair(sk_.span(), pk_),
                         nb_base::as_bytes(labels::kHpkeSeal), aad, envelope.ct);
}

std::expected<nb_proto::Envelope, CryptoError> seal_to(const nb_base::Uuid& kid,
                                                       ByteView recipient_public_key,
                                                       ByteView plaintext, ByteView aad) {
  // Checked here so that a key of the wrong length is Malformed; inside HPKE it would come back as
  // Encrypt.
  if (recipient_public_key.size() != hpke::kNpk) return std::unexpected(CryptoError::Malformed);
  auto sealed =
      hpke::seal_base(recipient_public_key, nb_base::as_bytes(labels::kHpkeSeal), aad, plaintext);
  if (!sealed) return std::unexpected(CryptoError::Encrypt);
  return hpke_envelope(kid, std::move(*sealed));
}

std::expected<void, CryptoError> verify_signature(ByteView public_key, ByteView message,
                                                  ByteView signature) {
  // The length goes first because the point check reads 32 bytes. A bad key is Malformed, while a
  // signature that does not match is Decrypt.
  if (public_key.size() != crypto_sign_PUBLICKEYBYTES ||
      crypto_core_ed25519_is_valid_point(public_key.data()) != 1)
    return std::unexpected(CryptoError::Malformed);
  if (signature.size() != crypto_sign_BYTES ||
      crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                  public_key.data()) != 0)
    return std::unexpected(CryptoError::Decrypt);
  return {};
}

AccountKeyset AccountKeyset::generate(const nb_base::Uuid& account_id) {
  AccountKeyset keyset;
  keyset.account_id_ = account_id;
  keyset.enc_ = EncKeypair::generate();
  keyset.kid_ = nb_base::Uuid::v4();
  nb_base::SecretArray<32> seed;
  nb_base::random_bytes(seed.span());
  // sign_sk_ becomes the 32 byte seed followed by the 32 byte public key, so wrap can store its
  // first half alone.
  crypto_sign_seed_keypair(keyset.sign_pk_.data(), keyset.sign_sk_.data(), seed.data());
  return keyset;
}

std::expected<nb_proto::Envelope, CryptoError> AccountKeyset::wrap(const SymKey& key) const {
  nb_base::SecretBytes plaintext;
  plaintext.reserve(kKeysetSize);
  plaintext.insert(plaintext.end(), kid_.bytes.begin(), kid_.bytes.end());
  plaintext.insert(plaintext.end(), enc_.sk_.begin(), enc_.sk_.end());
  plaintext.insert(plaintext.end(), sign_sk_.begin(), sign_sk_.begin() + 32);  // the seed
  return key.seal(plaintext, Aad::build(Aad::Keyset, account_id_));
}

std::expected<AccountKeyset, CryptoError> AccountKeyset::unwrap(const nb_base::Uuid& account_id,
                                                                const SymKey& key,
                                                                const nb_proto::Envelope& wrapped) {
  // The account id is in the additional data, so it must be the one the keyset was wrapped for.
  auto plaintext = key.open(wrapped, Aad::build(Aad::Keyset, account_id));
  if (!plaintext) return std::unexpected(plaintext.error());
  // The subspans below reach up to byte 79, so exactly 80 bytes are required.
  if (plaintext->size() != kKeysetSize) return std::unexpected(CryptoError::Malformed);
  const std::span<const std::uint8_t> bytes(*plaintext);

  AccountKeyset keyset;
  keyset.account_id_ = account_id;
  keyset.kid_ = nb_base::Uuid::from_bytes(bytes.subspan<0, 16>());
  keyset.enc_ = EncKeypair::from_private(bytes.subspan<16, 32>());
  // The same seed gives the same pair, so the public key needs no place in the envelope.
  crypto_sign_seed_keypair(keyset.sign_pk_.data(), keyset.sign_sk_.data(),
                           bytes.subspan<48, 32>().data());
  return keyset;
}

std::array<std::uint8_t, 64> AccountKeyset::sign(ByteView message) const {
  std::array<std::uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), sign_sk_.data());
  return signature;
}

std::expected<NewVaultKey, CryptoError> AccountKeyset::new_vault_key(
    const nb_base::Uuid& vault_id) const {
  SymKey key = SymKey::generate();
  auto sealed = seal_vault_key(vault_id, key);
  // The plain key is returned only together with its envelope; if sealing fails, it is dropped.
  if (!sealed) return std::unexpected(sealed.error());
  return NewVaultKey{std::move(key), std::move(*sealed)};
}

// Sealed to the account's own public key, so open_vault_key of the same keyset reads it back. The
// plaintext is the key id, then the key.
std::expected<nb_proto::Envelope, CryptoError> AccountKeyset::seal_vault_key(
    const nb_base::Uuid& vault_id, const SymKey& vault_key) const {
  nb_base::SecretBytes plaintext;
  plaintext.reserve(kVaultKeyPlainSize);
  plaintext.insert(plaintext.end(), vault_key.id().bytes.begin(), vault_key.id().bytes.end());
  plaintext.insert(plaintext.end(), vault_key.key_bytes().begin(), vault_key.key_bytes().end());
  return seal_to(kid_, enc_.public_bytes(), plaintext,
                 Aad::build(Aad::VaultKey, account_id_, vault_id));
}

std::expected<SymKey, CryptoError> AccountKeyset::open_vault_key(
    const nb_base::Uuid& vault_id, const nb_proto::Envelope& sealed) const {
  // Both ids must match those given when sealing, as they are part of the additional data.
  auto plaintext = enc_.open(sealed, Aad::build(Aad::VaultKey, account_id_, vault_id));
  if (!plaintext) return std::unexpected(plaintext.error());
  if (plaintext->size() != kVaultKeyPlainSize) return std::unexpected(CryptoError::Malformed);
  const std::span<const std::uint8_t> bytes(*plaintext);
  return SymKey(bytes.subspan<16, 32>(), nb_base::Uuid::from_bytes(bytes.subspan<0, 16>()));
}

}  // namespace nb_crypto
