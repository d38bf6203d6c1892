/*
 * Checks the JSON reader and writer at two levels: generic values, which keep member order,
 * duplicates and the spelling of numbers, and typed records, read from an object or an array. Most
 * tests are tables of input text with the expected value or the exact error, so the wording and
 * position of errors are part of what is fixed here. The record types come from the fixture
 * header, and their declarations decide which members may be absent, null or cut off. The last
 * part writes generated records, reads them back and writes them again, expecting the same bytes.
 */
#include "nb_base/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "json_test_records.hpp"
#include "nb_test/freed_blocks.hpp"

namespace {

using namespace json_fixture;
namespace json = nb_base::json;
using nb_base::Bytes;
using nb_base::SecretBytes;
using nb_base::SecretString;
using nb_base::Uuid;

// The lower-case hyphenated form, which is also the form the writer gives, so the same text serves
// as input and as expected output.
constexpr std::string_view kKid = "00112233-4455-6677-8899-aabbccddeeff";

std::string error_of(const auto& result) {
  return result ? std::string("no error") : result.error().to_string();
}

// ---- Parsing: one value, whitespace, syntax, depth ----

TEST(JsonParse, AcceptsExactlyOneValue) {
  struct Case {
    std::string text;
    bool ok;
  };
  // 128 arrays inside each other must still read; the test of the nesting limit below covers the
  // first depth that is refused.
  const std::string deep_ok = std::string(128, '[') + std::string(128, ']');
  // In "\x00b" the hex escape takes in the b, so that case holds the single byte 0x0B, a raw
  // vertical tab. The case after it holds a real NUL and passes its length, 5, because a string
  // built from a bare literal would end at the NUL.
  const Case cases[] = {
      {"{}", true},          {" \t\r\n{} \t\r\n", true},
      {"[1,2]", true},       {"\"x\"", true},
      {"{} x", false},       {"{}{}", false},
      {"1 2", false},        {"", false},
      {"   ", false},        {"\xEF\xBB\xBF{}", false},  // a byte-order mark is not whitespace
      {"{}\v", false},       {"{\"a\":1,}", false},
      {"[1,]", false},       {"// c\n{}", false},
      {"NaN", false},        {"01", false},
      {"1.", false},         {"-", false},
      {"1e999", false},      {"\"\\ud800\"", false},  // lone surrogate
      {"\"\xC3\"", false},                            // truncated UTF-8
      {"\"\xFF\"", false},   {"\"a\tb\"", false},     // raw control character
      {"\"a\x00b\"", false}, {std::string("\"a\0b\"", 5), false},
      {"{\"a\" 1}", false},  {"{1:2}", false},
      {"tru", false},        {deep_ok, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::parse(c.text).has_value(), c.ok) << c.text;
  }
}

// Strings are scanned several bytes at a time: whatever stands at any place of a long string,
// as a key or a value, is read (or refused) as it would be alone.
TEST(JsonParse, EachKindOfCharacterAtEveryPlaceOfAString) {
  struct Case {
    std::string raw;  // as written in the text
    // What the reader makes of raw; nullopt when the whole text must be refused.
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {"\\n", "\n"},           {"\\\"", "\""},           {"\\\\", "\\"},
      {"\\u00e9", "\xC3\xA9"}, {"\xC3\xA9", "\xC3\xA9"}, {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\"", std::nullopt},    {"\t", std::nullopt},     {"\x1F", std::nullopt},
      {"\xFF", std::nullopt},  {"\xC3", std::nullopt},   {"\\x", std::nullopt},
  };
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123";
  for (const auto& c : cases) {
    // The filler has 30 characters, so the piece stands at 31 places, from before the first
    // character to after the last. This puts it at every offset within a block of the scan, and
    // across the border between blocks.
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      const std::string raw = plain.substr(0, at) + c.raw + plain.substr(at);
      // The same raw text is key and value, so both paths through the string reader see each case.
      // A lone quote ends the key early and what follows is no longer valid syntax.
      const auto v = json::parse("{\"" + raw + "\":\"" + raw + "\"}");
      ASSERT_EQ(v.has_value(), c.read.has_value()) << raw;
      // The assertion above has already shown that the text was refused, so there is no value to
      // look at.
      if (!c.read) continue;
      const std::string want = plain.substr(0, at) + *c.read + plain.substr(at);
      ASSERT_EQ(v->members().size(), 1u) << raw;
      EXPECT_EQ(v->members()[0].key, want) << raw;
      EXPECT_EQ(v->members()[0].value.text(), want) << raw;
    }
  }
}

TEST(JsonParse, RefusesNestingDeeperThanTheLimit) {
  // Objects and arrays count towards the same limit. The text is never closed, so the expected
  // message also shows that the depth is refused before the end of input is noticed.
  for (const char* open : {"[", "{\"a\":"}) {
    std::string text;
    for (std::size_t i = 0; i < json::max_depth + 1; ++i)
      text += open;
    auto r = json::parse(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "recursion limit exceeded");
  }
  // Hostile depth far beyond the limit fails the same way without exhausting the stack.
  EXPECT_FALSE(json::parse(std::string(1'000'000, '[')));
}

