// Unicode services over ICU. Every function here works on UTF-8.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "nb_base/codec.hpp"
#include "nb_base/secret.hpp"

namespace nb_base {

bool is_valid_utf8(std::string_view text);

// The number of Unicode scalar values (characters) of valid UTF-8.
inline std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (const unsigned char c : text)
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

// The text without leading and trailing White_Space characters (a view into the argument;
// invalid UTF-8 is left in place).
std::string_view trim_white_space(std::string_view text);

// True for a code point with the Unicode White_Space property.
bool is_white_space(char32_t c);

// Compatibility decomposition (NFKD). Its result is secret because passwords pass through it;
// every intermediate buffer is wiped. Fails only on invalid UTF-8.
std::expected<SecretString, CodecError> nfkd(std::string_view text);

// Full Unicode lower-case mapping (root locale). Fails only on invalid UTF-8.
std::expected<std::string, CodecError> to_lower(std::string_view text);

// Replaces each invalid UTF-8 sequence by U+FFFD. Out is std::string or SecretString; the output
// is sized once, so a secret leaves no copy behind.
template <class Out = std::string>
Out utf8_lossy(std::string_view bytes);

// A piece of outside text fit to quote in an error message: at most its first `max_bytes`
// bytes, cut between characters and followed by "…" when cut; control characters and bytes that
// are not UTF-8 are written as \xNN.
std::string text_fragment(std::string_view text, std::size_t max_bytes = 24);

}  // namespace nb_base
