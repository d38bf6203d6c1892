/*
 * Converts a DER-encoded ECDSA signature, a SEQUENCE of two INTEGERs, into both numbers at a fixed
 * size, one after the other. raw() checks the outer frame and calls readInteger() twice; a shared
 * position moves through the input, and any mismatch gives malformedSignature.
 */
#include "nb_kit_platform/ecdsa_signature.hpp"

#include <optional>

namespace nb_kit_platform {

using nb_kit::Bytes;
using nb_kit::DeviceKeyError;

namespace ECDSASignature {
namespace {

// A DER length at `pos`: the short form, or the long form with 1 or 2 length bytes. Moves `pos`
// past it.
std::optional<std::size_t> readLength(std::span<const std::uint8_t> der, std::size_t& pos) {
  if (pos >= der.size()) return std::nullopt;
  const std::uint8_t first = der[pos++];
  if (first < 0x80) return first;
  const std::size_t count = first & 0x7F;
  // Refuses 0x80, which has no length bytes. 0x82 0x01 0x04 has two and gives 0x0104 = 260.
  if (count < 1 || count > 2 || der.size() - pos < count) return std::nullopt;
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i)
    length = (length << 8) | der[pos++];
  return length;
}

// One INTEGER at `pos`, as exactly `size` big-endian bytes appended to `out`.
bool readInteger(std::span<const std::uint8_t> der, std::size_t& pos, std::size_t size,
                 Bytes& out) {
  if (pos >= der.size() || der[pos++] != 0x02) return false;
  const auto length = readLength(der, pos);
  // pos never exceeds der.size() here, so the subtraction cannot wrap around.
  if (!length || *length < 1 || der.size() - pos < *length) return false;
  auto content = der.subspan(pos, *length);
  pos += *length;
  // DER puts a zero byte before a number whose top bit is set, so 33 bytes become 32. A nonzero
  // byte in excess means the number does not fit.
  while (content.size() > size) {
    if (content[0] != 0x00) return false;
    content = content.subspan(1);
  }
  // Pads short numbers on the left: 31 bytes at size 32 get one zero.
  out.insert(out.end(), size - content.size(), 0x00);
  out.insert(out.end(), content.begin(), content.end());
  return true;
}

}  // namespace

std::expected<Bytes, DeviceKeyError> raw(std::span<const std::uint8_t> der,
                                         std::size_t scalarSize) {
  const auto malformed = std::unexpected(DeviceKeyError::malformedSignature());
  if (der.size() < 2 || der[0] != 0x30) return malformed;
  std::size_t pos = 1;
  const auto length = readLength(der, pos);
  // The SEQUENCE must fill the input exactly.
  if (!length || pos + *length != der.size()) return malformed;
  Bytes out;
  out.reserve(2 * scalarSize);
  if (!readInteger(der, pos, scalarSize, out) || !readInteger(der, pos, scalarSize, out)) {
    return malformed;
  }
  if (pos != der.size()) return malformed;
  return out;
}

}  // namespace ECDSASignature

}  // namespace nb_kit_platform
