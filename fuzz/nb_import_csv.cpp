// The CSV reader: any bytes give items or an error with a text; every item is a titled login, and
// each record after the header gives exactly one item.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "import_check.hpp"
#include "nb_import/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nb_import::Limits limits;
  limits.max_items = 1000;
  const auto parsed = nb_import::parse_with_limits({data, size}, nb_import::Csv{}, 1, limits);
  if (!nb_fuzz::check_parsed(parsed, limits)) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const auto records = nb_import::csv::read_records(text);
  if (!records || parsed->items.size() + 1 != records->size()) std::abort();
  for (const auto& item : parsed->items) {
    if (item.kind != nb_model::ItemKind::Login) std::abort();
  }
  return 0;
}
