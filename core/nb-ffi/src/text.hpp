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

namespace nb_ffi {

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
