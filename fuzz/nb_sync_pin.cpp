// The pin reader on arbitrary text: it must never crash, and the text form of a pin it accepts
// must read back to the same 32 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nb_base/codec.hpp"
#include "nb_sync/transport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nb_sync::transport;
  auto pin = parse_pin(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!pin) return 0;
  auto again = parse_pin(nb_base::base64_encode(*pin));
  if (!again || *again != *pin) std::abort();
  return 0;
}
