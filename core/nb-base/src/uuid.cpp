// UUIDs of RFC 4122 (now RFC 9562): version 4 generation and the common text forms.
#include "nb_base/uuid.hpp"

#include <cstring>

#include "nb_base/random.hpp"

namespace nb_base {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A character as it may be shown in a message: printable ASCII as is, anything else as \xNN.
std::string printable(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return std::string(1, c);
  static constexpr char kDigits[] = "0123456789abcdef";
  return std::string("\\x") + kDigits[u >> 4] + kDigits[u & 15];
}

std::unexpected<CodecError> fail(std::string message) {
  return std::unexpected(CodecError{std::move(message)});
}

// Reads 32 hex digits, with hyphens after the 8th, 12th, 16th and 20th when `hyphenated`.
// `offset` is where `text` starts in the caller's text, for the positions in messages.
std::expected<Uuid, CodecError> read_digits(std::string_view text, std::size_t offset,
                                            bool hyphenated) {
  Uuid u;
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_here = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    // Only an error needs the position as text.
    auto position = [&] { return std::to_string(offset + i + 1); };
    if (hyphen_here) {
      if (text[i] != '-') {
        return fail("invalid group: expected `-` at position " + position() + ", found `" +
                    printable(text[i]) + "`");
      }
      continue;
    }
    const int v = hex_value(text[i]);
    if (v < 0) {
      return fail("invalid character: expected a hex digit at position " + position() +
                  ", found `" + printable(text[i]) + "`");
    }
    u.bytes[digit / 2] |= static_cast<std::uint8_t>(digit % 2 == 0 ? v << 4 : v);
    ++digit;
  }
  return u;
}

}  // namespace

Uuid Uuid::v4() {
  Uuid u;
  random_bytes(u.bytes);
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);  // version 4
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);  // variant 10
  return u;
}

Uuid Uuid::from_bytes(std::span<const std::uint8_t, 16> b) {
  Uuid u;
  std::memcpy(u.bytes.data(), b.data(), 16);
  return u;
}

std::expected<Uuid, CodecError> Uuid::parse(std::string_view text) {
  if (text.size() == 32) return read_digits(text, 0, false);
  if (text.size() == 36) return read_digits(text, 0, true);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return read_digits(text.substr(1, 36), 1, true);
  }
  if (text.size() == kUrnPrefix.size() + 36 && text.starts_with(kUrnPrefix)) {
    return read_digits(text.substr(kUrnPrefix.size()), kUrnPrefix.size(), true);
  }
  return fail("invalid length " + std::to_string(text.size()) +
              ": expected 32 hex digits, 36 characters with hyphens, braces or a urn:uuid: "
              "prefix");
}

std::string Uuid::to_string() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

bool Uuid::is_nil() const {
  return *this == Uuid{};
}

}  // namespace nb_base

std::size_t std::hash<nb_base::Uuid>::operator()(const nb_base::Uuid& u) const noexcept {
  std::uint64_t hi = 0, lo = 0;
  std::memcpy(&hi, u.bytes.data(), 8);
  std::memcpy(&lo, u.bytes.data() + 8, 8);
  return static_cast<std::size_t>(hi ^ (lo * 0x9E3779B97F4A7C15ull));
}
