// The oblivious pseudorandom function of RFC 9497 in its base mode (0x00), suite
// ristretto255-SHA512, with the group helpers that OPAQUE builds on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "nb_base/secret.hpp"

namespace nb_sync::oprf {

inline constexpr std::size_t kElementSize = 32;  // Ne
inline constexpr std::size_t kScalarSize = 32;   // Ns
inline constexpr std::size_t kHashSize = 64;     // Nh
// Finalize writes the input length in two bytes, so longer inputs cannot be evaluated.
inline constexpr std::size_t kMaxInputSize = 0xffff;

using Element = std::array<std::uint8_t, kElementSize>;
using Scalar = nb_base::SecretArray<kScalarSize>;
using Output = nb_base::SecretArray<kHashSize>;

enum class Error {
  input_too_long,   // an input of 65,536 bytes or more
  invalid_input,    // the input hashes to the identity element
  invalid_element,  // not a canonical encoding, or the identity element
  derive_key_pair,  // no non-zero scalar within 256 counter values
};
std::string_view describe(Error error);

struct KeyPair {
  Scalar private_key;
  Element public_key;
};

struct BlindResult {
  Scalar blind;
  Element blinded_element;
};

// DeserializeElement: refuses non-canonical encodings and the identity element.
std::expected<Element, Error> deserialize_element(std::span<const std::uint8_t> bytes);

// RandomScalar: a uniform non-zero scalar from the operating system's random source.
Scalar random_scalar();

// HashToGroup with the suite's domain separation tag.
std::expected<Element, Error> hash_to_group(std::span<const std::uint8_t> input);

// DeriveKeyPair (RFC 9497 section 3.2.1).
std::expected<KeyPair, Error> derive_key_pair(std::span<const std::uint8_t> seed,
                                              std::span<const std::uint8_t> info);

// Blind with a fresh random blind, or with the given one (to replay published vectors).
std::expected<BlindResult, Error> blind(std::span<const std::uint8_t> input);
std::expected<BlindResult, Error> blind(std::span<const std::uint8_t> input, const Scalar& blind);

// BlindEvaluate: the server's half.
std::expected<Element, Error> blind_evaluate(const Scalar& private_key, const Element& blinded);

// Finalize: unblinds the evaluated element and hashes it with the input.
std::expected<Output, Error> finalize(std::span<const std::uint8_t> input, const Scalar& blind,
                                      const Element& evaluated);

// The Diffie-Hellman value k * B, serialised; used by 3DH.
std::expected<nb_base::SecretArray<kElementSize>, Error> diffie_hellman(const Scalar& k,
                                                                        const Element& b);

}  // namespace nb_sync::oprf
