// Observable fields change only when the value does: assigning an equal value is silent.
#pragma once

#include <utility>

namespace nb_kit_flows {

// True when the field took a different value (the caller then notifies).
template <class T, class U>
bool assign(T& field, U&& value) {
  if (field == value) return false;
  field = std::forward<U>(value);
  return true;
}

}  // namespace nb_kit_flows
