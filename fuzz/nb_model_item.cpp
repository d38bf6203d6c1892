// The item JSON reader: whatever it accepts writes a text that reads back to the same item and
// writes again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nb_model/item.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto item = nb_model::Item::from_json(text);
  if (!item) {
    if (item.error().message.empty()) std::abort();
    return 0;
  }
  const auto first = item->to_json();
  auto again = nb_model::Item::from_json(first.view());
  if (!again || !(*again == *item) || again->to_json().view() != first.view()) std::abort();
  return 0;
}