TEST(JsonParse, SyntaxErrorsDoNotQuoteTheInput) {
  // The raw control character stands right behind the password, so the error arises inside the
  // very string that must not be quoted.
  auto r = json::parse("{\"password\":\"hunter2\x01\"}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string().find("hunter2"), std::string::npos) << r.error().to_string();
  EXPECT_EQ(r.error().line, 1u);
}

// A malformed text is refused before any tree is built, and its error is worded without a copy
// of the text, so a string in it (a password) is never left in a freed block.
TEST(JsonParse, MalformedTextLeavesNoCopyOfItsStrings) {
  static constexpr std::string_view kMarker = "Zq7-hunter2-hunter2-Zq7";
  // Twice the marker makes 46 characters, too long for the buffer that common std::string
  // implementations keep inside the object, so a copy would land in a heap block where it can be
  // found.
  const std::string secret = std::string(kMarker) + std::string(kMarker);
  const std::string texts[] = {
      R"({"password":")" + secret + R"("} x)", R"({"password":")" + secret + R"("])",
      R"({"password":")" + secret + "\x01\"}", R"({"password":")" + secret + R"(\u12"})",
      R"(["a",")" + secret + R"(" 1])",        R"({"password":")" + secret + R"(","n":1e999})",
  };
  // Made after texts, so the temporaries that went into building them are already gone. The count
  // is read while texts still lives, so its own blocks do not come into it either.
  nb_test::FreedWithMarker freed(kMarker);
  for (const auto& text : texts)
    EXPECT_FALSE(json::parse(text)) << text;
  EXPECT_EQ(freed.count(), 0);
}

