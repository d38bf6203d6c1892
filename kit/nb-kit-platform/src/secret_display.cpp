/*
 * Prepares secrets and item names for the screen and for speech. Text is split into user-perceived
 * characters by characters(), so that a base letter and its accents or a joined emoji stay
 * together; runs(), groupedCode(), spokenCode() and monogram() build on that split. spokenCode()
 * takes its pauses from the thin space that groupedCode() inserts, so the two must keep the same
 * separator. tileIndex() hashes code points instead and needs no break iterator.
 */
#include "nb_kit_platform/secret_display.hpp"

#include "text.hpp"

#include <cstdint>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

namespace nb_kit_platform::SecretDisplay {
namespace {

// The text's extended grapheme clusters, as UTF-8 pieces.
std::vector<icu::UnicodeString> characters(std::string_view text) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::vector<icu::UnicodeString> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // With no iterator the list stays empty: runs() then yields nothing, groupedCode() returns its
  // input unchanged and monogram() falls back to "?".
  if (U_FAILURE(status)) return out;
  it->setText(u);
  for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE;
       start = end, end = it->next()) {
    out.emplace_back(u, start, end - start);
  }
  return out;
}

std::string utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

Kind kindOf(const icu::UnicodeString& character) {
  bool allDecimal = character.length() > 0;
  for (int32_t i = 0; i < character.length();) {
    const UChar32 c = character.char32At(i);
    if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_DECIMAL) allDecimal = false;
    i += U16_LENGTH(c);
  }
  if (allDecimal) return Kind::digit;
  const UChar32 first = character.char32At(0);
  // Whitespace counts as a letter, so "ab cd" stays one run. A digit with a combining mark fails
  // the loop above and ends up as a symbol.
  if (u_hasBinaryProperty(first, UCHAR_ALPHABETIC) || u_isUWhiteSpace(first)) return Kind::letter;
  return Kind::symbol;
}

}  // namespace

std::vector<Run> runs(std::string_view text) {
  std::vector<Run> out;
  for (const auto& character : characters(text)) {
    const Kind kind = kindOf(character);
    if (out.empty() || out.back().kind != kind) out.push_back({kind, {}});
    character.toUTF8String(out.back().text);
  }
  return out;
}

std::string groupedCode(std::string_view code) {
  const auto chars = characters(code);
  const std::size_t n = chars.size();
  if (n < 6 || n > 8) return std::string(code);
  for (const auto& c : chars) {
    if (c.length() != 1 || c[0] < '0' || c[0] > '9') return std::string(code);
  }
  // Each character was checked to be one ASCII digit, so n is also the byte count and n / 2 a
  // valid byte offset. Seven digits split as 3 and 4: "1234567" becomes "123", a thin space,
  // "4567".
  return std::string(code.substr(0, n / 2)) + "\u2009" + std::string(code.substr(n / 2));
}

std::string spokenCode(std::string_view code) {
  const std::string grouped = groupedCode(code);
  std::string out;
  std::string_view rest = grouped;
  bool firstGroup = true;
  while (true) {
    const auto cut = rest.find("\u2009");
    const std::string_view group = rest.substr(0, cut);
    if (!firstGroup) out += ", ";
    firstGroup = false;
    bool firstChar = true;
    for (const auto& c : characters(group)) {
      if (!firstChar) out += ' ';
      firstChar = false;
      out += utf8(c);
    }
    if (cut == std::string_view::npos) break;
    rest = rest.substr(cut + std::string_view("\u2009").size());
  }
  return out;
}

int tileIndex(std::string_view text) {
  if (text.empty()) return 8;
  std::uint64_t h = 7;
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    h = h * 31 + u.charAt(i);  // the scalar's first UTF-16 unit
    i += U16_LENGTH(c);
  }
  // The result lies in 1 to 8. For "a", 7 * 31 + 97 = 314, and 314 % 8 + 1 = 3. Empty text would
  // give 7 % 8 + 1 = 8, the value returned early above.
  return static_cast<int>(h % 8) + 1;
}

std::string monogram(std::string_view text) {
  const std::string_view trimmed = detail::trimBlanks(text);
  const auto chars = characters(trimmed);
  if (chars.empty()) return "?";
  icu::UnicodeString first = chars.front();
  first.toUpper(icu::Locale::getRoot());
  return utf8(first);
}

}  // namespace nb_kit_platform::SecretDisplay
