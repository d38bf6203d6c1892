// The plaintext value: number kinds, its own equality and the sorted compact writer.
#include "nb_engine/value.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace nb_engine {
namespace {

using test::parsed;

// Each pair is parsed from text, so the table checks the kind the parser picks for a number along
// with the comparison itself.
TEST(JsonValue, EqualityFollowsKindsAndIgnoresMemberOrder) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"1", "1.0", false},  // an integer never equals a fractional number
      {"1.0", "1.00", true},
      {"1e2", "100.0", true},
      {"0", "-0", false},  // -0 is written as a negative integer
      {"-1", "-1", true},
      {"18446744073709551615", "18446744073709551615", true},
      {"18446744073709551616", "1.8446744073709551616e19", true},  // floating beyond u64
      {"\"a\"", "\"a\"", true},
      {"\"a\"", "\"A\"", false},
      {"null", "false", false},
      {"[1,2]", "[2,1]", false},
      {R"({"a":1,"b":[true]})", R"({"b":[true],"a":1})", true},
      {R"({"a":1})", R"({"a":1,"b":null})", false},
      {"{}", "[]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parsed(c.a) == parsed(c.b), c.equal) << c.a << " vs " << c.b;
  }
}

TEST(JsonValue, WritesCompactlyWithSortedMembersAndKeptLexemes) {
  // Members are out of order at both levels and spaced. 1.50 and 1e3 must come back as spelled,
  // which a round trip through a double would lose, and the array keeps its order.
  const JsonValue v = parsed(R"({ "z": 1.50, "a": {"y": -0, "b": "x\n"}, "m": [1e3, null] })");
  EXPECT_EQ(v.to_json().view(), R"({"a":{"b":"x\n","y":-0},"m":[1e3,null],"z":1.50})");
}

TEST(JsonValue, LaterDuplicateMemberWins) {
  const JsonValue v = parsed(R"({"k":1,"k":2})");
  // The second k replaces the first instead of being stored beside it, so one member remains.
  ASSERT_EQ(v.members().size(), 1u);
  EXPECT_EQ(v.find("k")->as_u64(), 2u);
}

TEST(JsonValue, IntegerAccessorsKeepTheirRanges) {
  EXPECT_EQ(parsed("18446744073709551615").as_u64(), UINT64_MAX);
  EXPECT_EQ(parsed("-1").as_u64(), std::nullopt);
  // A whole value written with a fraction stays fractional; the accessor does not convert it.
  EXPECT_EQ(parsed("3.0").as_u64(), std::nullopt);
  EXPECT_EQ(parsed("-9223372036854775808").as_i64(), INT64_MIN);
  // This is 2^63, one past INT64_MAX, so it is refused rather than wrapped to a negative number.
  EXPECT_EQ(parsed("9223372036854775808").as_i64(), std::nullopt);
  // Reads as plain 0 here, although equality keeps -0 and 0 apart.
  EXPECT_EQ(parsed("-0").as_i64(), 0);
  EXPECT_EQ(JsonValue::integer(-5), parsed("-5"));
  EXPECT_EQ(JsonValue::integer(5), parsed("5"));
}

TEST(JsonValue, SetAndEraseTouchOnlyObjects) {
  JsonValue list = parsed("[1]");
  // On an array both calls do nothing and report nothing.
  list.set("seq", JsonValue::unsigned_integer(3));
  list.erase("x");
  EXPECT_EQ(list, parsed("[1]"));
  JsonValue obj = parsed(R"({"a":1,"b":2})");
  obj.set("a", JsonValue::string("x"));
  obj.erase("b");
  EXPECT_EQ(obj.to_json().view(), R"({"a":"x"})");
}

TEST(JsonValue, RefusesWhatIsNotOneJsonValue) {
  // "1 2" starts with a complete value and must fail on what follows it.
  for (std::string_view text : {"", "{", "1 2", "{\"a\":}", "nul"}) {
    EXPECT_FALSE(JsonValue::parse(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace nb_engine
