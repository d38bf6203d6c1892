// Item sealing: a fresh item key wrapped by the vault key, the padded payload under the item key.
#pragma once

#include <expected>

#include "nb_base/secret.hpp"
#include "nb_base/uuid.hpp"
#include "nb_crypto/aead.hpp"
#include "nb_crypto/error.hpp"
#include "nb_proto/envelope.hpp"

namespace nb_crypto {

struct SealedItem {
  nb_proto::Envelope wrapped_item_key;
  nb_proto::Envelope payload;
};

// Both envelopes are bound to the three ids, in this order. Encrypt when sealing fails.
std::expected<SealedItem, CryptoError> seal_item(const nb_base::Uuid& first,
                                                 const nb_base::Uuid& second,
                                                 const nb_base::Uuid& third,
                                                 const SymKey& vault_key, ByteView plaintext);

// The item plaintext; Unsupported, Decrypt, or Malformed for a bad item key or padding.
std::expected<nb_base::SecretBytes, CryptoError> open_item(const nb_base::Uuid& first,
                                                           const nb_base::Uuid& second,
                                                           const nb_base::Uuid& third,
                                                           const SymKey& vault_key,
                                                           const SealedItem& sealed);
// The same on envelopes held elsewhere, without copying them.
std::expected<nb_base::SecretBytes, CryptoError> open_item(
    const nb_base::Uuid& first, const nb_base::Uuid& second, const nb_base::Uuid& third,
    const SymKey& vault_key, const nb_proto::Envelope& wrapped_item_key,
    const nb_proto::Envelope& payload);

}  // namespace nb_crypto
