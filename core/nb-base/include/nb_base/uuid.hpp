// UUIDs: 16 bytes in RFC 4122 (network) order.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "nb_base/codec.hpp"

namespace nb_base {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  static Uuid nil() { return {}; }
  // A random version 4 UUID.
  static Uuid v4();
  static Uuid from_bytes(std::span<const std::uint8_t, 16> b);
  // Reads the hyphenated form (either case), 32 hex digits, "{...}" and "urn:uuid:...".
  static std::expected<Uuid, CodecError> parse(std::string_view text);

  // Hyphenated lower case, 36 characters.
  std::string to_string() const;
  bool is_nil() const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

}  // namespace nb_base

template <>
struct std::hash<nb_base::Uuid> {
  std::size_t operator()(const nb_base::Uuid& u) const noexcept;
};
