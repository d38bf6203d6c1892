// The round trip every typed JSON reader must survive: a record it accepts is written, read again
// and written to the same text; a record it refuses carries an error message.
#pragma once

#include <cstdlib>
#include <string>

#include "nb_base/json.hpp"

namespace nb_fuzz {

// With `kSameRecord`, the record read again must also equal the first one.
template <class T, bool kSameRecord = false>
void check_round_trip(const nb_base::json::Value& value) {
  namespace json = nb_base::json;
  const auto record = json::read_value<T>(value);
  if (!record) {
    if (record.error().message.empty()) std::abort();
    return;
  }
  const std::string written = json::to_string(*record);
  const auto again = json::read<T>(written);
  if (!again || json::to_string(*again) != written) std::abort();
  if constexpr (kSameRecord) {
    if (!(*again == *record)) std::abort();
  }
}

}  // namespace nb_fuzz
