/*
 * Checks how secrets are shown and spoken: the fixed mask, runs of letters, digits and symbols,
 * grouped codes, and the tile and monogram of a name. Each function is called with a literal text
 * and its result compared, with no state in between. Many cases use text outside ASCII, where one
 * visible character takes several bytes or code points.
 */
#include "nb_kit_platform/secret_display.hpp"

#include <gtest/gtest.h>

namespace nb_kit_platform::SecretDisplay {
namespace {

TEST(SecretDisplay, MaskIsTenBulletsAndNothingElse) {
  // A bullet is three bytes in UTF-8, so ten of them make 30, and the loop steps by three.
  EXPECT_EQ(mask.size(), 30u);
  for (std::size_t i = 0; i < mask.size(); i += 3)
    EXPECT_EQ(mask.substr(i, 3), "\u2022");
}

// Neighbouring characters of one kind share a run, so "ab12!?c" gives four. A space joins the
// letters around it, and an empty text gives no runs.
TEST(SecretDisplay, RunsSplitWhereTheKindChanges) {
  const struct {
    const char* text;
    std::vector<SecretDisplay::Run> runs;
  } cases[] = {
      {"ab12!?c",
       {{Kind::letter, "ab"}, {Kind::digit, "12"}, {Kind::symbol, "!?"}, {Kind::letter, "c"}}},
      {"a b", {{Kind::letter, "a b"}}},
      {"\u00bd", {{Kind::symbol, "\u00bd"}}},  // ½ is numeric, not a decimal digit
      {"x\u00b2", {{Kind::letter, "x"}, {Kind::symbol, "\u00b2"}}},
      {"\u0663\u0664", {{Kind::digit, "\u0663\u0664"}}},               // Arabic-Indic digits
      {"e\u0301!", {{Kind::letter, "e\u0301"}, {Kind::symbol, "!"}}},  // one character, accent kept
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(runs(c.text), c.runs) << c.text;
}

// Only codes of six to eight ASCII digits are split: 3 + 3, 3 + 4 and 4 + 4, with a thin space
// between the halves. The spoken form separates all characters by spaces and puts a comma at the
// same split, so both must change together.
TEST(SecretDisplay, CodesAreGroupedAndSpoken) {
  const struct {
    const char* code;
    const char* grouped;
    const char* spoken;
  } cases[] = {
      {"123456", "123\u2009456", "1 2 3, 4 5 6"},
      {"1234567", "123\u20094567", "1 2 3, 4 5 6 7"},
      {"12345678", "1234\u20095678", "1 2 3 4, 5 6 7 8"},
      {"12345", "12345", "1 2 3 4 5"},
      {"123456789", "123456789", "1 2 3 4 5 6 7 8 9"},
      {"12345a", "12345a", "1 2 3 4 5 a"},
      {"\uff11\uff12\uff13\uff14\uff15\uff16", "\uff11\uff12\uff13\uff14\uff15\uff16",
       "\uff11 \uff12 \uff13 \uff14 \uff15 \uff16"},  // full-width digits stay whole
      {"ABC", "ABC", "A B C"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(groupedCode(c.code), c.grouped) << c.code;
    EXPECT_EQ(spokenCode(c.code), c.spoken) << c.code;
  }
}

TEST(SecretDisplay, TilesAndMonograms) {
  // These numbers pin the mapping from name to tile: a change in how it is computed would move
  // names to other tiles. "a" and "A" share one.
  EXPECT_EQ(tileIndex(""), 8);
  EXPECT_EQ(tileIndex("a"), 3);
  EXPECT_EQ(tileIndex("A"), 3);
  EXPECT_EQ(tileIndex("ab"), 1);
  EXPECT_EQ(tileIndex("Bank"), 4);
  EXPECT_EQ(tileIndex("\U0001F600"), 7);
  // The monogram is the first character after leading spaces and tabs, in upper case, or "?" when
  // nothing is left.
  EXPECT_EQ(monogram("  github"), "G");
  EXPECT_EQ(monogram("   "), "?");
  EXPECT_EQ(monogram(""), "?");
  // Upper-casing can lengthen the text: sharp s becomes two letters.
  EXPECT_EQ(monogram("\u00dfeta"), "SS");
  EXPECT_EQ(monogram("\tzed"), "Z");
  EXPECT_EQ(monogram("\nzed"), "\n");  // line breaks are not trimmed
  // A flag is two code points but one visible character, so it must not be cut in half.
  EXPECT_EQ(monogram("\U0001F1E9\U0001F1EA flag"), "\U0001F1E9\U0001F1EA");
}

}  // namespace
}  // namespace nb_kit_platform::SecretDisplay
