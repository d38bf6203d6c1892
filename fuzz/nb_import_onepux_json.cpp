// The 1PUX document reader on its own, so that fuzzing reaches the JSON without a ZIP around it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "import_check.hpp"
#include "nb_import/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nb_import::Limits limits;
  limits.max_items = 200;
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  nb_fuzz::check_parsed(nb_import::onepux::parse_document(json, size % 3, 1, limits), limits);
  return 0;
}
