/*
 * Trims blanks by moving two byte offsets inward, one code point at a time, and returns a view
 * into the caller's buffer, which must outlive it.
 */
#include "text.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace nb_kit_platform::detail {

std::string_view trimBlanks(std::string_view text) {
  auto blank = [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; };
  // Walk in UTF-8 to keep byte offsets.
  std::size_t start = 0, end = text.size();
  while (start < end) {
    UChar32 c;
    int32_t i = static_cast<int32_t>(start);
    U8_NEXT(text.data(), i, static_cast<int32_t>(end), c);
    // Malformed UTF-8 decodes to a negative value and ends the trimming, so broken bytes are kept.
    if (c < 0 || !blank(c)) break;
    start = static_cast<std::size_t>(i);
  }
  while (end > start) {
    UChar32 c;
    int32_t i = static_cast<int32_t>(end);
    U8_PREV(text.data(), static_cast<int32_t>(start), i, c);
    if (c < 0 || !blank(c)) break;
    end = static_cast<std::size_t>(i);
  }
  return text.substr(start, end - start);
}

}  // namespace nb_kit_platform::detail
