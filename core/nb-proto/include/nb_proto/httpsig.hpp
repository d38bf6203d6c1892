// The texts of a signed request (HTTP Message Signatures over a Content-Digest): the digest,
// the signature parameters, the base the device key signs and the two header values.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "nb_base/secret.hpp"
#include "nb_base/uuid.hpp"

namespace nb_proto {

// "sha-256=:" base64(SHA-256(body)) ":", always 54 characters.
std::string content_digest(std::span<const std::uint8_t> body);

// ("@method" "@target-uri" "content-digest" "nb-session" "nb-ts");created=…;keyid="…";
// alg="ecdsa-p256-sha256";nonce="…". The nonce is inserted as given, without escaping.
std::string signature_params(std::int64_t created, const nb_base::Uuid& key_id,
                             std::string_view nonce);

// The six component lines joined by line feeds, the parameters line last. The base holds the
// session token, so it grows in wiping storage.
nb_base::SecretString signature_base(std::string_view method, std::string_view target_uri,
                                     std::string_view content_digest, std::string_view session,
                                     std::string_view timestamp, std::string_view params);

// The Signature-Input value: nb=<params>.
std::string signature_input_header(std::string_view params);

// The Signature value: nb=:base64(signature):.
std::string signature_header(std::span<const std::uint8_t> signature);

}  // namespace nb_proto
