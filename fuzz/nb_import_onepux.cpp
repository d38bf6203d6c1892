// The 1PUX reader on whole archives: any bytes give items or an error with a text, within the
// limits given.
#include <cstddef>
#include <cstdint>

#include "import_check.hpp"
#include "nb_import/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nb_import::Limits limits;
  limits.max_entry_bytes = 1 << 20;
  limits.max_entries = 64;
  limits.max_items = 200;
  nb_fuzz::check_parsed(nb_import::parse_with_limits({data, size}, nb_import::OnePux{}, 1, limits),
                        limits);
  return 0;
}
