// Hashes, HMAC and HKDF (RFC 2104, RFC 5869) on OpenSSL; constant-time comparison.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "nb_base/secret.hpp"

namespace nb_base {

enum class HashAlg { sha1, sha256, sha512 };

// Output size in bytes: 20, 32 or 64.
std::size_t digest_size(HashAlg alg);

std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 64> sha512(std::span<const std::uint8_t> data);

// HMAC and HKDF outputs are keys or key-derived, so they come back as secret bytes.
SecretBytes hmac(HashAlg alg, std::span<const std::uint8_t> key, std::span<const std::uint8_t> msg);
SecretBytes hkdf_extract(HashAlg alg, std::span<const std::uint8_t> salt,
                         std::span<const std::uint8_t> ikm);
// length <= 255 * digest_size(alg); larger lengths abort (a programming error).
SecretBytes hkdf_expand(HashAlg alg, std::span<const std::uint8_t> prk,
                        std::span<const std::uint8_t> info, std::size_t length);
SecretBytes hkdf(HashAlg alg, std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                 std::span<const std::uint8_t> info, std::size_t length);

// Compares in time that depends only on the lengths.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// The bytes of a text, for hashing.
inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace nb_base
