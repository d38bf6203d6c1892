// RFC 9497, mode OPRF (0x00), ristretto255-SHA512. The group is libsodium's ristretto255
// (RFC 9496); hash_to_ristretto255 is RFC 9380's expand_message_xmd followed by the one-way map.
#include "nb_sync/oprf.hpp"

#include <sodium.h>

#include <string_view>
#include <vector>

#include "nb_base/hash.hpp"
#include "nb_base/random.hpp"

namespace nb_sync::oprf {
namespace {

using nb_base::as_bytes;
using Bytes = std::vector<std::uint8_t>;

// Section 3.1: contextString = "OPRFV1-" || I2OSP(mode, 1) || "-" || identifier.
constexpr std::string_view kContextString{"OPRFV1-\x00-ristretto255-SHA512", 28};

void append(Bytes& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
void append(Bytes& out, std::string_view text) {
  append(out, as_bytes(text));
}

// The context string is a string_view with an explicit length of 28, so its zero mode byte
// survives into the tag; read as a C string it would end after "OPRFV1-". With the 12-character
// "HashToGroup-" the tag comes to 40 bytes.
Bytes dst(std::string_view prefix) {
  Bytes out;
  append(out, prefix);
  append(out, kContextString);
  return out;
}

// RFC 9380 section 5.3.1, with SHA-512 (b_in_bytes 64, s_in_bytes 128) and 64 output bytes,
// the only length this suite asks for. The tags used here are far below 255 bytes.
nb_base::SecretArray<64> expand_message_xmd(std::span<const std::uint8_t> msg,
                                            std::span<const std::uint8_t> tag) {
  // DST_prime is the tag followed by its own length in one byte, so a 40-byte tag ends in the byte
  // 40. Both hashes below finish with it.
  Bytes dst_prime(tag.begin(), tag.end());
  dst_prime.push_back(static_cast<std::uint8_t>(tag.size()));

  // The 128 zero bytes fill one whole SHA-512 input block ahead of the message. The order of
  // everything appended after them is fixed by the RFC, and any change yields different scalars
  // and elements from those of other implementations.
  nb_base::SecretBytes msg_prime(128, 0);  // Z_pad
  msg_prime.insert(msg_prime.end(), msg.begin(), msg.end());
  msg_prime.push_back(0);  // I2OSP(len_in_bytes, 2) = 64
  msg_prime.push_back(64);
  msg_prime.push_back(0);  // I2OSP(0, 1)
  msg_prime.insert(msg_prime.end(), dst_prime.begin(), dst_prime.end());
  auto b0 = nb_base::sha512(msg_prime);

  // ell = 1: uniform_bytes = b_1 = H(b_0 || I2OSP(1, 1) || DST_prime).
  nb_base::SecretBytes b1_input(b0.begin(), b0.end());
  // The byte 1 is the block index. One SHA-512 digest already covers the 64 bytes wanted, so the
  // chaining of further blocks falls away.
  b1_input.push_back(1);
  b1_input.insert(b1_input.end(), dst_prime.begin(), dst_prime.end());
  auto b1 = nb_base::sha512(b1_input);
  nb_base::SecretArray<64> out{std::span<const std::uint8_t, 64>(b1)};
  // The two digests are wiped by hand, and only after out has been built from b1; wiping earlier
  // would return zeros.
  nb_base::wipe(b0.data(), b0.size());
  nb_base::wipe(b1.data(), b1.size());
  return out;
}

// Section 4.1: HashToScalar with the given tag, reducing 64 uniform bytes modulo the order.
Scalar hash_to_scalar(std::span<const std::uint8_t> input, std::span<const std::uint8_t> tag) {
  // Reducing 64 bytes, not 32, keeps the bias of the modulo negligible. The result may still be
  // zero, which derive_key_pair tests for itself.
  auto uniform = expand_message_xmd(input, tag);
  Scalar out;
  crypto_core_ristretto255_scalar_reduce(out.data(), uniform.data());
  return out;
}

// sodium_is_zero takes the same time wherever a non-zero byte sits, which matters because scalars
// pass through here too.
bool is_zero(std::span<const std::uint8_t> bytes) {
  return sodium_is_zero(bytes.data(), bytes.size()) == 1;
}

}  // namespace

// Each listed case returns, so the text after the switch is reached only by a value outside these
// four.
std::string_view describe(Error error) {
  switch (error) {
    case Error::input_too_long:
      return "OPRF input is too long";
    case Error::invalid_input:
      return "OPRF input maps to the identity element";
    case Error::invalid_element:
      return "OPRF element cannot be read";
    case Error::derive_key_pair:
      return "OPRF key derivation found no valid scalar";
  }
  return "OPRF failure";
}

std::expected<Element, Error> deserialize_element(std::span<const std::uint8_t> bytes) {
  // The length goes first because libsodium's point check takes a bare pointer and reads 32 bytes
  // from it.
  if (bytes.size() != kElementSize) return std::unexpected(Error::invalid_element);
  // The identity encodes as 32 zero bytes, its only canonical form.
  if (is_zero(bytes) || crypto_core_ristretto255_is_valid_point(bytes.data()) != 1) {
    return std::unexpected(Error::invalid_element);
  }
  Element out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// Draws 64 random bytes, reduces them modulo the group order and draws again on zero. A zero
// scalar would turn every element into the identity and has no inverse, so finalize could not undo
// the blinding.
Scalar random_scalar() {
  Scalar out;
  nb_base::SecretArray<64> wide;
  do {
    nb_base::random_bytes(wide.span());
    crypto_core_ristretto255_scalar_reduce(out.data(), wide.data());
  } while (is_zero(out.span()));
  return out;
}

// Section 4.1: HashToGroup = hash_to_ristretto255 with DST "HashToGroup-" || contextString.
std::expected<Element, Error> hash_to_group(std::span<const std::uint8_t> input) {
  // The tag is built on the first call and reused; initialization of a local static is
  // thread-safe.
  static const Bytes tag = dst("HashToGroup-");
  auto uniform = expand_message_xmd(input, tag);
  Element out;
  crypto_core_ristretto255_from_hash(out.data(), uniform.data());
  // The identity stays the identity under every key, so an input that maps to it is refused.
  if (is_zero(out)) return std::unexpected(Error::invalid_input);
  return out;
}

// Section 3.2.1.
std::expected<KeyPair, Error> derive_key_pair(std::span<const std::uint8_t> seed,
                                              std::span<const std::uint8_t> info) {
  static const Bytes tag = dst("DeriveKeyPair");
  // The length of info goes into a two-byte field, high byte first, so it is bounded before use:
  // 300 bytes are written as 1, 44.
  if (info.size() > kMaxInputSize) return std::unexpected(Error::input_too_long);
  // deriveInput = seed || I2OSP(len(info), 2) || info, then one counter byte.
  nb_base::SecretBytes derive_input(seed.begin(), seed.end());
  derive_input.push_back(static_cast<std::uint8_t>(info.size() >> 8));
  derive_input.push_back(static_cast<std::uint8_t>(info.size()));
  derive_input.insert(derive_input.end(), info.begin(), info.end());
  derive_input.push_back(0);  // the counter
  // The counter is wider than the byte it fills. A std::uint8_t would wrap from 255 to 0 and the
  // loop would never end; this one stops after 256 attempts.
  for (unsigned counter = 0; counter <= 255; ++counter) {
    derive_input.back() = static_cast<std::uint8_t>(counter);
    KeyPair pair{hash_to_scalar(derive_input, tag), {}};
    // A zero private key is skipped and the next counter value tried. The multiplication below
    // therefore starts from a non-zero reduced scalar and cannot produce the identity.
    if (is_zero(pair.private_key.span())) continue;
    crypto_scalarmult_ristretto255_base(pair.public_key.data(), pair.private_key.data());
    return pair;
  }
  return std::unexpected(Error::derive_key_pair);
}

// Draws a fresh scalar for each call. The overload below returns it in the result, and the caller
// has to keep it, since finalize needs the same one.
std::expected<BlindResult, Error> blind(std::span<const std::uint8_t> input) {
  return blind(input, random_scalar());
}

// Section 3.3.1, Blind.
std::expected<BlindResult, Error> blind(std::span<const std::uint8_t> input, const Scalar& r) {
  if (input.size() > kMaxInputSize) return std::unexpected(Error::input_too_long);
  auto input_element = hash_to_group(input);
  if (!input_element) return std::unexpected(input_element.error());
  BlindResult out{r, {}};
  // libsodium reports failure when the product is the identity, as it is for a zero r.
  if (crypto_scalarmult_ristretto255(out.blinded_element.data(), r.data(), input_element->data()) !=
      0) {
    return std::unexpected(Error::invalid_input);
  }
  return out;
}

// Section 3.3.1, BlindEvaluate.
std::expected<Element, Error> blind_evaluate(const Scalar& private_key, const Element& blinded) {
  // The blinded element comes from the other side, so its encoding is checked before the private
  // key touches it. The multiplication can still fail if the key is zero.
  auto point = deserialize_element(blinded);
  if (!point) return std::unexpected(point.error());
  Element out;
  if (crypto_scalarmult_ristretto255(out.data(), private_key.data(), point->data()) != 0) {
    return std::unexpected(Error::invalid_element);
  }
  return out;
}

// Section 3.3.1, Finalize.
std::expected<Output, Error> finalize(std::span<const std::uint8_t> input, const Scalar& r,
                                      const Element& evaluated) {
  if (input.size() > kMaxInputSize) return std::unexpected(Error::input_too_long);
  auto point = deserialize_element(evaluated);
  if (!point) return std::unexpected(point.error());
  Scalar inverse;
  // Multiplying by the inverse of r removes the blinding. With r = 5 and key 3, an input element P
  // is sent as 5P and comes back as 15P, and the inverse of 5 turns that into 3P. Zero has no
  // inverse and fails here.
  if (crypto_core_ristretto255_scalar_invert(inverse.data(), r.data()) != 0) {
    return std::unexpected(Error::invalid_input);
  }
  nb_base::SecretArray<kElementSize> unblinded;
  if (crypto_scalarmult_ristretto255(unblinded.data(), inverse.data(), point->data()) != 0) {
    return std::unexpected(Error::invalid_element);
  }
  nb_base::SecretBytes hash_input;
  // Reserving the exact total keeps the buffer from being reallocated while secret bytes are in
  // it. A 5-byte input needs 2 + 5 + 2 + 32 + 8 = 49 bytes.
  hash_input.reserve(2 + input.size() + 2 + kElementSize + 8);
  hash_input.push_back(static_cast<std::uint8_t>(input.size() >> 8));
  hash_input.push_back(static_cast<std::uint8_t>(input.size()));
  hash_input.insert(hash_input.end(), input.begin(), input.end());
  // The element is prefixed with its two-byte length just as the input is, so the boundary between
  // the two fields is unambiguous.
  hash_input.push_back(0);
  hash_input.push_back(kElementSize);
  hash_input.insert(hash_input.end(), unblinded.begin(), unblinded.end());
  for (char c : std::string_view("Finalize"))
    hash_input.push_back(static_cast<std::uint8_t>(c));
  auto digest = nb_base::sha512(hash_input);
  Output out{std::span<const std::uint8_t, kHashSize>(digest)};
  nb_base::wipe(digest.data(), digest.size());
  return out;
}

// Returns the raw shared element, not a hash of it. There is no call to deserialize_element
// because libsodium's multiplication itself fails on an invalid encoding and on an identity
// result, which covers a zero k and an identity b.
std::expected<nb_base::SecretArray<kElementSize>, Error> diffie_hellman(const Scalar& k,
                                                                        const Element& b) {
  nb_base::SecretArray<kElementSize> out;
  if (crypto_scalarmult_ristretto255(out.data(), k.data(), b.data()) != 0) {
    return std::unexpected(Error::invalid_element);
  }
  return out;
}

}  // namespace nb_sync::oprf
