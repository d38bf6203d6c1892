/*
 * Writes and reads CBOR data items. The writers append to the caller's buffer: a string is a head
 * with its byte count followed by the bytes, while an array or map gets only a head, after which
 * the caller must append exactly as many elements as it announced. read() makes one pass with a
 * Reader whose position is shared by its recursive calls, and builds a tree of Items. Strings in
 * that tree stay views of the input, so the input must outlive it.
 */
#include "cbor.hpp"

namespace nb_engine::cbor {
namespace {

// RFC 8949, 3: the initial byte's low five bits give the argument or its length.
constexpr std::uint8_t kOneByte = 24, kTwoBytes = 25, kFourBytes = 26, kEightBytes = 27;
constexpr std::uint8_t kIndefinite = 31;

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> input) : in_(input) {}

  std::expected<Item, std::string_view> item(std::size_t depth) {
    // The outermost item has depth 0, so depth 16 is still read and 17 refused. This bounds the
    // recursion whatever the input says.
    if (depth > max_depth) return std::unexpected("nesting too deep");
    if (at_ >= in_.size()) return std::unexpected("truncated");
    const std::uint8_t initial = in_[at_++];
    Item out;
    out.major = static_cast<Major>(initial >> 5);
    const std::uint8_t info = initial & 0x1f;
    auto argument = read_argument(info);
    if (!argument) return std::unexpected(argument.error());
    out.argument = *argument;

    switch (out.major) {
      case Major::unsigned_integer:
      case Major::negative_integer:
      case Major::simple:  // 3.3: floats are the argument's bytes
        return out;
      case Major::byte_string:
      case Major::text_string:
        // Compared as 64-bit values before the cast, so the length fits size_t and at_ cannot pass
        // the end.
        if (out.argument > remaining()) return std::unexpected("truncated");
        out.bytes = in_.subspan(at_, static_cast<std::size_t>(out.argument));
        at_ += static_cast<std::size_t>(out.argument);
        return out;
      case Major::array:
      case Major::map: {
        // Every element takes at least one byte: a count beyond the input is refused before
        // anything is reserved for it.
        const bool map = out.major == Major::map;
        // Dividing the remaining bytes avoids doubling an untrusted count, which could wrap. With
        // 5 bytes left a map may announce at most 2 pairs.
        if (out.argument > remaining() / (map ? 2 : 1)) return std::unexpected("truncated");
        const auto count = static_cast<std::size_t>(out.argument) * (map ? 2 : 1);
        for (std::size_t i = 0; i < count; ++i) {
          auto element = item(depth + 1);
          if (!element) return element;
          out.items.push_back(std::move(*element));
        }
        return out;
      }
      case Major::tag: {
        auto tagged = item(depth + 1);
        if (!tagged) return tagged;
        out.items.push_back(std::move(*tagged));
        return out;
      }
    }
    return std::unexpected("unknown major type");
  }

  bool at_end() const { return at_ == in_.size(); }

 private:
  std::size_t remaining() const { return in_.size() - at_; }

  // Gives values below 24 directly, otherwise reads 1, 2, 4 or 8 big-endian bytes. Longer heads
  // than needed are accepted: 0x18 0x05 reads as 5, so a successful read does not prove the
  // shortest form.
  std::expected<std::uint64_t, std::string_view> read_argument(std::uint8_t info) {
    if (info < kOneByte) return info;
    // Tested before the reserved range, which 31 would also fall into, so that it gets its own
    // error text.
    if (info == kIndefinite) return std::unexpected("indefinite length");
    if (info > kEightBytes) return std::unexpected("reserved head");
    const std::size_t size = std::size_t{1} << (info - kOneByte);
    if (size > remaining()) return std::unexpected("truncated");
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < size; ++i)
      n = (n << 8) | in_[at_++];
    return n;
  }

  std::span<const std::uint8_t> in_;
  std::size_t at_ = 0;
};

}  // namespace

void head(Bytes& out, Major major, std::uint64_t argument) {
  const auto type = static_cast<std::uint8_t>(static_cast<std::uint8_t>(major) << 5);
  std::size_t size = 0;
  if (argument < kOneByte) {
    out.push_back(static_cast<std::uint8_t>(type | argument));
    return;
  }
  if (argument <= 0xff) {
    out.push_back(type | kOneByte), size = 1;
  } else if (argument <= 0xffff) {
    out.push_back(type | kTwoBytes), size = 2;
  } else if (argument <= 0xffffffff) {
    out.push_back(type | kFourBytes), size = 4;
  } else {
    out.push_back(type | kEightBytes), size = 8;
  }
  // Most significant byte first: 500 as an unsigned integer becomes 0x19 0x01 0xf4.
  for (std::size_t i = size; i-- > 0;)
    out.push_back(static_cast<std::uint8_t>(argument >> (8 * i)));
}

void unsigned_integer(Bytes& out, std::uint64_t n) {
  head(out, Major::unsigned_integer, n);
}

void byte_string(Bytes& out, std::span<const std::uint8_t> bytes) {
  head(out, Major::byte_string, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void text_string(Bytes& out, std::string_view text) {
  head(out, Major::text_string, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

std::expected<Item, std::string_view> read(std::span<const std::uint8_t> input) {
  Reader reader(input);
  auto item = reader.item(0);
  if (item && !reader.at_end()) return std::unexpected("trailing bytes");
  return item;
}

}  // namespace nb_engine::cbor
