// The in-memory service's CSV: a header naming its columns ("title" required), one login per
// further line, split at every comma (no quoting) and every line break.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "nb_kit/model.hpp"

namespace nb_kit_memory {

// A login item as an import reads it: no id yet, dated `now`.
inline nb_kit::ItemDetail importedLogin(nb_kit::Date now) {
  nb_kit::ItemDetail item;
  item.kind = nb_kit::ItemKind::login;
  item.modifiedAt = now;
  return item;
}

// The items of a CSV file; the error is the message of an invalid-input error.
std::expected<std::vector<nb_kit::ItemDetail>, std::string> readCsv(
    std::span<const std::uint8_t> data, nb_kit::Date now);

}  // namespace nb_kit_memory
