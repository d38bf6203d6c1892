// The Envelope reader: its result is the general record reader's, value or error; what it
// accepts writes canonically, and the canonical text reads back to the same Envelope and writes
// identically.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nb_proto/envelope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto envelope = nb_proto::from_json(text);
  const auto general = nb_base::json::read<nb_proto::Envelope>(text);
  if (envelope.has_value() != general.has_value()) std::abort();
  if (!envelope) {
    if (envelope.error().message.empty()) std::abort();
    if (envelope.error().to_string() != general.error().to_string()) std::abort();
    return 0;
  }
  if (*envelope != *general) std::abort();
  const std::string canonical = nb_proto::to_json(*envelope);
  const auto again = nb_proto::from_json(canonical);
  if (!again || *again != *envelope || nb_proto::to_json(*again) != canonical) std::abort();
  return 0;
}
