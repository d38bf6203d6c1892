// Walking the code points of valid UTF-8.
#pragma once

#include <cstddef>
#include <string_view>

#include "nb_base/unicode.hpp"

namespace nb_ffi {

using nb_base::first_scalars;
using nb_base::scalar_count;

// The code point starting at text[i] of valid UTF-8; moves i past it.
inline char32_t next_scalar(std::string_view text, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  char32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra && i + k < text.size(); ++k)
    cp = (cp << 6) | (b(i + k) & 0x3F);
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

}  // namespace nb_ffi
