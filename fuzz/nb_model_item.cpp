// The item JSON reader: whatever it accepts writes a text that reads back to the same item and
// writes again unchanged. The listing reader gives the listing of what the item reader gives, or
// its error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nb_model/item.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto item = nb_model::Item::from_json(text);
  const auto listing = nb_model::ItemListing::from_json(text);
  if (listing.has_value() != item.has_value()) std::abort();
  if (!item) {
    if (item.error().message.empty()) std::abort();
    if (listing.error().to_string() != item.error().to_string()) std::abort();
    return 0;
  }
  if (!(*listing == nb_model::ItemListing::of(nb_model::Item(*item)))) std::abort();
  const auto first = item->to_json();
  auto again = nb_model::Item::from_json(first.view());
  if (!again || !(*again == *item) || again->to_json().view() != first.view()) std::abort();
  const auto relisted = nb_model::ItemListing::from_json(first.view());
  if (!relisted || !(*relisted == *listing)) std::abort();
  return 0;
}
