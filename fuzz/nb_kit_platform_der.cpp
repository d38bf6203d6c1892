// The DER signature reader: whatever it accepts is exactly r || s of the requested width, and
// re-encoding that pair minimally is read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "nb_kit_platform/ecdsa_signature.hpp"

namespace {

// Builds a DER INTEGER from n big-endian bytes, n at least 1: {0x00, 0x80} loses its leading zero,
// then gains a sign byte, giving 02 02 00 80.
std::vector<std::uint8_t> integer(const std::uint8_t* value, std::size_t n) {
  std::size_t i = 0;
  // Stops before the last byte, so an all-zero value still encodes as 02 01 00.
  while (i + 1 < n && value[i] == 0)
    ++i;
  std::vector<std::uint8_t> out = {0x02};
  // DER integers are signed, so a set top bit needs a zero byte in front to stay positive.
  const bool sign = value[i] & 0x80;
  out.push_back(static_cast<std::uint8_t>(n - i + (sign ? 1 : 0)));
  if (sign) out.push_back(0);
  out.insert(out.end(), value + i, value + n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::size_t width : {32u, 1u, 66u}) {
    const auto raw = nb_kit_platform::ECDSASignature::raw({data, size}, width);
    if (!raw) {
      if (raw.error().kind() != nb_kit::DeviceKeyError::Kind::malformedSignature) std::abort();
      continue;
    }
    if (raw->size() != 2 * width) std::abort();
    auto r = integer(raw->data(), width), s = integer(raw->data() + width, width);
    std::vector<std::uint8_t> der = {0x30};
    const std::size_t body = r.size() + s.size();
    // Only width 66 gets here: two integers of up to 69 bytes make at most 138, which still fits
    // the single length byte after 0x81.
    if (body >= 0x80) der.push_back(0x81);
    der.push_back(static_cast<std::uint8_t>(body));
    der.insert(der.end(), r.begin(), r.end());
    der.insert(der.end(), s.begin(), s.end());
    const auto again = nb_kit_platform::ECDSASignature::raw(der, width);
    if (!again || *again != *raw) std::abort();
  }
  return 0;
}
