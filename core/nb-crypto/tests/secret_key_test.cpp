/*
 * Checks the typed form of a 16-byte secret key: to_display writes it as a prefix, 26 base-32
 * characters and a check symbol, and parse reads it back. Fixed texts pin the encoding, and random
 * keys show that the round trip holds. The last two tests mark the border between what parse
 * forgives, such as case, spacing and look-alike letters, and what it refuses with
 * InvalidSecretKey.
 */
#include "nb_crypto/secret_key.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "test_util.hpp"

namespace nb_crypto {
namespace {

using test::hex;
using test::unhex;

// The argument must decode to at least 16 bytes, since building the fixed-size span does not check
// the length.
SecretKey key_of(std::string_view hex_bytes) {
  const auto bytes = unhex(hex_bytes);
  return SecretKey(std::span<const std::uint8_t, 16>(bytes.data(), 16));
}

// Expected texts computed apart from this code (Python, from the definition of the form).
TEST(SecretKey, DisplayForm) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  // 26 characters hold 130 bits, so two zero bits go in front of the key's 128. In the third row
  // the fourth character takes the last three bits of byte 01 and the first two of byte 02: 00100,
  // which is 4.
  const Case cases[] = {
      {"00000000000000000000000000000000", "N1-000000-00000-00000-00000-00000-Q"},
      {"ffffffffffffffffffffffffffffffff", "N1-7ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-T"},
      {"000102030405060708090a0b0c0d0e0f", "N1-000410-61050-R3GG2-8A1C6-0T3GF-Y"},
  };
  for (const auto& c : cases) {
    const SecretKey key = key_of(c.bytes);
    const std::string text(key.to_display().view());
    EXPECT_EQ(text, c.text);
    auto parsed = SecretKey::parse(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(hex(parsed->bytes()), c.bytes);
  }
}

TEST(SecretKey, RandomKeysRoundTripWithoutAmbiguousLetters) {
  for (int i = 0; i < 200; ++i) {
    const SecretKey key = SecretKey::generate();
    const std::string text(key.to_display().view());
    EXPECT_EQ(text.find_first_of("ILOU", 3), std::string::npos) << text;
    // The other 25 characters carry 125 bits, which leaves 3 for the first one, so it cannot
    // exceed 7.
    EXPECT_LE(text[3], '7');
    auto parsed = SecretKey::parse(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, key);
  }
}

// A key whose display form has a 0 and a 1 in its data and in its check symbol, so that every
// alias can be typed.
std::string canonical_with_aliases() {
  for (int i = 0;; ++i) {
    const SecretKey key = SecretKey::generate();
    std::string text(key.to_display().view());
    const bool check_alias = text[34] == '0' || text[34] == '1';
    // Index 34 is the check symbol, the last of 35 characters. When a digit is absent, find
    // returns npos, which is larger than 34, so the same comparison covers that case as well.
    if (check_alias && text.find('0', 3) < 34 && text.find('1', 3) < 34) return text;
  }
}

TEST(SecretKey, ParseAcceptsTolerantForms) {
  const std::string canonical = canonical_with_aliases();
  const auto expected = SecretKey::parse(canonical);
  ASSERT_TRUE(expected.has_value());

  std::string lower = canonical;
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string undashed;
  for (char c : canonical)
    if (c != '-') undashed += c;
  std::string spaced = canonical;
  for (char& c : spaced)
    if (c == '-') c = ' ';
  spaced.replace(2, 1, "\n");
  // Dashes are ignored wherever they stand, even inside the prefix or doubled.
  std::string moved_dashes = "N-1" + undashed.substr(2, 5) + "--" + undashed.substr(7);
  std::string aliased = canonical;
  for (std::size_t i = 3; i < aliased.size(); ++i) {
    if (aliased[i] == '0') aliased[i] = 'O';
    if (aliased[i] == '1') aliased[i] = (i % 2) ? 'I' : 'l';
  }
  // The ideographic space and the no-break space take several bytes in UTF-8, so parse has to
  // decode characters and not just skip ASCII blanks.
  std::string unicode_space = "\u3000" + canonical.substr(0, 9) + "\u00a0" + canonical.substr(9);

  for (const std::string& text :
       {lower, undashed, spaced, moved_dashes, aliased, unicode_space, " " + canonical + "\t"}) {
    auto parsed = SecretKey::parse(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, *expected) << text;
  }
}

TEST(SecretKey, ParseRefusals) {
  const std::string good(key_of("000102030405060708090a0b0c0d0e0f").to_display().view());
  std::string wrong_check = good;
  wrong_check.back() = wrong_check.back() == 'Z' ? 'Y' : 'Z';
  // An 8 needs a fourth bit in the first character, which would make the value longer than 128
  // bits.
  std::string first_digit_8 = good;
  first_digit_8[3] = '8';
  std::string with_u = good;
  // U is outside the alphabet and, unlike I, L and O, stands for no digit.
  with_u[10] = 'U';
  std::string non_ascii = good;
  non_ascii.replace(10, 1, "\u00c9");

  const std::string cases[] = {
      wrong_check,
      first_digit_8,
      with_u,
      non_ascii,
      good.substr(0, 34),     // 26-character body
      good + "0",             // 28-character body
      good.substr(3),         // no prefix
      "N2" + good.substr(2),  // another version
      "M1" + good.substr(2),
      good.substr(0, 12) + "*" + good.substr(13),
      "",
      "N1",
      "\xff" + good,  // not UTF-8
  };
  for (const auto& text : cases) {
    auto parsed = SecretKey::parse(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(), CryptoError::InvalidSecretKey) << text;
  }
}

}  // namespace
}  // namespace nb_crypto
