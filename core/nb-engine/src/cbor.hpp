// The part of CBOR (RFC 8949) that the manifest needs: heads in their shortest form for the
// writer, and a small generic reader with bounds of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace nb_engine::cbor {

using Bytes = std::vector<std::uint8_t>;

// Major types (RFC 8949, 3.1).
enum class Major : std::uint8_t {
  unsigned_integer = 0,
  negative_integer = 1,
  byte_string = 2,
  text_string = 3,
  array = 4,
  map = 5,
  tag = 6,
  simple = 7,  // simple values and floats
};

// The head of a data item with its argument in the shortest form (RFC 8949, 3 and 4.2.1).
void head(Bytes& out, Major major, std::uint64_t argument);
void unsigned_integer(Bytes& out, std::uint64_t n);
void byte_string(Bytes& out, std::span<const std::uint8_t> bytes);
void text_string(Bytes& out, std::string_view text);

// One data item as read. Strings point into the input.
struct Item {
  Major major = Major::simple;
  std::uint64_t argument = 0;           // integers, tags, simple values; lengths of strings
  std::span<const std::uint8_t> bytes;  // byte and text strings
  // Array elements; map pairs in input order as key, value, key, value...; the tagged item.
  std::vector<Item> items;
};

// Nesting deeper than this is refused.
inline constexpr std::size_t max_depth = 16;

// Exactly one well-formed data item with definite lengths (indefinite lengths, reserved heads
// and truncated input are refused, as is anything after the item).
std::expected<Item, std::string_view> read(std::span<const std::uint8_t> input);

}  // namespace nb_engine::cbor
