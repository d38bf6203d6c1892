// The Envelope reader: what it accepts writes canonically, and the canonical text reads back to
// the same Envelope and writes identically.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nb_proto/envelope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto envelope = nb_proto::from_json(text);
  if (!envelope) {
    if (envelope.error().message.empty()) std::abort();
    return 0;
  }
  const std::string canonical = nb_proto::to_json(*envelope);
  const auto again = nb_proto::from_json(canonical);
  if (!again || *again != *envelope || nb_proto::to_json(*again) != canonical) std::abort();
  return 0;
}
