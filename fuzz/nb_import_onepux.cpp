// The 1PUX reader on whole archives: any bytes give items or an error with a text, within the
// limits given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "nb_import/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nb_import::Limits limits;
  limits.max_entry_bytes = 1 << 20;
  limits.max_entries = 64;
  limits.max_items = 200;
  const auto parsed = nb_import::parse_with_limits({data, size}, nb_import::OnePux{}, 1, limits);
  if (!parsed) {
    if (parsed.error().to_string().empty()) std::abort();
    return 0;
  }
  if (parsed->items.size() > limits.max_items) std::abort();
  for (const auto& item : parsed->items) {
    if (item.title.empty() || item.seq != 1) std::abort();
  }
  return 0;
}
