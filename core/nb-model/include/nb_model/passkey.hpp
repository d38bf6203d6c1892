// The software WebAuthn authenticator: ES256 (ECDSA P-256 with SHA-256) passkeys, their
// registration data with a "none" attestation, and deterministic assertion signatures.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "nb_base/codec.hpp"
#include "nb_base/secret.hpp"
#include "nb_base/uuid.hpp"
#include "nb_model/item.hpp"

namespace nb_model {

enum class PasskeyError {
  InvalidRpId,
  InvalidUserHandle,
  InvalidClientDataHash,
  RpMismatch,
  CorruptKey
};

// The display text of the error.
std::string_view message(PasskeyError error) noexcept;

// The AAGUID of this authenticator model, the same for every passkey.
inline constexpr std::array<std::uint8_t, 16> kAaguid{
    0x04, 0x21, 0xa6, 0xfb, 0x28, 0x5f, 0x4e, 0x18, 0xbe, 0xf9, 0x75, 0x41, 0xee, 0x21, 0x9d, 0xdb};
inline nb_base::Uuid aaguid() {
  return nb_base::Uuid::from_bytes(kAaguid);
}

// A P-256 point in SEC1 uncompressed form: 0x04, x, y (32 bytes each, big-endian).
using PublicPoint = std::array<std::uint8_t, 65>;

// A P-256 private scalar (big-endian, 1..n-1) with its public point.
struct SigningKey {
  nb_base::SecretArray<32> scalar;
  PublicPoint public_point{};
};

struct RegistrationData {
  nb_base::Bytes credential_id;
  nb_base::Bytes cose_public_key;     // 77 bytes
  nb_base::Bytes public_key_spki;     // 91 bytes of DER
  nb_base::Bytes authenticator_data;  // 132 + credential id length
  nb_base::Bytes attestation_object;  // "none" format
};

struct AssertionData {
  nb_base::Bytes authenticator_data;  // 37 bytes
  nb_base::Bytes signature;           // DER
};

// A canonical relying-party id: 1..253 bytes of a-z 0-9 '-' '.', no '-' or '.' at either end,
// no "..".
std::expected<void, PasskeyError> validate_rp_id(std::string_view rp_id);

// A new passkey: 16 random bytes of credential id, a fresh key, sign count 0.
std::expected<Passkey, PasskeyError> generate(std::string_view rp_id, nb_base::ByteView user_handle,
                                              std::string_view user_name, std::int64_t created_at);

// The passkey record around a key, with its 138-byte PKCS#8 document. Checks no argument.
std::expected<Passkey, PasskeyError> from_signing_key(
    const SigningKey& key, nb_base::SecretBytes credential_id, std::string_view rp_id,
    nb_base::ByteView user_handle, std::string_view user_name, std::int64_t created_at);

// Reads a stored PKCS#8 P-256 key; the public point is derived afresh. CorruptKey for anything
// else, including an embedded public key that does not belong to the scalar.
std::expected<SigningKey, PasskeyError> decode_signing_key(nb_base::ByteView private_key);

// The COSE_Key (EC2, ES256, P-256) of a public point, 77 bytes.
nb_base::Bytes cose_key(const PublicPoint& point);

// What a client needs to finish a WebAuthn registration. The passkey is not changed.
std::expected<RegistrationData, PasskeyError> registration(const Passkey& passkey);

// Signs a WebAuthn assertion over authenticator data and the 32-byte client-data hash. The sign
// count is written as stored and never advanced.
std::expected<AssertionData, PasskeyError> assertion(const Passkey& passkey, std::string_view rp_id,
                                                     nb_base::ByteView client_data_hash);

// The DER ECDSA signature of SHA-256(message) with an RFC 6979 nonce; s is not normalised.
nb_base::Bytes sign_der(const SigningKey& key, nb_base::ByteView message);

}  // namespace nb_model
