// Small text helpers on valid UTF-8.
#pragma once

#include <cstddef>
#include <string_view>

namespace nb_ffi {

// The number of Unicode scalar values of valid UTF-8.
inline std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    n += (c & 0xC0) != 0x80;
  return n;
}

// The first `n` scalar values of valid UTF-8.
inline std::string_view first_scalars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (n == 0) break;
      --n;
    }
  }
  return text.substr(0, i);
}

}  // namespace nb_ffi
