// The 1PUX document reader on its own, so that fuzzing reaches the JSON without a ZIP around it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nb_import/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nb_import::Limits limits;
  limits.max_items = 200;
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  const auto parsed = nb_import::onepux::parse_document(json, size % 3, 1, limits);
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
