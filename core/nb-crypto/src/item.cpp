/*
 * Encrypts an item in two layers: the payload under a fresh key of its own, and that key under the
 * vault key. seal_item returns both envelopes, and open_item undoes them with the key envelope
 * first. The three ids go into the additional data of both layers, so they must be given again in
 * the same order when opening.
 */
#include "nb_crypto/item.hpp"

#include "nb_crypto/aad.hpp"

namespace nb_crypto {
namespace {

// The wrapped plaintext is the 16 byte key id followed by the 32 byte key.
constexpr std::size_t kItemKeyPlainSize = 16 + 32;

}  // namespace

std::expected<SealedItem, CryptoError> seal_item(const nb_base::Uuid& first,
                                                 const nb_base::Uuid& second,
                                                 const nb_base::Uuid& third,
                                                 const SymKey& vault_key, ByteView plaintext) {
  // A new key for each call, so sealing an item again also replaces its wrapped key.
  const SymKey item_key = SymKey::generate();
  nb_base::SecretBytes key_plaintext;
  key_plaintext.reserve(kItemKeyPlainSize);
  key_plaintext.insert(key_plaintext.end(), item_key.id().bytes.begin(), item_key.id().bytes.end());
  key_plaintext.insert(key_plaintext.end(), item_key.key_bytes().begin(),
                       item_key.key_bytes().end());
  auto wrapped = vault_key.seal(key_plaintext, Aad::build(Aad::ItemKey, first, second, third));
  if (!wrapped) return std::unexpected(CryptoError::Encrypt);

  auto padded = pad(plaintext);
  if (!padded) return std::unexpected(CryptoError::Encrypt);
  auto payload = item_key.seal(*padded, Aad::build(Aad::ItemPayload, first, second, third));
  if (!payload) return std::unexpected(CryptoError::Encrypt);
  return SealedItem{std::move(*wrapped), std::move(*payload)};
}

std::expected<nb_base::SecretBytes, CryptoError> open_item(const nb_base::Uuid& first,
                                                           const nb_base::Uuid& second,
                                                           const nb_base::Uuid& third,
                                                           const SymKey& vault_key,
                                                           const SealedItem& sealed) {
  return open_item(first, second, third, vault_key, sealed.wrapped_item_key, sealed.payload);
}

std::expected<nb_base::SecretBytes, CryptoError> open_item(
    const nb_base::Uuid& first, const nb_base::Uuid& second, const nb_base::Uuid& third,
    const SymKey& vault_key, const nb_proto::Envelope& wrapped_item_key,
    const nb_proto::Envelope& payload) {
  auto key_plaintext =
      vault_key.open(wrapped_item_key, Aad::build(Aad::ItemKey, first, second, third));
  if (!key_plaintext) return std::unexpected(key_plaintext.error());
  // The fixed-offset subspans below need all 48 bytes: 0 to 15 the id, 16 to 47 the key.
  if (key_plaintext->size() != kItemKeyPlainSize) return std::unexpected(CryptoError::Malformed);
  const std::span<const std::uint8_t> bytes(*key_plaintext);
  const SymKey item_key(bytes.subspan<16, 32>(), nb_base::Uuid::from_bytes(bytes.subspan<0, 16>()));

  auto padded = item_key.open(payload, Aad::build(Aad::ItemPayload, first, second, third));
  if (!padded) return std::unexpected(padded.error());
  // Unpadding comes last, as seal_item pads before it encrypts.
  return unpad(*padded);
}

}  // namespace nb_crypto
