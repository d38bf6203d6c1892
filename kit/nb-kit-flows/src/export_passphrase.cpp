/*
 * Checks a passphrase typed twice for an export and builds the dated name of the export file. The
 * length check works on a decoded, trimmed copy, while the comparison gets both texts as they were
 * typed. No state is kept between calls.
 */
#include "nb_kit_flows/export_passphrase.hpp"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace nb_kit_flows::ExportPassphrase {
namespace {

// Unicode separators, tab, the line breaks U+000A to U+000D and U+0085.
bool isBlank(UChar32 c) {
  const auto category = U_GET_GC_MASK(c);
  return (category & U_GC_Z_MASK) != 0 || c == '\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85;
}

icu::UnicodeString trimmed(const icu::UnicodeString& text) {
  int32_t start = 0, end = text.length();
  while (start < end && isBlank(text.char32At(start)))
    start = text.moveIndex32(start, 1);
  // Steps by whole code points, so a surrogate pair is not cut in half. Text of blanks alone has
  // start at end already and comes out empty.
  while (end > start) {
    const int32_t before = text.moveIndex32(end, -1);
    if (!isBlank(text.char32At(before))) break;
    end = before;
  }
  return icu::UnicodeString(text, start, end - start);
}

// Counts characters as a reader sees them: an e followed by a combining accent is one. If ICU
// cannot make the iterator, code points are counted and the same text gives two.
int32_t characters(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return text.countChar32();
  it->setText(text);
  int32_t n = 0;
  while (it->next() != icu::BreakIterator::DONE)
    ++n;
  return n;
}

}  // namespace

std::string message(Problem problem) {
  if (problem == Problem::tooShort) {
    return "Use at least " + std::to_string(minimumLength) + " characters.";
  }
  return "The passphrases do not match.";
}

std::optional<Problem> problem(std::string_view passphrase, std::string_view confirmation) {
  const auto typed = icu::UnicodeString::fromUTF8(
      icu::StringPiece(passphrase.data(), static_cast<int32_t>(passphrase.size())));
  // Length is judged first, so a short passphrase that also differs from its confirmation gives
  // tooShort. Blanks at the ends do not count towards the minimum.
  if (characters(trimmed(typed)) < minimumLength) return Problem::tooShort;
  if (!nb_kit::canonicallyEqual(passphrase, confirmation)) return Problem::mismatch;
  return std::nullopt;
}

std::string fileName(nb_kit::Date at) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString(u"yyyy-MM-dd"), icu::Locale("en_US_POSIX"),
                               status);
  // The day is the local one: 23:30 UTC on 1 March gives 2 March in a zone one hour ahead.
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  format.setTimeZone(*zone);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
  icu::UnicodeString text;
  format.format(static_cast<UDate>(ms.count()), text);
  std::string day;
  text.toUTF8String(day);
  return "Nimbrale Export " + day + ".nbex";
}

}  // namespace nb_kit_flows::ExportPassphrase