// An error quotes at most 24 bytes of what it names, cut between characters: a wrong-typed
// member or a number may be as long as the whole input.
TEST(JsonErrors, QuoteOnlyAShortCutFragment) {
  // The long string is 1 MiB and the number has 10,000 digits, so an error that quoted them whole
  // could not match the short messages below.
  const std::string xs(1 << 20, 'x'), nines(10'000, '9');
  std::string e_acute;
  for (int i = 0; i < 100; ++i)
    e_acute += "\xC3\xA9";
  struct Case {
    std::string text, message;
  };
  // The limit counts bytes of the quoted fragment: 24 bytes of "é" are 12 whole characters, "1."
  // leaves room for 22 nines, and "1" for 23. The short string with a quote and a newline is not
  // cut but is escaped again in the message. A long fraction is still a finite number and fails
  // only on its type, while 10,001 digits before the point overflow and fail in the parser.
  const Case cases[] = {
      {R"({"v":")" + xs + R"("})",
       "invalid type: string \"" + std::string(24, 'x') + "…\", expected u8"},
      {R"({"v":")" + e_acute + R"("})",
       "invalid type: string \"" + e_acute.substr(0, 24) + "…\", expected u8"},
      {R"({"v":"a\"b\nc"})", R"(invalid type: string "a\"b\nc", expected u8)"},
      {R"({"v":)" + nines.substr(0, 30) + "}",
       "invalid value: integer `" + std::string(24, '9') + "…`, expected u8"},
      {R"({"v":1.)" + nines + "}",
       "invalid type: floating point `1." + std::string(22, '9') + "…`, expected u8"},
      {"[1" + nines + "]", "number overflow parsing '1" + std::string(23, '9') + "…'"},
      {"[1e999]", "number overflow parsing '1e999'"},
      {R"({"v":1,"alg":")" + xs + R"("})",
       "unknown variant `" + std::string(24, 'x') + "…`, expected `xc20p` or `hpke-x25519-chacha`"},
  };
  for (const auto& c : cases) {
    // The texts that start with a bracket fail while being parsed, before the type Envelope
    // matters, so one call serves both kinds of error.
    auto r = json::read<Envelope>(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(JsonParse, KeepsMemberOrderDuplicatesAndLexemes) {
  // The numbers are spelled in ways that a conversion to a number and back would lose: a trailing
  // zero, a negative zero, and an exponent with a capital E and a plus sign.
  auto v = json::parse(R"({"b":1,"a":[1.50,-0,1E+5,true,null],"b":"x"})");
  ASSERT_TRUE(v) << error_of(v);
  ASSERT_EQ(v->members().size(), 3u);
  EXPECT_EQ(v->members()[0].key, "b");
  EXPECT_EQ(v->members()[1].key, "a");
  EXPECT_EQ(v->members()[2].key, "b");
  // Of two members with the same key, find gives the first: 1 here, not "x".
  EXPECT_EQ(v->find("b")->text(), "1");
  EXPECT_EQ(json::to_string(*v), R"({"b":1,"a":[1.50,-0,1E+5,true,null],"b":"x"})");
}

// The kind follows from the spelling and the range together. A point or an exponent makes a number
// floating even when its value is whole, and so does an integer that fits neither 64-bit type,
// such as 18446744073709551616, which is 2^64. Negative zero counts as a negative integer, yet
// both conversions give 0 for it.
TEST(JsonParse, NumberKinds) {
  using K = json::Value::NumberKind;
  struct Case {
    std::string_view text;
    K kind;
    std::optional<std::uint64_t> u64;
    std::optional<std::int64_t> i64;
  };
  const Case cases[] = {
      {"0", K::unsigned_integer, 0, 0},
      {"1", K::unsigned_integer, 1, 1},
      {"-0", K::negative_integer, 0, 0},
      {"-1", K::negative_integer, std::nullopt, -1},
      {"1.0", K::floating, std::nullopt, std::nullopt},
      {"1e0", K::floating, std::nullopt, std::nullopt},
      {"18446744073709551615", K::unsigned_integer, 18446744073709551615u, std::nullopt},
      {"18446744073709551616", K::floating, std::nullopt, std::nullopt},
      {"9223372036854775807", K::unsigned_integer, 9223372036854775807u, 9223372036854775807},
      {"-9223372036854775808", K::negative_integer, std::nullopt,
       std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775809", K::floating, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each number is read once as the whole text, where it ends with the input, and once in an
    // array, where a bracket ends it.
    for (const std::string& text : {std::string(c.text), "[" + std::string(c.text) + "]"}) {
      auto v = json::parse(text);
      ASSERT_TRUE(v) << text;
      const auto& n = v->is_array() ? v->items().at(0) : *v;
      EXPECT_EQ(n.number_kind(), c.kind) << text;
      EXPECT_EQ(n.text(), c.text) << text;
      EXPECT_EQ(n.as_u64(), c.u64) << text;
      EXPECT_EQ(n.as_i64(), c.i64) << text;
    }
  }
  // Values compare by more than their numeric worth: 1 and 1.0 are different values.
  EXPECT_NE(*json::parse("1"), *json::parse("1.0"));
}

TEST(JsonParse, PositionsAreLineAndColumn) {
  // A member's error points where reading stopped: the end of the token, the key of a
  // duplicate, the closing bracket of a record that lacks a member.
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"{\n  \"v\": 256}", "invalid value: integer `256`, expected u8 at line 2 column 10"},
      {"{\"v\":1,\n\"v\":1}", "duplicate field `v` at line 2 column 3"},
      {"{\"v\": 1\n\n}", "missing field `alg` at line 3 column 1"},
      {"{\n\"v\":\"x\"}", "invalid type: string \"x\", expected u8 at line 2 column 7"},
      {"\n\n  [1",
       "syntax error while parsing array - unexpected end of input; expected ']' at "
       "line 3 column 4"},
      {"{\"v\":1}\n x",
       "syntax error while parsing value - invalid literal; expected end of input "
       "at line 2 column 2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(json::read<Envelope>(c.text)), c.error) << c.text;
}

// A container over more lines than its value has room for keeps its end in its list's header,
// through copies and growth.
TEST(JsonParse, EndOfAContainerOverMillionsOfLines) {
  const std::string text = "[" + std::string((1u << 24) + 5, '\n') + "]";
  auto v = json::parse(text);
  ASSERT_TRUE(v);
  const json::Position end{(1u << 24) + 6, 1};
  EXPECT_EQ(v->end_position(), end);
  json::Value copy = *v;
  EXPECT_EQ(copy.end_position(), end);
  // Adding to the empty list makes it allocate room for an element, and the stored end has to move
  // along with it.
  copy.items().push_back(json::Value{});
  EXPECT_EQ(copy.end_position(), end);
}

// ---- Writing ----

TEST(JsonWrite, EscapesExactlyTheRequiredCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"/", R"("/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91\""},
      {"a\"b\\c\nd", R"("a\"b\\c\nd")"},
  };
  for (const auto& c : cases) {
    json::Writer w;
    w.string(c.in);
    EXPECT_EQ(w.view(), c.out);
    // And the reader gives the text back.
    auto back = json::read<std::string>(c.out);
    ASSERT_TRUE(back) << error_of(back);
    EXPECT_EQ(*back, c.in);
  }
  // Bytes that are not UTF-8 are written as U+FFFD, so the text still reads back.
  for (const auto& [in, out] :
       {std::pair{"a\xFF"
                  "b",
                  "a\xEF\xBF\xBD"
                  "b"},
        std::pair{"\xC3", "\xEF\xBF\xBD"},
        std::pair{"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}) {
    // The third input is a surrogate encoded as three bytes, which UTF-8 does not allow; each byte
    // is replaced by itself, so three marks come out. The first literal is split before its b,
    // which would otherwise be read as a further hex digit of the escape.
    json::Writer w;
    w.string(in);
    auto back = json::read<std::string>(w.view());
    ASSERT_TRUE(back) << error_of(back);
    EXPECT_EQ(*back, out);
  }
  // Keys are escaped the same way.
  json::Value obj = json::Value::object();
  // Both the key and the value need an escape, so a key written raw would show in the text below.
  obj.set("a\nb", json::Value::string("\x01"));
  EXPECT_EQ(json::to_string(obj), R"({"a\nb":"\u0001"})");
}

TEST(JsonWrite, WritesGenericValuesCompactly) {
  // Spaces stand in every place where JSON allows them, and none may come through. The spelling
  // 2.0 stays, and empty containers are written without anything inside.
  auto v = json::parse(" { \"a\" : [ 1 , 2.0 , { } , [ ] ] , \"b\" : null } ");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::to_string(*v), R"({"a":[1,2.0,{},[]],"b":null})");
  // The writer that fills a SecretString must give the same text as the ordinary one.
  EXPECT_EQ(json::to_secret_string(*v), R"({"a":[1,2.0,{},[]],"b":null})");
}

// ---- Typed records: object form ----

Envelope sample_envelope() {
  // The base that other tests compare with or alter. alg keeps its default, which is written as
  // xc20p, and enc stays empty, so it is left out on writing. The 24 bytes of n become 32
  // characters; the 4 bytes of ct become 6, without padding.
  Envelope e;
  e.v = 1;
  e.kid = *Uuid::parse(kKid);
  e.n = Bytes(24, 7);
  e.ct = {1, 2, 3, 4};
  return e;
}

TEST(JsonRecord, WritesMembersInDeclarationOrderLeavingOutEmptyBytes) {
  Envelope e = sample_envelope();
  EXPECT_EQ(json::to_string(e),
            R"({"v":1,"alg":"xc20p","kid":"00112233-4455-6677-8899-aabbccddeeff",)"
            R"("n":"BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcH","ct":"AQIDBA"})");
  // The other shape of an envelope: n is empty and drops out, while enc holds 32 bytes and appears
  // last, as 43 characters.
  e.alg = Alg::hpke;
  e.n.clear();
  e.enc = Bytes(32, 0);
  EXPECT_EQ(json::to_string(e),
            R"({"v":1,"alg":"hpke-x25519-chacha","kid":"00112233-4455-6677-8899-aabbccddeeff",)"
            R"("ct":"AQIDBA","enc":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})");
}

TEST(JsonRecord, ReadsMembersInAnyOrderSkippingUnknownOnes) {
  const std::string text = json::to_string(sample_envelope());
  // The members come in reverse order among unknown ones, the first of them nested, so skipping
  // has to pass over a whole value. The UUID is in braces and upper case.
  auto e = json::read<Envelope>(
      R"({"zz":{"deep":[1,{"x":null}]},"ct":"AQIDBA","n":"BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcH",)"
      R"("kid":"{00112233-4455-6677-8899-AABBCCDDEEFF}","alg":"xc20p","v":1,"extra":"x"})");
  ASSERT_TRUE(e) << error_of(e);
  EXPECT_EQ(*e, sample_envelope());
  // Writing gives the usual order and the plain UUID form again, and the unknown members are gone,
  // since Envelope does not keep them.
  EXPECT_EQ(json::to_string(*e), text);
}

TEST(JsonRecord, ObjectFormErrors) {
  const std::string kid = std::string(kKid);
  struct Case {
    std::string text;
    std::string message;  // without the position
  };
  // Errors in a member surface as it is read, and missing members only at the closing brace, where
  // the first one in declaration order is named: an empty object reports v. So a repeated ct is
  // reported although alg and kid are missing too. The four texts for n hold padding, characters
  // of the other base64 alphabet, leftover bits that are not zero ("AR" leaves 0001), and a single
  // character, which is too short for a byte.
  const Case cases[] = {
      {R"({"v":1,"alg":"xc20p","kid":")" + kid + R"("})", "missing field `ct`"},
      {R"({"alg":"xc20p","kid":")" + kid + R"("})", "missing field `v`"},
      {R"({})", "missing field `v`"},
      {R"({"v":1,"ct":"","ct":""})", "duplicate field `ct`"},
      // The duplicate is found where it occurs, before a later bad member.
      {R"({"v":1,"v":2,"alg":"x"})", "duplicate field `v`"},
      {R"({"v":1,"alg":"x","v":2})",
       "unknown variant `x`, expected `xc20p` or `hpke-x25519-chacha`"},
      {R"({"v":1,"alg":"XC20P"})",
       "unknown variant `XC20P`, expected `xc20p` or `hpke-x25519-chacha`"},
      {R"({"v":1,"alg":{"bad":null}})",
       "unknown variant `bad`, expected `xc20p` or `hpke-x25519-chacha`"},
      {R"({"v":1,"alg":{"xc20p":1}})", "invalid type: integer `1`, expected unit variant"},
      {R"({"v":1,"alg":{}})", "invalid length 0, expected map with a single key"},
      {R"({"v":1,"alg":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"v":256})", "invalid value: integer `256`, expected u8"},
      {R"({"v":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"v":1.0})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"v":null})", "invalid type: null, expected u8"},
      {R"({"v":"1"})", "invalid type: string \"1\", expected u8"},
      {R"({"v":1,"alg":"xc20p","kid":"nope"})",
       "UUID parsing failed: invalid length 4: expected 32 hex digits, 36 characters with hyphens, "
       "braces or a urn:uuid: prefix"},
      {R"({"v":1,"alg":"xc20p","kid":7})", "invalid type: integer `7`, expected a UUID string"},
      {R"({"v":1,"n":null})", "invalid type: null, expected a base64url string"},
      {R"({"v":1,"n":"AQ=="})", ""},  // the decoder's own text
      {R"({"v":1,"n":"a+b/"})", ""},
      {R"({"v":1,"n":"AR"})", ""},
      {R"({"v":1,"n":"A"})", ""},
      {R"("x")", "invalid type: string \"x\", expected struct Envelope"},
      {R"(null)", "invalid type: null, expected struct Envelope"},
      {R"(true)", "invalid type: boolean `true`, expected struct Envelope"},
  };
  for (const auto& c : cases) {
    auto r = json::read<Envelope>(c.text);
    ASSERT_FALSE(r) << c.text;
    // An empty message in the table means that the text comes from the base64url decoder, so only
    // its start is compared.
    if (c.message.empty()) {
      EXPECT_TRUE(r.error().message.starts_with("base64url")) << r.error().message;
    } else {
      EXPECT_EQ(r.error().message, c.message) << c.text;
    }
    EXPECT_EQ(r.error().line, 1u);
  }
}

TEST(JsonRecord, EnumerationObjectFormReads) {
  // An enumeration word may also be the single key of an object whose value is null.
  auto e = json::read<Envelope>(R"({"v":1,"alg":{"hpke-x25519-chacha":null},"kid":")" +
                                std::string(kKid) + R"(","ct":""})");
  ASSERT_TRUE(e) << error_of(e);
  EXPECT_EQ(e->alg, Alg::hpke);
  EXPECT_EQ(json::word_of(Kind::secure_note), "secure_note");
}

TEST(JsonRecord, VersionOutsideOneStillReads) {
  // Reading checks only that v fits a u8, so 2 comes through and it is left to the caller to judge
  // the version. The absent n reads as empty.
  auto e =
      json::read<Envelope>(R"({"v":2,"alg":"xc20p","kid":")" + std::string(kKid) + R"(","ct":""})");
  ASSERT_TRUE(e) << error_of(e);
  EXPECT_EQ(e->v, 2);
  EXPECT_TRUE(e->n.empty());
}

// ---- Typed records: array form ----

TEST(JsonRecord, ArrayForm) {
  const std::string kid = "\"" + std::string(kKid) + "\"";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // The length in the error is the index of the first member that is lacking and has no default,
  // not always the number of elements. With three elements n falls back to its default, but ct at
  // index 4 cannot, so the error says 4, as it does for four elements. With two elements kid at
  // index 2 is lacking. Too many elements report their real number, 7. A bad element fails before
  // any length is checked.
  const Case cases[] = {
      {"[1,\"xc20p\"," + kid + ",\"AQID\",\"BAUG\",\"\"]", ""},
      {"[1,\"xc20p\"," + kid + ",\"AQID\",\"BAUG\"]", ""},  // enc cut off
      {"[1,\"xc20p\"," + kid + ",\"\"]",
       "invalid length 4, expected struct Envelope with 6 elements"},
      {"[1,\"xc20p\"," + kid + "]", "invalid length 4, expected struct Envelope with 6 elements"},
      {"[1,\"xc20p\"]", "invalid length 2, expected struct Envelope with 6 elements"},
      {"[]", "invalid length 0, expected struct Envelope with 6 elements"},
      {"[1,\"xc20p\"," + kid + ",\"\",\"\",\"\",7]",
       "invalid length 7, expected struct Envelope with 6 elements"},
      {"[256]", "invalid value: integer `256`, expected u8"},
  };
  for (const auto& c : cases) {
    auto r = json::read<Envelope>(c.text);
    EXPECT_EQ(r ? "" : r.error().message, c.error) << c.text;
  }
  // A record with one member is worded "1 element", in the singular.
  auto one = json::read<Single>("[]");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message, "invalid length 0, expected struct Single with 1 element");
}

