// What the parts of AppModel share.
#pragma once

#include <string>
#include <utility>

#include "nb_app/app_model.hpp"

namespace nb_app::detail {

// True when the field took a different value (the caller then notifies).
template <class T, class U>
bool assign(T& field, U&& value) {
  if (field == value) return false;
  field = std::forward<U>(value);
  return true;
}

// Without white space and line breaks at both ends.
std::string trimmed(std::string_view text);
SecretString trimmed(const SecretString& text);

// The sentence for a key store's failure.
std::string describe(const nb_kit::StoreError& error);

}  // namespace nb_app::detail
