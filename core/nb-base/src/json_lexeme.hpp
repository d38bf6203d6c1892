// What the JSON reader's passes and the writer share: the lexical rules of numbers, strings and
// UTF-8, and the entry of each pass.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "nb_base/json.hpp"

namespace nb_base::json {
namespace lex {

template <class I>
std::optional<I> parse_integer(std::string_view lexeme) {
  I n{};
  auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), n);
  if (ec != std::errc{} || end != lexeme.data() + lexeme.size()) return std::nullopt;
  return n;
}

// The bytes a JSON string cannot hold as they are.
inline constexpr auto kEscaped = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c)
    t[c] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

// The scans of strings step over eight plain bytes at once, read as one word.
inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kHighs = 0x8080808080808080u;

inline std::uint64_t word_at(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Non-zero when a byte of w (all below 0x80) is below n, n at most 0x80.
constexpr std::uint64_t any_below(std::uint64_t w, unsigned n) {
  return (w - kOnes * n) & ~w & kHighs;
}

constexpr std::uint64_t any_equal(std::uint64_t w, unsigned char b) {
  return any_below(w ^ (kOnes * b), 1);
}

// No byte of w is beyond ASCII or one that kEscaped names.
constexpr bool plain(std::uint64_t w) {
  return ((w & kHighs) | any_below(w, 0x20) | any_equal(w, '"') | any_equal(w, '\\')) == 0;
}

inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// An integer outside the 64-bit ranges is a floating number, as nlohmann's lexer makes it.
inline bool fits_integer(std::string_view lexeme) {
  return lexeme.starts_with('-') ? parse_integer<std::int64_t>(lexeme).has_value()
                                 : parse_integer<std::uint64_t>(lexeme).has_value();
}

// Whether a well-formed number lexeme is a finite double. Out of range is either above the
// largest double (an overflow, refused) or below the smallest (it reads as zero, accepted); the
// decimal exponent of the first significant digit tells which.
inline bool finite_number(std::string_view lexeme) {
  double d = 0;
  const auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), d);
  if (ec != std::errc::result_out_of_range) return true;
  std::size_t i = lexeme.starts_with('-') ? 1 : 0;
  long long lead = 0;  // decimal exponent of the first significant digit, before the exponent
  bool seen = false, fraction = false;
  long long integer_digits = 0, fraction_zeros = 0;
  for (; i < lexeme.size() && lexeme[i] != 'e' && lexeme[i] != 'E'; ++i) {
    const char c = lexeme[i];
    if (c == '.') {
      fraction = true;
    } else if (!fraction) {
      if (c != '0' || integer_digits > 0) ++integer_digits;
    } else if (!seen) {
      if (c == '0' && integer_digits == 0)
        ++fraction_zeros;
      else
        seen = true;
    }
  }
  lead = integer_digits > 0 ? integer_digits - 1 : -(fraction_zeros + 1);
  long long exponent = 0;
  if (i < lexeme.size()) {
    ++i;
    const bool negative = lexeme[i] == '-';
    if (lexeme[i] == '-' || lexeme[i] == '+') ++i;
    for (; i < lexeme.size() && exponent < 1'000'000'000; ++i)
      exponent = exponent * 10 + (lexeme[i] - '0');
    if (negative) exponent = -exponent;
  }
  return lead + exponent < 0;
}

// A short, cut piece of outside text for an error message: never the whole of a long input.
inline std::string fragment(std::string_view text) {
  constexpr std::size_t kMax = 24;
  if (text.size() <= kMax) return std::string(text);
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;  // not inside a UTF-8 sequence
  return std::string(text.substr(0, cut)) + "…";
}

inline std::string overflow_message(std::string_view lexeme) {
  return "number overflow parsing '" + fragment(lexeme) + "'";
}

// The length of the UTF-8 sequence at p (before end), or 0 when it is not well-formed.
inline std::size_t utf8_length(const char* p, const char* end) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const auto left = static_cast<std::size_t>(end - p);
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < left && u[i] >= lo && u[i] <= hi;
  };
  const unsigned char c = u[0];
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

inline int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at raw[i], stepping over it.
inline bool code_unit(std::string_view raw, std::size_t& i, std::uint32_t& unit) {
  if (raw.size() - i < 6 || raw[i] != '\\' || raw[i + 1] != 'u') return false;
  unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int h = hex(raw[k]);
    if (h < 0) return false;
    unit = unit << 4 | static_cast<std::uint32_t>(h);
  }
  i += 6;
  return true;
}

// Decodes the escapes of a checked string's raw contents; out receives at most raw.size() bytes.
template <class Put>
void unescape(std::string_view raw, Put put) {
  static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '\\') {
      put(raw[i++]);
      continue;
    }
    if (auto k = kFrom.find(raw[i + 1]); k != std::string_view::npos) {
      put(kTo[k]);
      i += 2;
      continue;
    }
    std::uint32_t cp = 0, low = 0;
    code_unit(raw, i, cp);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      code_unit(raw, i, low);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (cp < 0x80) {
      put(static_cast<char>(cp));
    } else if (cp < 0x800) {
      put(static_cast<char>(0xC0 | cp >> 6));
      put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      put(static_cast<char>(0xE0 | cp >> 12));
      put(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      put(static_cast<char>(0xF0 | cp >> 18));
      put(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      put(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      put(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

}  // namespace lex

// The first pass: checks the text and counts the elements of each non-empty container.
bool check(std::string_view text, std::vector<std::uint32_t>& counts);
// The error of a text the first pass refused, as nlohmann's parser reports it.
Error syntax_error(std::string_view text);
// The text as a JSON string, quotes included.
void escape_into(SecretString& out, std::string_view text);

}  // namespace nb_base::json