TEST(JsonRecord, NoneMembersMustBeInTheArrayFormDefaultedOnesMayBeCut) {
  const std::string kid = "\"" + std::string(kKid) + "\"";
  // ItemRecord: the optional envelopes are "none": null is fine, cutting them off is not.
  auto tomb = json::read<ItemRecord>("[" + kid + ",5,true,null,null,\"t\"]");
  ASSERT_TRUE(tomb) << error_of(tomb);
  EXPECT_FALSE(tomb->wrapped_item_key);
  // The bracket is column 1, the quoted UUID fills columns 2 to 39, and the closing bracket of the
  // remaining eight characters is column 47.
  EXPECT_EQ(error_of(json::read<ItemRecord>("[" + kid + ",5,true]")),
            "invalid length 3, expected struct ItemRecord with 6 elements at line 1 column 47");
  // AccountInfo: email and is_admin are defaulted.
  auto account = json::read<AccountInfo>("[7]");
  ASSERT_TRUE(account) << error_of(account);
  EXPECT_EQ(account->id, 7);
  EXPECT_FALSE(account->email);
  EXPECT_FALSE(account->is_admin);
  // null is fine for email because it is optional, and it holds the place so that is_admin can be
  // given after it.
  account = json::read<AccountInfo>(R"([7,null,true])");
  ASSERT_TRUE(account) << error_of(account);
  EXPECT_TRUE(account->is_admin);
  // An object-only record refuses the array form.
  EXPECT_EQ(error_of(json::read<Item>("[]")),
            "invalid type: sequence, expected struct Item at line 1 column 1");
}

