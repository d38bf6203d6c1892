// What every import reader must give for any input: an error with a text, or at most the item
// limit of titled items, each with seq 1.
#pragma once

#include <cstdlib>
#include <expected>

#include "nb_import/import.hpp"

namespace nb_fuzz {

inline bool check_parsed(const std::expected<nb_import::Parsed, nb_import::ImportError>& parsed,
                         const nb_import::Limits& limits) {
  if (!parsed) {
    if (parsed.error().to_string().empty()) std::abort();
    return false;
  }
  if (parsed->items.size() > limits.max_items) std::abort();
  for (const auto& item : parsed->items) {
    if (item.title.empty() || item.seq != 1) std::abort();
  }
  return true;
}

}  // namespace nb_fuzz
