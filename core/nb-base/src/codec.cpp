// RFC 4648 codecs (sections 4 to 6 and 8) and Crockford's base32.
//
// Every decoder validates the whole text before it allocates the output once at its final size,
// so secret output never passes through a growing buffer. Error messages give positions
// (1-based) but never echo the offending character: the text may be a secret.
#include "nb_base/codec.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace nb_base {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64UrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kCrockfordAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::string_view kCrockfordCheckSymbols = "*~$=U";

// 256-entry reverse table of an alphabet; -1 marks a character outside it.
using DecodeTable = std::array<std::int8_t, 256>;

constexpr DecodeTable make_table(std::string_view alphabet) {
  DecodeTable t{};
  for (auto& v : t)
    v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return t;
}

constexpr DecodeTable kHexTable = [] {
  DecodeTable t = make_table("0123456789abcdef");
  for (int i = 0; i < 6; ++i)
    t['A' + i] = static_cast<std::int8_t>(10 + i);
  return t;
}();
constexpr DecodeTable kBase64Table = make_table(kBase64Alphabet);
constexpr DecodeTable kBase64UrlTable = make_table(kBase64UrlAlphabet);
constexpr DecodeTable kBase32Table = make_table(kBase32Alphabet);

[[noreturn]] void contract_violation(const char* what) {
  std::fprintf(stderr, "nimbrale: %s\n", what);
  std::abort();
}

std::unexpected<CodecError> fail(std::string_view codec, std::string message) {
  return std::unexpected(CodecError{std::string(codec) + ": " + message});
}

std::string at(std::size_t index) {
  return " at position " + std::to_string(index + 1);
}

// Writes the bits of `bytes` as symbols of `bits` bits each (most significant first), the last
// symbol zero-filled on the right; `padded` completes the text to a multiple of `block` with "=".
template <class Out>
Out encode_bits(ByteView bytes, std::string_view alphabet, unsigned bits, bool padded,
                std::size_t block) {
  const std::size_t symbols = (bytes.size() * 8 + bits - 1) / bits;
  const std::size_t length = padded ? (symbols + block - 1) / block * block : symbols;
  Out out;
  out.resize(length);
  std::uint32_t acc = 0;
  unsigned have = 0;
  std::size_t pos = 0;
  const std::uint32_t mask = (1u << bits) - 1;
  for (std::uint8_t b : bytes) {
    acc = (acc << 8) | b;
    have += 8;
    while (have >= bits) {
      have -= bits;
      out[pos++] = alphabet[(acc >> have) & mask];
    }
  }
  if (have > 0) out[pos++] = alphabet[(acc << (bits - have)) & mask];
  while (pos < length)
    out[pos++] = '=';
  acc = 0;
  return out;
}

// Decodes symbols of `bits` bits each. Refuses characters outside the table, lengths that leave
// a whole symbol without data, and non-zero bits in the last symbol's unused low end.
template <class Out>
std::expected<Out, CodecError> decode_bits(std::string_view codec, std::string_view text,
                                           const DecodeTable& table, unsigned bits) {
  const auto value = [&](std::size_t i) { return table[static_cast<unsigned char>(text[i])]; };
  const std::size_t total_bits = text.size() * bits;
  Out out(total_bits / 8);
  std::size_t next = 0;
  std::size_t pos = 0;
  if (bits == 6) {
    // Base64's whole quanta, checked as they are decoded: four symbols give three bytes and
    // leave no bits over. A quantum with a refused symbol (no entry has its sign bit set) stops
    // this; the checks below name it.
    std::uint32_t quantum = 0;
    for (; next + 4 <= text.size(); next += 4) {
      const int a = value(next), b = value(next + 1), c = value(next + 2), d = value(next + 3);
      if ((a | b | c | d) < 0) break;
      quantum = static_cast<std::uint32_t>(a) << 18 | static_cast<std::uint32_t>(b) << 12 |
                static_cast<std::uint32_t>(c) << 6 | static_cast<std::uint32_t>(d);
      out[pos] = static_cast<std::uint8_t>(quantum >> 16);
      out[pos + 1] = static_cast<std::uint8_t>(quantum >> 8);
      out[pos + 2] = static_cast<std::uint8_t>(quantum);
      pos += 3;
    }
    quantum = 0;
  }
  // The rest four characters at a time while all are in the table; the group with a refused
  // character is looked at one by one.
  std::size_t checked = next;
  for (; checked + 4 <= text.size(); checked += 4) {
    if ((value(checked) | value(checked + 1) | value(checked + 2) | value(checked + 3)) < 0) break;
  }
  for (std::size_t i = checked; i < text.size(); ++i) {
    if (value(i) < 0) {
      if (text[i] == '=') return fail(codec, "unexpected padding" + at(i));
      return fail(codec, "invalid character" + at(i));
    }
  }
  const unsigned leftover = static_cast<unsigned>(total_bits % 8);
  if (leftover >= bits) {
    return fail(codec, "invalid length " + std::to_string(text.size()));
  }
  if (leftover != 0) {
    const unsigned last = static_cast<unsigned>(table[static_cast<unsigned char>(text.back())]);
    if ((last & ((1u << leftover) - 1)) != 0) {
      return fail(codec, "non-zero trailing bits" + at(text.size() - 1));
    }
  }
  std::uint32_t acc = 0;
  unsigned have = 0;
  for (; next < text.size(); ++next) {
    acc = (acc << bits) | static_cast<std::uint32_t>(value(next));
    have += bits;
    if (have >= 8) {
      have -= 8;
      out[pos++] = static_cast<std::uint8_t>(acc >> have);
    }
  }
  acc = 0;
  return out;
}

}  // namespace

