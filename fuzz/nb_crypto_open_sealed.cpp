// Opening what the server sends: a selector byte picks the opener, then fields
// (support.hpp), then the Envelope text as the rest.
//   0  EncKeypair::open               fields: associated data
//   1  pairing::open (and seal)       fields: sender public key, PSK, PSK id
//   2  AccountKeyset::unwrap          no fields
//   3  AccountKeyset::open_vault_key  fields: vault id (16 bytes, else a fixed one)
// The keys are fixed, so seeds can open; whatever opens must seal again to a blob that opens to
// the same, and fail under other associated data. Errors are only the documented ones.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fixed_keys.hpp"
#include "nb_crypto/keys.hpp"
#include "nb_crypto/pairing.hpp"
#include "support.hpp"

namespace {

using nb_base::Uuid;
using nb_crypto::AccountKeyset;
using nb_crypto::ByteView;
using nb_crypto::CryptoError;

using nb_fuzz::require;

template <class T>
void require_error(const std::expected<T, CryptoError>& result, CryptoError error) {
  require(!result && result.error() == error);
}

template <class T>
void require_clean_error(const std::expected<T, CryptoError>& result) {
  if (result) return;
  const CryptoError e = result.error();
  require(e == CryptoError::Unsupported || e == CryptoError::Malformed ||
          e == CryptoError::Decrypt);
}

using nb_fuzz::account_id;
using nb_fuzz::account_keyset;
using nb_fuzz::keyset_key;
using nb_fuzz::uuid_of;

const Uuid kVault = uuid_of(0xB2);
const nb_crypto::EncKeypair kEncPair = nb_crypto::EncKeypair::from_private(nb_fuzz::filled(0x11));

std::vector<std::uint8_t> with_extra_byte(ByteView bytes) {
  std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
  out.push_back(0);
  return out;
}

void enc_keypair(nb_fuzz::Fields& in) {
  const auto aad = in.next();
  const auto envelope = nb_proto::from_json(nb_fuzz::text(in.rest()));
  if (!envelope) return;
  const auto opened = kEncPair.open(*envelope, aad);
  require_clean_error(opened);
  if (!opened) return;
  const auto again = nb_crypto::seal_to(envelope->kid, kEncPair.public_bytes(), *opened, aad);
  require(again.has_value());
  const auto reopened = kEncPair.open(*again, aad);
  require(reopened && *reopened == *opened);
  require_error(kEncPair.open(*envelope, with_extra_byte(aad)), CryptoError::Decrypt);
}

void pairing(nb_fuzz::Fields& in) {
  using nb_crypto::PairingKeypair;
  static const PairingKeypair recipient = PairingKeypair::generate();
  static const PairingKeypair sender = PairingKeypair::generate();
  const auto sender_public = in.next();
  const auto psk = in.next();
  const auto psk_id = in.next();
  const auto envelope = nb_proto::from_json(nb_fuzz::text(in.rest()));
  if (!envelope) return;

  // The recipient's key is this process's own: nothing from outside can open.
  const auto opened = nb_crypto::pairing::open(recipient, sender_public, psk, psk_id, *envelope);
  require(!opened);
  require_clean_error(opened);

  // Sealing to a public key from outside gives a blob or a clean error.
  const auto to_outside =
      nb_crypto::pairing::seal(sender, sender_public, psk, psk_id, envelope->ct);
  require(to_outside || to_outside.error() == CryptoError::Malformed ||
          to_outside.error() == CryptoError::Encrypt);

  const auto sealed =
      nb_crypto::pairing::seal(sender, recipient.public_bytes(), psk, psk_id, envelope->ct);
  if (psk.size() != 32) {
    require_error(sealed, CryptoError::Malformed);
    return;
  }
  // HPKE needs a PSK id with the PSK.
  require(sealed.has_value() == !psk_id.empty());
  if (!sealed) return;
  const auto round =
      nb_crypto::pairing::open(recipient, sender.public_bytes(), psk, psk_id, *sealed);
  require(round && std::ranges::equal(*round, envelope->ct));
  const bool other_sender = !std::ranges::equal(sender_public, sender.public_bytes());
  if (other_sender) {
    require(!nb_crypto::pairing::open(recipient, sender_public, psk, psk_id, *sealed));
  }
  require(!nb_crypto::pairing::open(recipient, sender.public_bytes(), psk, with_extra_byte(psk_id),
                                    *sealed));
}

void unwrap(nb_fuzz::Fields& in) {
  const auto envelope = nb_proto::from_json(nb_fuzz::text(in.rest()));
  if (!envelope) return;
  const auto keys = AccountKeyset::unwrap(account_id(), keyset_key(), *envelope);
  require_clean_error(keys);
  if (!keys) return;
  const auto wrapped = keys->wrap(keyset_key());
  require(wrapped.has_value());
  const auto again = AccountKeyset::unwrap(account_id(), keyset_key(), *wrapped);
  require(again && again->kid() == keys->kid() &&
          again->encryption().public_bytes() == keys->encryption().public_bytes() &&
          again->signing_public() == keys->signing_public());
  const auto signature = keys->sign(envelope->ct);
  require(
      nb_crypto::verify_signature(again->signing_public(), envelope->ct, signature).has_value());
  require_error(AccountKeyset::unwrap(uuid_of(0xA2), keyset_key(), *envelope),
                CryptoError::Decrypt);
}

void vault_key(nb_fuzz::Fields& in) {
  const auto id_field = in.next();
  Uuid vault_id = kVault;
  if (id_field.size() == 16) std::copy(id_field.begin(), id_field.end(), vault_id.bytes.begin());
  const auto envelope = nb_proto::from_json(nb_fuzz::text(in.rest()));
  if (!envelope) return;
  const auto key = account_keyset().open_vault_key(vault_id, *envelope);
  require_clean_error(key);
  if (!key) return;
  const auto sealed = account_keyset().seal_vault_key(vault_id, *key);
  require(sealed.has_value());
  const auto again = account_keyset().open_vault_key(vault_id, *sealed);
  require(again && again->id() == key->id() &&
          std::ranges::equal(again->key_bytes(), key->key_bytes()));
  Uuid other = vault_id;
  other.bytes[0] ^= 1;
  require_error(account_keyset().open_vault_key(other, *envelope), CryptoError::Decrypt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nb_fuzz::Fields in(data, size);
  switch (in.byte() % 4) {
    case 0:
      enc_keypair(in);
      break;
    case 1:
      pairing(in);
      break;
    case 2:
      unwrap(in);
      break;
    default:
      vault_key(in);
      break;
  }
  return 0;
}
