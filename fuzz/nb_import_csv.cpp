// The CSV reader: any bytes give items or an error with a text; every item is a titled login, and
// no row gives more than one item.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nb_import/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nb_import::Limits limits;
  limits.max_items = 1000;
  const auto parsed = nb_import::parse_with_limits({data, size}, nb_import::Csv{}, 1, limits);
  if (!parsed) {
    if (parsed.error().to_string().empty()) std::abort();
    return 0;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto records =
      nb_import::csv::read_records(text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text);
  if (!records || parsed->items.size() + 1 != records->size()) std::abort();
  for (const auto& item : parsed->items) {
    if (item.title.empty() || item.kind != nb_model::ItemKind::Login || item.seq != 1) std::abort();
  }
  return 0;
}
