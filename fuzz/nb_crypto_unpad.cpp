// Unpadding: the data returned is exactly the bytes the header declares, and pads back to a
// buffer that unpads to it again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "nb_crypto/aead.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> padded(data, size);
  const auto unpadded = nb_crypto::unpad(padded);
  if (!unpadded) {
    if (unpadded.error() != nb_crypto::CryptoError::Malformed) std::abort();
    return 0;
  }
  if (unpadded->size() + 4 > size || !std::equal(unpadded->begin(), unpadded->end(), data + 4))
    std::abort();
  const auto repadded = nb_crypto::pad(*unpadded);
  if (!repadded || repadded->size() % 256 != 0) std::abort();
  const auto again = nb_crypto::unpad(*repadded);
  if (!again || *again != *unpadded) std::abort();
  return 0;
}
