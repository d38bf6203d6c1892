#include "nb_base/unicode.hpp"

#include <gtest/gtest.h>

namespace nb_base {
namespace {

TEST(Unicode, Utf8Validation) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {std::string_view("nul\0inside", 10), true},
      {"\xC3\xA9", true},           // é
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong, 3 bytes
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},          // truncated
      {"\x80", false},              // lone continuation
      {"ok\xFF", false},
      {"\xC3\xA9\xC3", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

// ASCII runs are stepped over several bytes at a time: a fault anywhere in a long text is found,
// at its own byte.
TEST(Unicode, Utf8FaultAtEveryPlace) {
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123";
  for (std::string_view inserted : {"\xFF", "\xC0\xAF", "\xE2\x82", "\x80"}) {
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      const std::string text = plain.substr(0, at) + std::string(inserted) + plain.substr(at);
      EXPECT_FALSE(is_valid_utf8(text)) << at;
      EXPECT_EQ(nfkd(text).error().message, "invalid UTF-8 at byte " + std::to_string(at + 1));
      EXPECT_TRUE(is_valid_utf8(plain.substr(0, at) + "\xC3\xA9" + plain.substr(at))) << at;
    }
  }
}

TEST(Unicode, WhiteSpaceIsTheUnicodeProperty) {
  // White_Space has exactly these 25 code points.
  const char32_t expected[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                               0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                               0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                               0x2029, 0x202F, 0x205F, 0x3000};
  std::vector<char32_t> found;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_white_space(c)) found.push_back(c);
  }
  EXPECT_EQ(found, std::vector<char32_t>(std::begin(expected), std::end(expected)));
}

TEST(Unicode, TrimWhiteSpace) {
  struct Case {
    std::string_view text, trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"abc", "abc"},
      {" \t\r\n abc \n", "abc"},
      {"\xC2\xA0pass word\xE3\x80\x80", "pass word"},  // no-break and ideographic spaces
      {"\xE2\x80\xA8x\xC2\x85", "x"},                  // line separator, next line
      {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},  // ZWSP and BOM are not
      {"\xFF x ", "\xFF x"},                                       // invalid bytes stop trimming
      {" x \xC3", "x \xC3"},
      {" \xE3\x80", "\xE3\x80"},  // truncated ideographic space
  };
  for (const auto& c : cases)
    EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

TEST(Unicode, Nfkd) {
  struct Case {
    std::string_view text, normalized;
  };
  const Case cases[] = {
      {"", ""},
      {"password", "password"},
      {"\xC3\xA9", "e\xCC\x81"},                                 // é decomposes
      {"e\xCC\x81", "e\xCC\x81"},                                // already decomposed
      {"\xEF\xAC\x81", "fi"},                                    // the ligature U+FB01
      {"\xEF\xBC\xA1\xEF\xBC\x91", "A1"},                        // full-width forms
      {"\xE2\x84\xAB", "A\xCC\x8A"},                             // Angstrom sign
      {"\xED\x95\x9C", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"},  // Hangul syllable
      {"\xC2\xA0", " "},                                         // no-break space folds
  };
  for (const auto& c : cases) {
    const auto got = nfkd(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(got->view(), c.normalized) << c.text;
  }
  EXPECT_FALSE(nfkd("bad\xFF").has_value());
  EXPECT_EQ(nfkd("ab\xC0\xAF").error().message, "invalid UTF-8 at byte 3");
}

TEST(Unicode, NfkdAtItsLargestExpansion) {
  // U+FDFA becomes 18 code points, the most any character grows.
  std::string text;
  for (int i = 0; i < 500; ++i)
    text += "\xEF\xB7\xBA";
  const auto got = nfkd(text);
  ASSERT_TRUE(got.has_value());
  const auto one = nfkd("\xEF\xB7\xBA");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(got->size(), 500 * one->size());
  EXPECT_EQ(one->size(), 33u);  // 18 code points: 15 Arabic letters of 2 bytes, 3 spaces
}

TEST(Unicode, ToLowerIsTheFullMapping) {
  struct Case {
    std::string_view text, lower;
  };
  const Case cases[] = {
      {"", ""},
      {"MiXeD 123", "mixed 123"},
      {"\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9"},                  // ÀÉ
      {"\xC4\xB0", "i\xCC\x87"},                                 // İ becomes two code points
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // final sigma
      {"\xE1\xBA\x9E", "\xC3\x9F"},                              // capital sharp s
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                          // full-width A
  };
  for (const auto& c : cases)
    EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
  EXPECT_FALSE(to_lower("A\x80").has_value());
}

TEST(Unicode, LossyReplacesEachMaximalSubpart) {
  // The example of the Unicode Standard's "U+FFFD substitution of maximal subparts".
  EXPECT_EQ(utf8_lossy("\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c\xEF\xBF\xBD\xEF\xBF\xBD"
            "d");
  EXPECT_EQ(utf8_lossy("\xC3\xA9 ok"), "\xC3\xA9 ok");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy(""), "");
}

}  // namespace
}  // namespace nb_base
