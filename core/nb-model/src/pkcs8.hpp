// The stored form of a passkey's P-256 key: a DER PrivateKeyInfo (RFC 5208) around a SEC1
// ECPrivateKey (RFC 5915). Written and read here rather than by OpenSSL, whose encoder and
// decoder leave copies of the scalar in the blocks they free.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "nb_base/codec.hpp"
#include "nb_base/secret.hpp"

namespace nb_model::pkcs8 {

inline constexpr std::size_t kDocumentSize = 138;

// The 138-byte document of a key: version 0, id-ecPublicKey with prime256v1, the 32-byte scalar
// and the uncompressed point.
nb_base::SecretBytes encode(std::span<const std::uint8_t, 32> scalar,
                            std::span<const std::uint8_t, 65> point);

struct Key {
  nb_base::SecretArray<32> scalar;  // big-endian, as written (not yet checked against n)
  // The public key the document carries, if any: SEC1, uncompressed (65 bytes) or compressed
  // (33 bytes).
  std::optional<nb_base::ByteView> point;
};

// A PrivateKeyInfo of version 0 for id-ecPublicKey on prime256v1 in strict DER, with optional
// attributes; inside, an ECPrivateKey of version 1 with a scalar of at most 32 bytes and
// optional parameters (prime256v1 only) and public key. Nothing else.
std::optional<Key> decode(nb_base::ByteView document);

}  // namespace nb_model::pkcs8
