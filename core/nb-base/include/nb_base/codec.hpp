// Strict text codecs for byte strings: hex, base64 (RFC 4648 section 4, canonical padding),
// base64url (section 5, no padding), base32 (section 6, no padding) and Crockford's base32.
// Decoders refuse anything a canonical encoder would not write.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nb_base/secret.hpp"

namespace nb_base {

// A decoding failure; the message names the problem and its position.
struct CodecError {
  std::string message;
};

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Each decoder exists for plain bytes and for secret bytes (the output is sized once, so a
// secret never passes through a plain buffer). Out is Bytes or SecretBytes; each encoder's Out
// is std::string or SecretString.
template <class Out = std::string>
Out hex_encode(ByteView bytes);  // lower case
template <class Out = Bytes>
std::expected<Out, CodecError> hex_decode(std::string_view text);  // either case, even length

template <class Out = std::string>
Out base64_encode(ByteView bytes);
template <class Out = Bytes>
std::expected<Out, CodecError> base64_decode(std::string_view text);

template <class Out = std::string>
Out base64url_encode(ByteView bytes);
template <class Out = Bytes>
std::expected<Out, CodecError> base64url_decode(std::string_view text);

// RFC 4648 base32 without padding, upper case. The decoder takes upper case only and refuses
// "=", impossible lengths (1, 3 or 6 characters over a multiple of 8) and non-zero leftover bits.
template <class Out = std::string>
Out base32_encode(ByteView bytes);
template <class Out = Bytes>
std::expected<Out, CodecError> base32_decode(std::string_view text);

// Crockford base32: "0123456789ABCDEFGHJKMNPQRSTVWXYZ". Reading accepts lower case and the
// aliases O/o for 0 and I/i/L/l for 1; U is never a value.
char crockford_symbol(unsigned value);              // value < 32
std::optional<unsigned> crockford_value(char c);    // nullopt outside alphabet and aliases
char crockford_check_symbol(unsigned value);        // value < 37: the alphabet then "*~$=U"
std::string crockford_encode(std::uint64_t value);  // shortest form, "0" for zero
// Hyphens are ignored; an empty text, a bad symbol or an overflow fails.
std::expected<std::uint64_t, CodecError> crockford_decode(std::string_view text);

}  // namespace nb_base