// ---- Null and absence ----

TEST(JsonRecord, NullAndAbsenceRules) {
  const std::string env = json::to_string(sample_envelope());
  const std::string kid = "\"" + std::string(kKid) + "\"";
  // Left without its closing brace, so that each case can add its own members and close the
  // object.
  const std::string head = R"({"item_id":)" + kid +
                           R"(,"revision":1,"deleted":false,"updated_by":)" + kid +
                           R"(,"updated_at":"t")";
  for (const std::string& text :
       {head + "}", head + R"(,"wrapped_item_key":null,"payload":null})"}) {
    // Absent and null read the same for these two members.
    auto r = json::read<ItemRecord>(text);
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_FALSE(r->wrapped_item_key);
    EXPECT_FALSE(r->payload);
    // Written back, none is null.
    EXPECT_NE(json::to_string(*r).find(R"("wrapped_item_key":null,"payload":null)"),
              std::string::npos);
  }
  auto r = json::read<ItemRecord>(head + R"(,"payload":)" + env + "}");
  ASSERT_TRUE(r) << error_of(r);
  // Compares the optional with a plain envelope, so this also fails when the payload is empty.
  EXPECT_EQ(r->payload, sample_envelope());
  // A duplicate fails even when its first occurrence was null.
  EXPECT_EQ(json::read<ItemRecord>(head + R"(,"payload":null,"payload":null})").error().message,
            "duplicate field `payload`");
  // A required text is never null.
  EXPECT_EQ(json::read<ItemRecord>(R"({"updated_at":null})").error().message,
            "invalid type: null, expected a string");

  // Defaulted but not optional: absence gives the default, null fails.
  auto item = json::read<Item>(R"({"id":)" + kid + R"(,"kind":"card","title":"","created_at":1})");
  // The text gives just the four members without a default. The short texts further down lack most
  // of these, but the null fails first, because missing members are looked for only at the end.
  ASSERT_TRUE(item) << error_of(item);
  EXPECT_TRUE(item->urls.empty());
  EXPECT_FALSE(item->favorite);
  EXPECT_EQ(item->seq, 0u);
  EXPECT_FALSE(item->password);
  EXPECT_EQ(json::read<Item>(R"({"urls":null})").error().message,
            "invalid type: null, expected a sequence");
  EXPECT_EQ(json::read<Item>(R"({"favorite":null})").error().message,
            "invalid type: null, expected a boolean");
  EXPECT_EQ(json::read<Item>(R"({"title":"x"})").error().message, "missing field `id`");
  EXPECT_EQ(json::read<Item>(R"({"id":)" + kid + "}").error().message, "missing field `kind`");
  EXPECT_EQ(json::read<Item>(R"({"kind":"Login"})").error().message,
            "unknown variant `Login`, expected `login`, `secure_note`, `card`, `identity`");
}

