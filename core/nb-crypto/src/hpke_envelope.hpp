// Envelopes of HPKE sealing, shared by seal_to, the keyset and the join pairing.
#pragma once

#include <expected>

#include "hpke.hpp"
#include "nb_crypto/error.hpp"
#include "nb_proto/envelope.hpp"

namespace nb_crypto {

// An HPKE key pair holding a copy of the private key.
inline hpke::KeyPair hpke_key_pair(std::span<const std::uint8_t, hpke::kNsk> sk,
                                   const std::array<std::uint8_t, hpke::kNpk>& pk) {
  hpke::KeyPair pair;
  pair.sk = nb_base::SecretArray<hpke::kNsk>(sk);
  pair.pk = pk;
  return pair;
}

// v 1, "hpke-x25519-chacha", the kid, no nonce, the ciphertext and the encapsulated key.
inline nb_proto::Envelope hpke_envelope(const nb_base::Uuid& kid, hpke::Sealed sealed) {
  nb_proto::Envelope envelope;
  envelope.v = 1;
  envelope.alg = nb_proto::Alg::HpkeX25519Chacha;
  envelope.kid = kid;
  envelope.ct = std::move(sealed.ct);
  envelope.enc.assign(sealed.enc.begin(), sealed.enc.end());
  return envelope;
}

// Unsupported unless v 1 and "hpke-x25519-chacha"; Malformed unless enc is 32 bytes.
inline std::expected<void, CryptoError> check_hpke_envelope(const nb_proto::Envelope& envelope) {
  if (envelope.v != 1 || envelope.alg != nb_proto::Alg::HpkeX25519Chacha)
    return std::unexpected(CryptoError::Unsupported);
  if (envelope.enc.size() != hpke::kNenc) return std::unexpected(CryptoError::Malformed);
  return {};
}

}  // namespace nb_crypto