// RFC 4648 section 8, lower case on output.
template <class Out>
Out hex_encode(ByteView bytes) {
  return encode_bits<Out>(bytes, kHexDigits, 4, false, 1);
}

template <class Out>
std::expected<Out, CodecError> hex_decode(std::string_view text) {
  return decode_bits<Out>("hex", text, kHexTable, 4);
}

// RFC 4648 section 4: "=" completes the last quantum, and only there.
template <class Out>
Out base64_encode(ByteView bytes) {
  return encode_bits<Out>(bytes, kBase64Alphabet, 6, true, 4);
}

template <class Out>
std::expected<Out, CodecError> base64_decode(std::string_view text) {
  constexpr std::string_view codec = "base64";
  if (text.size() % 4 != 0) {
    return fail(codec, "invalid length " + std::to_string(text.size()) + " (not a multiple of 4)");
  }
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  // A third "=" (or one further in) is caught below as padding in the wrong place.
  return decode_bits<Out>(codec, text.substr(0, text.size() - padding), kBase64Table, 6);
}

// RFC 4648 section 5, without padding (section 3.2).
template <class Out>
Out base64url_encode(ByteView bytes) {
  return encode_bits<Out>(bytes, kBase64UrlAlphabet, 6, false, 1);
}

template <class Out>
std::expected<Out, CodecError> base64url_decode(std::string_view text) {
  return decode_bits<Out>("base64url", text, kBase64UrlTable, 6);
}

// RFC 4648 section 6, without padding.
template <class Out>
Out base32_encode(ByteView bytes) {
  return encode_bits<Out>(bytes, kBase32Alphabet, 5, false, 1);
}

template <class Out>
std::expected<Out, CodecError> base32_decode(std::string_view text) {
  return decode_bits<Out>("base32", text, kBase32Table, 5);
}

template std::string hex_encode<std::string>(ByteView);
template SecretString hex_encode<SecretString>(ByteView);
template std::expected<Bytes, CodecError> hex_decode<Bytes>(std::string_view);
template std::expected<SecretBytes, CodecError> hex_decode<SecretBytes>(std::string_view);
template std::string base64_encode<std::string>(ByteView);
template SecretString base64_encode<SecretString>(ByteView);
template std::expected<Bytes, CodecError> base64_decode<Bytes>(std::string_view);
template std::expected<SecretBytes, CodecError> base64_decode<SecretBytes>(std::string_view);
template std::string base64url_encode<std::string>(ByteView);
template SecretString base64url_encode<SecretString>(ByteView);
template std::expected<Bytes, CodecError> base64url_decode<Bytes>(std::string_view);
template std::expected<SecretBytes, CodecError> base64url_decode<SecretBytes>(std::string_view);
template std::string base32_encode<std::string>(ByteView);
template SecretString base32_encode<SecretString>(ByteView);
template std::expected<Bytes, CodecError> base32_decode<Bytes>(std::string_view);
template std::expected<SecretBytes, CodecError> base32_decode<SecretBytes>(std::string_view);

// Crockford's base32: 5 bits per symbol, most significant first.
char crockford_symbol(unsigned value) {
  if (value >= 32) contract_violation("crockford_symbol: value out of range");
  return kCrockfordAlphabet[value];
}

std::optional<unsigned> crockford_value(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c == 'O') return 0;
  if (c == 'I' || c == 'L') return 1;
  const auto pos = kCrockfordAlphabet.find(c);
  if (pos == std::string_view::npos) return std::nullopt;
  return static_cast<unsigned>(pos);
}

// The check symbol of a number is its value modulo 37; 32 to 36 take the five extra symbols.
char crockford_check_symbol(unsigned value) {
  if (value >= 37) contract_violation("crockford_check_symbol: value out of range");
  return value < 32 ? kCrockfordAlphabet[value] : kCrockfordCheckSymbols[value - 32];
}

std::string crockford_encode(std::uint64_t value) {
  std::string out;
  do {
    out.insert(out.begin(), kCrockfordAlphabet[value & 31]);
    value >>= 5;
  } while (value != 0);
  return out;
}

std::expected<std::uint64_t, CodecError> crockford_decode(std::string_view text) {
  constexpr std::string_view codec = "crockford base32";
  std::uint64_t value = 0;
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '-') continue;
    const auto v = crockford_value(text[i]);
    if (!v) return fail(codec, "invalid character" + at(i));
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 5)) {
      return fail(codec, "value does not fit in 64 bits" + at(i));
    }
    value = (value << 5) | *v;
    any = true;
  }
  if (!any) return fail(codec, "no digits");
  return value;
}

}  // namespace nb_base
