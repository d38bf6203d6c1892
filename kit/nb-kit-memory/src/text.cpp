/*
 * Counts, lower-cases and trims UTF-8 text. Each entry point settles its cheap or hopeless cases
 * first: plain ASCII avoids ICU, and malformed UTF-8 falls back to a byte count or to unchanged
 * text. Trimming decodes one code point at a time from either end, so those decoders run only
 * after the text has been checked as valid.
 */
#include "text.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

#include "nb_base/unicode.hpp"

namespace nb_kit_memory {
namespace {

bool isLineBreak(char32_t c) {
  // 0x0A to 0x0D covers LF, VT, FF and CR; the others are NEL and the Unicode line and paragraph
  // separators.
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The code point that ends at `end` (exclusive) of valid UTF-8, and its length.
std::pair<char32_t, std::size_t> lastCodePoint(std::string_view text) {
  // Needs non-empty text: with size 0 the subtraction would wrap around.
  std::size_t start = text.size() - 1;
  // Continuation bytes look like 10xxxxxx, so this steps back to the lead byte: for "aé" from
  // index 2 to 1, giving n = 2.
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data() + start);
  const std::size_t n = text.size() - start;
  char32_t c = n == 1 ? p[0] : n == 2 ? p[0] & 0x1F : n == 3 ? p[0] & 0x0F : p[0] & 0x07;
  for (std::size_t i = 1; i < n; ++i)
    c = (c << 6) | (p[i] & 0x3F);
  return {c, n};
}

std::pair<char32_t, std::size_t> firstCodePoint(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = p[0] < 0x80 ? 1 : p[0] < 0xE0 ? 2 : p[0] < 0xF0 ? 3 : 4;
  char32_t c = n == 1 ? p[0] : n == 2 ? p[0] & 0x1F : n == 3 ? p[0] & 0x0F : p[0] & 0x07;
  for (std::size_t i = 1; i < n && i < text.size(); ++i)
    c = (c << 6) | (p[i] & 0x3F);
  return {c, std::min(n, text.size())};
}

bool isSpaceOrTab(char32_t c) {
  return nb_base::is_white_space(c) && !isLineBreak(c);
}

}  // namespace

std::size_t characterCount(std::string_view text) {
  if (!nb_base::is_valid_utf8(text)) return text.size();
  // CR is kept off this shortcut because CR LF forms one grapheme cluster: "a\r\n" is 3 bytes but
  // 2 characters.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; }))
    return text.size();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, decltype(&utext_close)> ut(
      utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status),
      &utext_close);
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> it(
      ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status), &ubrk_close);
  // ICU calls do nothing once status holds a failure, so one check covers both opens.
  if (U_FAILURE(status)) return text.size();
  ubrk_setUText(it.get(), ut.get(), &status);
  if (U_FAILURE(status)) return text.size();
  std::size_t count = 0;
  for (auto pos = ubrk_next(it.get()); pos != UBRK_DONE; pos = ubrk_next(it.get()))
    ++count;
  return count;
}

std::string lowercased(std::string_view text) {
  // ASCII lower-cases byte by byte, without the round trip through UTF-16.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  auto lower = nb_base::to_lower(text);
  return lower ? std::move(*lower) : std::string(text);
}

std::string_view trimSpacesAndTabs(std::string_view text) {
  if (!nb_base::is_valid_utf8(text)) return text;
  while (!text.empty()) {
    const auto [c, n] = firstCodePoint(text);
    if (!isSpaceOrTab(c)) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    const auto [c, n] = lastCodePoint(text);
    if (!isSpaceOrTab(c)) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace nb_kit_memory