TEST(JsonRecord, OptionalEnvelopeWrittenAsNullOrLeftOut) {
  // An absent auth_input is written as null, unlike the optional members of LoginFinish below,
  // which are left out. The record's declaration decides between the two.
  LocalUnlock lu{sample_envelope(), std::nullopt};
  const std::string keyset = json::to_string(sample_envelope());
  EXPECT_EQ(json::to_string(lu), R"({"keyset":)" + keyset + R"(,"auth_input":null})");
  // Read back, a missing member, an array cut short and an explicit null all give an empty
  // auth_input.
  for (const std::string& text :
       {R"({"keyset":)" + keyset + "}", "[" + keyset + "]", "[" + keyset + ",null]"}) {
    auto r = json::read<LocalUnlock>(text);
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_FALSE(r->auth_input);
  }
  // Errors use the name given in the record's declaration, LocalUnlockRecord, not the name of the
  // C++ type.
  EXPECT_EQ(json::read<LocalUnlock>("[]").error().message,
            "invalid length 0, expected struct LocalUnlockRecord with 2 elements");
  EXPECT_EQ(json::read<LocalUnlock>("{}").error().message, "missing field `keyset`");
  EXPECT_EQ(json::read<LocalUnlock>("5").error().message,
            "invalid type: integer `5`, expected struct LocalUnlockRecord");

  EXPECT_EQ(json::to_string(LoginFinish{"l", std::nullopt, std::nullopt}), R"({"login_id":"l"})");
  EXPECT_EQ(json::to_string(LoginFinish{"l", std::nullopt, "e"}),
            R"({"login_id":"l","email":"e"})");
}

// ---- Integers ----

