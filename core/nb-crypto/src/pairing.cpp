/*
 * Seals one message from one pairing key pair to another with HPKE in auth_psk mode, so opening
 * takes the recipient's private key, the sender's public key and the same PSK and PSK id. Both
 * directions pass the join label as info and build the associated data with one shared helper,
 * which keeps the two sides in agreement. A separate function hashes three byte strings into a
 * six-digit code.
 */
#include "nb_crypto/pairing.hpp"

#include <algorithm>
#include <cstdio>

#include "hpke.hpp"
#include "hpke_envelope.hpp"
#include "nb_base/hash.hpp"
#include "nb_base/random.hpp"
#include "nb_crypto/labels.hpp"

namespace nb_crypto {
namespace {

constexpr std::size_t kPskSize = 32;

// The join label, 0x00, then the PSK id.
std::vector<std::uint8_t> join_aad(ByteView psk_id) {
  std::vector<std::uint8_t> aad(labels::kJoin.begin(), labels::kJoin.end());
  aad.push_back(0x00);
  aad.insert(aad.end(), psk_id.begin(), psk_id.end());
  return aad;
}

}  // namespace

// The 32 random bytes are input to the HPKE key derivation, not the private key itself; the pair
// keeps only what is derived from them.
PairingKeypair PairingKeypair::generate() {
  nb_base::SecretArray<32> ikm;
  nb_base::random_bytes(ikm.span());
  hpke::KeyPair derived = hpke::derive_key_pair(ikm.span());
  PairingKeypair pair;
  pair.sk_ = derived.sk;
  pair.pk_ = derived.pk;
  return pair;
}

namespace pairing {

std::expected<nb_proto::Envelope, CryptoError> seal(const PairingKeypair& sender,
                                                    ByteView recipient_public_key, ByteView psk,
                                                    ByteView psk_id, ByteView plaintext) {
  // Wrong lengths end here as Malformed, which leaves Encrypt for failures inside HPKE.
  if (psk.size() != kPskSize || recipient_public_key.size() != hpke::kNpk)
    return std::unexpected(CryptoError::Malformed);
  auto sealed =
      hpke::seal_auth_psk(recipient_public_key, nb_base::as_bytes(labels::kJoin), join_aad(psk_id),
                          plaintext, psk, psk_id, hpke_key_pair(sender.sk_.span(), sender.pk_));
  if (!sealed) return std::unexpected(CryptoError::Encrypt);
  return hpke_envelope(nb_base::Uuid::nil(), std::move(*sealed));
}

std::expected<nb_base::SecretBytes, CryptoError> open(const PairingKeypair& recipient,
                                                      ByteView sender_public_key, ByteView psk,
                                                      ByteView psk_id,
                                                      const nb_proto::Envelope& sealed) {
  // The envelope's form is checked before its enc and ct are used, and the error of that check is
  // passed on unchanged.
  if (auto ok = check_hpke_envelope(sealed); !ok) return std::unexpected(ok.error());
  if (sender_public_key.size() != hpke::kNpk) return std::unexpected(CryptoError::Malformed);
  auto plaintext =
      hpke::open_auth_psk(sealed.enc, hpke_key_pair(recipient.sk_.span(), recipient.pk_),
                          nb_base::as_bytes(labels::kJoin), join_aad(psk_id), sealed.ct, psk,
                          psk_id, sender_public_key);
  if (!plaintext) return std::unexpected(CryptoError::Decrypt);
  return plaintext;
}

}  // namespace pairing

std::string sas(ByteView a, ByteView b, ByteView c) {
  std::vector<std::uint8_t> input(labels::kJoinSas.begin(), labels::kJoinSas.end());
  input.push_back(0x00);
  // The parts are joined in argument order with nothing between them, so both sides must pass them
  // in the same order to get the same code.
  for (ByteView part : {a, b, c})
    input.insert(input.end(), part.begin(), part.end());
  const auto digest = nb_base::sha256(input);
  // The first four digest bytes are read big-endian: 00 12 D6 87 is 1234567, which modulo
  // 1'000'000 leaves 234567, shown as "234 567".
  const std::uint32_t value = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                              (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
  const std::uint32_t code = value % 1'000'000;
  // Seven characters and the terminating zero fill the buffer exactly. The zero padding keeps the
  // width fixed: code 42 becomes "000 042".
  char text[8];
  std::snprintf(text, sizeof text, "%03u %03u", code / 1000, code % 1000);
  return std::string(text, 7);
}

}  // namespace nb_crypto
