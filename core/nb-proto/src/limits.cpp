/*
 * Refuses an item whose plaintext exceeds kMaxItemPlaintext, with a text giving both sizes.
 */
#include "nb_proto/limits.hpp"

namespace nb_proto {

std::string ItemTooLarge::to_string() const {
  return "item is too large to save: " + std::to_string(size) + " bytes, the limit is " +
         std::to_string(kMaxItemPlaintext) + " bytes (" + std::to_string(kMaxItemPlaintext >> 10) +
         " KiB)";
}

std::expected<void, ItemTooLarge> check_item_size(std::size_t plaintext_size) {
  // The limit itself passes: 65536 is accepted, 65537 is refused.
  if (plaintext_size > kMaxItemPlaintext) return std::unexpected(ItemTooLarge{plaintext_size});
  return {};
}

}  // namespace nb_proto
