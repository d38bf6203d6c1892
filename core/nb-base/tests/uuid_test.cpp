/*
 * Holds Uuid to its text form, its version bits and its byte order. The parsing tests fix which
 * spellings are read and which message each refused one gets. The others check that fresh v4 ids
 * differ and survive a trip through text, and that comparison starts at the first byte.
 */
#include "nb_base/uuid.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace nb_base {
namespace {

constexpr std::string_view kCanonical = "f81d4fae-7dec-11d0-a765-00a0c91e6bf6";

TEST(Uuid, ReaderAcceptsTheStandardForms) {
  // Four shapes pass: 36 characters with hyphens, 32 without, 38 in braces and 45 after urn:uuid:,
  // with hex digits in either case.
  const char* forms[] = {
      "f81d4fae-7dec-11d0-a765-00a0c91e6bf6",   "F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6",
      "f81D4fAE-7dec-11D0-a765-00A0c91e6BF6",   "f81d4fae7dec11d0a76500a0c91e6bf6",
      "F81D4FAE7DEC11D0A76500A0C91E6BF6",       "{f81d4fae-7dec-11d0-a765-00a0c91e6bf6}",
      "{F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6}", "urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6",
  };
  for (const char* text : forms) {
    const auto u = Uuid::parse(text);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result holding a value.
    ASSERT_TRUE(u.has_value()) << text << ": " << u.error().message;
    EXPECT_EQ(u->to_string(), kCanonical) << text;
    EXPECT_EQ(u->bytes[0], 0xf8);  // RFC 4122 order: time_low first, big-endian
    EXPECT_EQ(u->bytes[15], 0xf6);
  }
}

TEST(Uuid, ReaderRefusesEverythingElse) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Positions count from 1 over the whole input: the g in the braced case is the id's 35th
  // character and is reported at 36. Round brackets and an upper-case URN:UUID: are reported as
  // bad lengths, though accepted forms have those lengths.
  const Case cases[] = {
      {"", "invalid length 0"},
      {"f81d4fae-7dec-11d0-a765-00a0c91e6bf", "invalid length 35"},
      {"f81d4fae-7dec-11d0-a765-00a0c91e6bf6 ", "invalid length 37"},
      {" f81d4fae-7dec-11d0-a765-00a0c91e6bf6", "invalid length 37"},
      {"f81d4fae7-dec-11d0-a765-00a0c91e6bf6", "expected `-` at position 9, found `7`"},
      {"f81d4fae-7dec-11d0-a765-00a0c91e-6bf", "expected a hex digit at position 33, found `-`"},
      {"g81d4fae-7dec-11d0-a765-00a0c91e6bf6", "at position 1, found `g`"},
      {"f81d4fae-7dec-11d0-a765-00a0c91e6bf\xff", "found `\\xff`"},
      {"f81d4fae7dec11d0a76500a0c91e6bfz", "at position 32, found `z`"},
      {"f81d4fae-7dec11d0-a76500a0c91e6bf6", "invalid length 34"},
      {"{f81d4fae7dec11d0a76500a0c91e6bf6}", "invalid length 34"},
      {"{f81d4fae-7dec-11d0-a765-00a0c91e6bf6", "invalid length 37"},
      {"(f81d4fae-7dec-11d0-a765-00a0c91e6bf6)", "invalid length 38"},
      {"{f81d4fae-7dec-11d0-a765-00a0c91e6bg6}", "at position 36, found `g`"},
      {"URN:UUID:f81d4fae-7dec-11d0-a765-00a0c91e6bf6", "invalid length 45"},
      {"urn:uuid:f81d4fae7dec11d0a76500a0c91e6bf6", "invalid length 41"},
      {"+81d4fae-7dec-11d0-a765-00a0c91e6bf6", "found `+`"},
  };
  for (const auto& c : cases) {
    const auto u = Uuid::parse(c.text);
    ASSERT_FALSE(u.has_value()) << c.text;
    EXPECT_NE(u.error().message.find(c.error), std::string::npos)
        << c.text << " -> " << u.error().message;
  }
}

TEST(Uuid, V4HasVersionAndVariantAndIsFresh) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 200; ++i) {
    const Uuid u = Uuid::v4();
    EXPECT_EQ(u.bytes[6] >> 4, 4);
    EXPECT_EQ(u.bytes[8] >> 6, 2);
    const std::string text = u.to_string();
    EXPECT_EQ(text.size(), 36u);
    // Eight digits, a hyphen, four digits and a hyphen fill indexes 0 to 13, so index 14 shows the
    // high half of byte 6.
    EXPECT_EQ(text[14], '4');
    EXPECT_EQ(Uuid::parse(text), u);
    EXPECT_TRUE(seen.insert(u).second);
  }
}

TEST(Uuid, NilBytesAndOrdering) {
  EXPECT_TRUE(Uuid::nil().is_nil());
  EXPECT_EQ(Uuid::nil().to_string(), "00000000-0000-0000-0000-000000000000");
  std::array<std::uint8_t, 16> raw{};
  raw[15] = 1;
  const Uuid one = Uuid::from_bytes(raw);
  EXPECT_FALSE(one.is_nil());
  EXPECT_LT(Uuid::nil(), one);  // bytewise order, as sorted ids need
  raw[0] = 1;
  raw[15] = 0;
  // The first byte decides, so 01 00 ... 00 sorts after 00 ... 00 01.
  EXPECT_LT(one, Uuid::from_bytes(raw));
}

}  // namespace
}  // namespace nb_base
