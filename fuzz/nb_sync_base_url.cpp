// Server URL normalisation on arbitrary text: it must never crash, and its result must be a
// fixed point (normalising it again changes nothing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nb_sync/transport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nb_sync::transport::normalize_base_url;
  auto url = normalize_base_url(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!url) return 0;
  if (url->ends_with('/')) std::abort();
  auto again = normalize_base_url(*url);
  if (!again || *again != *url) std::abort();
  return 0;
}