TEST(JsonInteger, Ranges) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // One function for each width, so that the tables can hold plain text and the type is named in
  // one place.
  auto u64 = [](const std::string& t) { return json::read<std::uint64_t>(t); };
  auto i64 = [](const std::string& t) { return json::read<std::int64_t>(t); };
  auto u32 = [](const std::string& t) { return json::read<std::uint32_t>(t); };
  auto i32 = [](const std::string& t) { return json::read<std::int32_t>(t); };
  auto u16 = [](const std::string& t) { return json::read<std::uint16_t>(t); };
  // Negative zero reads as 0 even into an unsigned type. A whole number that is too large is an
  // "invalid value: integer", although its number kind is floating, while a point or an exponent
  // makes it an "invalid type", even for 1.0 and 1e2, whose values would fit.
  const Case u64_cases[] = {
      {"0", ""},
      {"-0", ""},
      {"18446744073709551615", ""},
      {"18446744073709551616", "invalid value: integer `18446744073709551616`, expected u64"},
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"1.5", "invalid type: floating point `1.5`, expected u64"},
      {"1.0", "invalid type: floating point `1.0`, expected u64"},
      {"1e2", "invalid type: floating point `1e2`, expected u64"},
      {"true", "invalid type: boolean `true`, expected u64"},
      {"[]", "invalid type: sequence, expected u64"},
      {"{}", "invalid type: map, expected u64"},
  };
  for (const auto& c : u64_cases) {
    auto r = u64(c.text);
    EXPECT_EQ(r ? "" : r.error().message, c.error) << c.text;
  }
  EXPECT_EQ(*u64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  // The ends of the signed range read and the next number beyond each is refused, so a limit that
  // is off by one shows here.
  const Case i64_cases[] = {
      {"9223372036854775807", ""},
      {"-9223372036854775808", ""},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"-9223372036854775809", "invalid value: integer `-9223372036854775809`, expected i64"},
      {"-1.0", "invalid type: floating point `-1.0`, expected i64"},
  };
  for (const auto& c : i64_cases) {
    auto r = i64(c.text);
    EXPECT_EQ(r ? "" : r.error().message, c.error) << c.text;
  }
  EXPECT_EQ(*i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  // The narrower types are checked at one end of their range and just beyond an upper end, where a
  // silent cut to fewer bits would give a wrong number instead of an error.
  EXPECT_EQ(*u32("4294967295"), 4294967295u);
  EXPECT_EQ(u32("4294967296").error().message, "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(*i32("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(i32("2147483648").error().message, "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(u16("65536").error().message, "invalid value: integer `65536`, expected u16");

  // Writing the extremes gives the same digits back.
  EXPECT_EQ(json::to_string(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(json::to_string(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

// ---- Byte arrays, secrets, UUIDs ----

TEST(JsonBytes, ByteArrayForm) {
  // The bytes here are written as arrays of numbers, unlike those of Envelope, which are base64url
  // text. sign_count has the largest u32, so a signed conversion on the way would show.
  Passkey p{{1, 2, 255}, "example.com", {0, 9}, 4294967295u, -5};
  const std::string text = json::to_string(p);
  EXPECT_EQ(text, R"({"credential_id":[1,2,255],"rp_id":"example.com","private_key":[0,9],)"
                  R"("sign_count":4294967295,"created_at":-5})");
  auto back = json::read<Passkey>(text);
  ASSERT_TRUE(back) << error_of(back);
  EXPECT_EQ(*back, p);
  // The base64url form is refused for these members; there is no falling back from one form to the
  // other.
  EXPECT_EQ(json::read<Passkey>(R"({"credential_id":"AQID"})").error().message,
            "invalid type: string \"AQID\", expected a sequence");
  EXPECT_EQ(json::read<Passkey>(R"({"credential_id":[256]})").error().message,
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(json::read<Passkey>(R"({"credential_id":[1.0]})").error().message,
            "invalid type: floating point `1.0`, expected u8");
  // A secret's contents never appear in an error text.
  EXPECT_EQ(json::read<Passkey>(R"({"private_key":"c2VjcmV0"})").error().message,
            "invalid type: string, expected a sequence");
  EXPECT_EQ(json::read<Passkey>(R"({"private_key":[1,"x"]})").error().message,
            "invalid type: string, expected u8");
  // A number in the place of a secret text is not quoted either, since it could be the secret
  // written without quotes.
  EXPECT_EQ(json::read<Item>(R"({"password":1234})").error().message,
            "invalid type: integer, expected a string");
}

TEST(JsonUuid, ReaderFormsAndWriterForm) {
  const Uuid expected = *Uuid::parse(kKid);
  for (const std::string_view text :
       {"\"00112233-4455-6677-8899-aabbccddeeff\"", "\"00112233-4455-6677-8899-AABBCCDDEEFF\"",
        "\"00112233445566778899aabbccddeeff\"", "\"{00112233-4455-6677-8899-aabbccddeeff}\"",
        "\"urn:uuid:00112233-4455-6677-8899-aabbccddeeff\""}) {
    auto u = json::read<Uuid>(text);
    ASSERT_TRUE(u) << text << ": " << error_of(u);
    EXPECT_EQ(*u, expected);
    EXPECT_EQ(json::to_string(*u), "\"" + std::string(kKid) + "\"");
  }
  // The length and the hyphens are right and only the last character is not a hex digit, so it is
  // the character check that fails.
  auto bad = json::read<Uuid>("\"00112233-4455-6677-8899-aabbccddeefg\"");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("UUID parsing failed: ")) << bad.error().message;
}

// ---- Unknown members kept ----

TEST(JsonExtra, KeepsUnknownMembersOrderedByKeyLaterDuplicateWins) {
  const std::string kid = "\"" + std::string(kKid) + "\"";
  // alpha occurs twice, first as 1 and then as [true]. A repeated unknown member is no error,
  // unlike a repeated declared one; the later value replaces the earlier.
  auto item = json::read<Item>(R"({"zeta":{"list":[1,2.0,"x"]},"id":)" + kid +
                               R"(,"alpha":1,"kind":"login","title":"T","created_at":3,)"
                               R"("alpha":[true],"seq":18446744073709551615})");
  ASSERT_TRUE(item) << error_of(item);
  ASSERT_EQ(item->extra.size(), 2u);
  EXPECT_EQ(json::to_string(item->extra.at("alpha")), "[true]");
  // The declared members come first in their own order, then the kept ones sorted by key, so alpha
  // precedes zeta although zeta was read first. The values inside keep their spelling, such as
  // 2.0.
  EXPECT_EQ(json::to_string(*item),
            R"({"id":)" + kid +
                R"(,"kind":"login","title":"T","password":null,"urls":[],)"
                R"("passkeys":[],"favorite":false,"created_at":3,"seq":18446744073709551615,)"
                R"("alpha":[true],"zeta":{"list":[1,2.0,"x"]}})");
  // A kept member may not shadow a declared one on writing.
  item->extra["title"] = json::Value::string("shadow");
  EXPECT_EQ(json::to_string(*item).find("shadow"), std::string::npos);
}

TEST(JsonValue, FindAndSet) {
  auto v = json::parse(R"({"seq":1,"a":2,"seq":3})");
  ASSERT_TRUE(v);
  // Setting a key that occurs twice changes the first and removes the other, so exactly one is
  // left, in the first one's place.
  v->set("seq", json::Value::unsigned_integer(9));
  EXPECT_EQ(json::to_string(*v), R"({"seq":9,"a":2})");
  // A key that is not there yet is added at the end.
  v->set("b", json::Value::integer(-1));
  EXPECT_EQ(json::to_string(*v), R"({"seq":9,"a":2,"b":-1})");
  EXPECT_EQ(v->find("seq")->as_u64(), 9u);
  EXPECT_EQ(v->find("zzz"), nullptr);
  // Asking a value that is not an object for a member gives null, not a failure.
  EXPECT_EQ(json::parse("[]")->find("seq"), nullptr);
  // A value built by hand has no position, so its errors carry none.
  EXPECT_EQ(json::read_value<bool>(json::Value::string("x")).error().to_string(),
            "invalid type: string \"x\", expected a boolean");
}

// ---- Round trip over generated records ----

class Generator {
 public:
  // The same seed gives the same engine output on every platform, but the standard leaves the
  // distribution's method open, so another library may build other records from it.
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  // Gives a number from 0 to n - 1. n must be at least 1: at 0 the upper bound would wrap round to
  // the largest 64-bit value.
  std::uint64_t below(std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_);
  }
  bool coin() { return below(2) == 1; }

  std::string text() {
    // Each piece is valid UTF-8 by itself, so any joining of them is too, and the writer has
    // nothing to replace. They mix characters that need an escape, characters of two to four
    // bytes, and ones that mean something in JSON outside a string.
    static constexpr std::string_view kPieces[] = {"a",
                                                   "Z",
                                                   " ",
                                                   "\"",
                                                   "\\",
                                                   "/",
                                                   "\n",
                                                   "\t",
                                                   "\x01",
                                                   "\x1f",
                                                   "\x7f",
                                                   "\xC3\xA9",
                                                   "\xE2\x82\xAC",
                                                   "\xF0\x9F\x94\x91",
                                                   "{",
                                                   "]",
                                                   ":",
                                                   ",",
                                                   "0",
                                                   "null"};
    std::string s;
    // The count is drawn once, when the loop starts, so a text has 0 to 11 pieces; an empty text
    // is among the results.
    for (auto n = below(12); n > 0; --n)
      s += kPieces[below(std::size(kPieces))];
    return s;
  }
  Bytes bytes() {
    // Lengths of 0 to 39 cover every remainder modulo 3, and so every way a base64url text can
    // end, and the empty case in which a member is left out.
    Bytes b(below(40));
    for (auto& x : b)
      x = static_cast<std::uint8_t>(below(256));
    return b;
  }
  Uuid uuid() {
    Uuid u;
    for (auto& x : u.bytes)
      x = static_cast<std::uint8_t>(below(256));
    return u;
  }
  // The parts of a braced list are evaluated from left to right, so the same draws always go to
  // the same members.
  Envelope envelope() {
    return {static_cast<std::uint8_t>(below(256)),
            coin() ? Alg::xc20p : Alg::hpke,
            uuid(),
            bytes(),
            bytes(),
            bytes()};
  }
  // Containers are drawn only down to depth 3. From depth 4 on, below(5) leaves the scalar cases
  // alone, so the recursion ends, far from the reader's nesting limit.
  json::Value value(int depth) {
    switch (below(depth > 3 ? 5 : 7)) {
      case 0:
        return {};
      case 1:
        return json::Value::boolean(coin());
      case 2:
        return json::Value::integer(static_cast<std::int64_t>(rng_()));
      case 3:
        // The text is given as it is to be written, and reading must keep it: "1.0" may not turn
        // into 1, nor the exponent into a plain fraction.
        return json::Value::number(json::Value::NumberKind::floating, coin() ? "1.0" : "-2.5e-3");
      case 4:
        return json::Value::string(text());
      case 5: {
        json::Value::Array items;
        for (auto n = below(4); n > 0; --n)
          items.push_back(value(depth + 1));
        return json::Value::array(std::move(items));
      }
      default: {
        json::Value v = json::Value::object();
        // Members are added directly rather than with set, so the same key may occur twice, and
        // the round trip has to keep both.
        for (auto n = below(4); n > 0; --n)
          v.members().push_back({text(), value(depth + 1), {}});
        return v;
      }
    }
  }
  Item item() {
    Item it;
    it.id = uuid();
    // Kind has four words, so 0 to 3 covers them all; a further kind needs a larger bound here to
    // be drawn.
    it.kind = static_cast<Kind>(below(4));
    it.title = text();
    if (coin()) it.password = SecretString(text());
    for (auto n = below(3); n > 0; --n)
      it.urls.push_back(text());
    for (auto n = below(2); n > 0; --n) {
      // Needs a name of its own because the SecretBytes below is built from its begin and end,
      // which must belong to the same object.
      Bytes key = bytes();
      it.passkeys.push_back({bytes(), text(), SecretBytes(key.begin(), key.end()),
                             static_cast<std::uint32_t>(rng_()),
                             static_cast<std::int64_t>(rng_())});
    }
    it.favorite = coin();
    it.created_at = static_cast<std::int64_t>(rng_());
    it.seq = rng_();
    // The leading x keeps these keys apart from the declared members, none of which starts with
    // it; one with a declared name would not be written as a kept member. Equal keys replace each
    // other, so there may be fewer than were drawn.
    for (auto n = below(3); n > 0; --n)
      it.extra["x" + text()] = value(0);
    return it;
  }

 private:
  // Each draw moves this on, so a record depends on all the draws before it; adding or reordering
  // one changes everything generated later.
  std::mt19937_64 rng_;
};

// Writes the record, reads the text as the same type and writes it again. Comparing the two texts
// rather than the records catches changes in order or spelling, and needs no equality on T. The
// assertion ends only this helper, so after a failure the calling loop goes on with the next
// record.
template <class T>
void expect_round_trip(const T& record) {
  const std::string first = json::to_string(record);
  auto back = json::read<T>(first);
  ASSERT_TRUE(back) << first << "\n" << error_of(back);
  EXPECT_EQ(json::to_string(*back), first);
}

TEST(JsonRoundTrip, WriteReadWriteIsByteIdentical) {
  // A fixed seed, so that a failure comes back on the next run with the same library.
  Generator gen(20261221);
  for (int i = 0; i < 300; ++i) {
    expect_round_trip(gen.envelope());
    expect_round_trip(gen.item());
    // Starts as a record without its two envelopes, and each is then added or not on its own, so
    // null and present occur in all four combinations.
    ItemRecord r{gen.uuid(), gen.below(1000), gen.coin(), std::nullopt, std::nullopt, gen.text()};
    if (gen.coin()) r.wrapped_item_key = gen.envelope();
    if (gen.coin()) r.payload = gen.envelope();
    expect_round_trip(r);
    // At the top level a value may be a scalar as well as a container, so the reader also meets
    // texts that are only a number, a string or null.
    expect_round_trip(gen.value(0));
  }
}

}  // namespace
