/*
 * Pins the JSON form of Envelope from both sides: the exact text the writer gives, the looser
 * forms the reader takes, and the inputs it refuses with their messages. Two fixtures, one per
 * algorithm, are paired with texts put together by hand, so a change in member order or encoding
 * shows up even if writer and reader change alike. The last test compares from_json with the
 * general json::read on written and damaged texts, where values and errors must agree.
 */
#include "nb_proto/envelope.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>

#include "nb_test/damage.hpp"

namespace nb_proto {
namespace {

// Gives count consecutive bytes from first, so a lost, swapped or shifted byte changes the value.
// iota_bytes(17, 200) is 200 to 216, all within one byte.
std::vector<std::uint8_t> iota_bytes(std::size_t count, std::uint8_t first) {
  std::vector<std::uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

const nb_base::Uuid kKid = nb_base::Uuid::parse("00112233-4455-6677-8899-aabbccddeeff").value();

// The last member, enc, stays empty for this algorithm, and its text below has no enc member.
Envelope symmetric() {
  return Envelope{1, Alg::Xc20p, kKid, iota_bytes(24, 0), iota_bytes(17, 200), {}};
}
// The mirror case: n is empty and enc has 32 bytes, so the text has enc but no n.
Envelope public_key() {
  return Envelope{1, Alg::HpkeX25519Chacha, kKid, {}, iota_bytes(17, 200), iota_bytes(32, 0)};
}

// Base64url of the fixtures' bytes, computed apart (Python's base64 module).
constexpr const char* kN = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX";
// 17 bytes are 136 bits, which take 23 characters without padding. The values from 200 up also
// bring in an underscore, which standard base64 would write as a slash.
constexpr const char* kCt = "yMnKy8zNzs_Q0dLT1NXW19g";
constexpr const char* kEnc = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

// Member order is fixed as v, alg, kid, n, ct, enc; the raw string pieces hold the punctuation
// around the encoded bytes.
const std::string kSymmetricText =
    std::string(R"({"v":1,"alg":"xc20p","kid":"00112233-4455-6677-8899-aabbccddeeff","n":")") + kN +
    R"(","ct":")" + kCt + R"("})";
const std::string kPublicKeyText =
    std::string(
        R"({"v":1,"alg":"hpke-x25519-chacha","kid":"00112233-4455-6677-8899-aabbccddeeff","ct":")") +
    kCt + R"(","enc":")" + kEnc + R"("})";

TEST(Envelope, WriterIsExact) {
  EXPECT_EQ(to_json(symmetric()), kSymmetricText);
  EXPECT_EQ(to_json(public_key()), kPublicKeyText);
  // Empty n and enc are left out, but ct is written even when empty. Version 2 and the nil UUID
  // show that the writer puts out what it is given.
  Envelope bare{2, Alg::Xc20p, nb_base::Uuid::nil(), {}, {}, {}};
  EXPECT_EQ(to_json(bare),
            R"({"v":2,"alg":"xc20p","kid":"00000000-0000-0000-0000-000000000000","ct":""})");
}

TEST(Envelope, ReadsBackWhatItWrites) {
  // The default Envelope is included to cover a value with nothing filled in. Comparing the second
  // text as well shows that the round trip is stable in both directions.
  for (const Envelope& e : {symmetric(), public_key(), Envelope{}}) {
    auto read = from_json(to_json(e));
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(*read, e);
    EXPECT_EQ(to_json(*read), to_json(e));
  }
}

// Texts that read to the symmetric fixture; each is written back canonically.
TEST(Envelope, ReaderAcceptsEquivalentForms) {
  const std::string ct = std::string("\"") + kCt + "\"";
  const std::string n = std::string("\"") + kN + "\"";
  const std::string kid = "\"00112233-4455-6677-8899-aabbccddeeff\"";
  // The array form goes by position: v, alg, kid, n, ct, enc. Only enc may be missing at its end,
  // since n sits before the required ct and needs its place kept even when empty.
  const std::string texts[] = {
      // another member order, unknown members of any kind, whitespace
      " {\"ct\":" + ct + ",\"x\":{\"y\":[1,null]},\"n\":" + n + ",\"kid\":" + kid +
          ",\"alg\":\"xc20p\",\"v\":1,\"enc\":\"\"}\n\t\r ",
      // other UUID forms
      "{\"v\":1,\"alg\":\"xc20p\",\"kid\":\"00112233-4455-6677-8899-AABBCCDDEEFF\",\"n\":" + n +
          ",\"ct\":" + ct + "}",
      "{\"v\":1,\"alg\":\"xc20p\",\"kid\":\"00112233445566778899aabbccddeeff\",\"n\":" + n +
          ",\"ct\":" + ct + "}",
      "{\"v\":1,\"alg\":\"xc20p\",\"kid\":\"{00112233-4455-6677-8899-aabbccddeeff}\",\"n\":" + n +
          ",\"ct\":" + ct + "}",
      "{\"v\":1,\"alg\":\"xc20p\",\"kid\":\"urn:uuid:00112233-4455-6677-8899-aabbccddeeff\","
      "\"n\":" +
          n + ",\"ct\":" + ct + "}",
      // the object form of the algorithm
      "{\"v\":1,\"alg\":{\"xc20p\":null},\"kid\":" + kid + ",\"n\":" + n + ",\"ct\":" + ct + "}",
      // the array form, with and without enc
      "[1,\"xc20p\"," + kid + "," + n + "," + ct + ",\"\"]",
      "[1,\"xc20p\"," + kid + "," + n + "," + ct + "]",
  };
  for (const auto& text : texts) {
    auto read = from_json(text);
    ASSERT_TRUE(read.has_value()) << text << "\n" << read.error().to_string();
    EXPECT_EQ(*read, symmetric()) << text;
    // Whatever form came in, writing gives the one canonical text: unknown members are gone, the
    // UUID is lower case with hyphens and the empty enc is dropped.
    EXPECT_EQ(to_json(*read), kSymmetricText);
  }
}

// Parsing checks the shape only. A version other than 1, an empty n or a missing enc for the HPKE
// algorithm still reads, so code that opens an envelope must check these itself.
TEST(Envelope, ReaderLeavesVersionAndLengthsToTheOpener) {
  auto v2 = from_json(
      R"({"v":2,"alg":"hpke-x25519-chacha","kid":"00112233-4455-6677-8899-aabbccddeeff","n":"","ct":"AA"})");
  ASSERT_TRUE(v2.has_value()) << v2.error().to_string();
  EXPECT_EQ(v2->v, 2);
  EXPECT_TRUE(v2->n.empty());
  EXPECT_TRUE(v2->enc.empty());
  // "AA" is 12 bits: one zero byte and four leftover bits, which are zero as the reader requires.
  EXPECT_EQ(v2->ct, std::vector<std::uint8_t>{0});
  auto max =
      from_json(R"({"v":255,"alg":"xc20p","kid":"00112233-4455-6677-8899-aabbccddeeff","ct":""})");
  ASSERT_TRUE(max.has_value());
  // 255 is the largest value v can hold; 256 is among the refusals below.
  EXPECT_EQ(max->v, 255);
}

TEST(Envelope, ReaderRefusals) {
  const std::string kid = R"("kid":"00112233-4455-6677-8899-aabbccddeeff")";
  const std::string head = R"({"v":1,"alg":"xc20p",)" + kid;
  // An empty message means that the wording is left open and only the refusal counts.
  struct Case {
    std::string text;
    std::string message;  // a part of the error text
  };
  // The length messages name the index of the first required element that is missing. An array of
  // three and one of four both report 4, because n at index 3 may be absent and ct at index 4 may
  // not; an array of two reports 2, for kid. In the base64url cases "AB" fails since its last four
  // bits are 0001, while "AA" would read.
  const Case cases[] = {
      {head + R"(,"ct":"AA","ct":"AA"})", "duplicate field `ct`"},
      {head + R"(,"n":"AA","n":"AA","ct":"AA"})", "duplicate field `n`"},
      {head + "}", "missing field `ct`"},
      {R"({"alg":"xc20p",)" + kid + "}", "missing field `v`"},
      {R"({"v":1,)" + kid + R"(,"ct":""})", "missing field `alg`"},
      {R"({"v":1,"alg":"xc20p","ct":""})", "missing field `kid`"},
      {R"({"v":1,"alg":"xc20pp",)" + kid + R"(,"ct":""})",
       "unknown variant `xc20pp`, expected `xc20p` or `hpke-x25519-chacha`"},
      {R"({"v":1,"alg":"XC20P",)" + kid + R"(,"ct":""})", "unknown variant `XC20P`"},
      {R"({"v":1,"alg":"xc20p","kid":"00112233-4455-6677-8899-aabbccddeef","ct":""})",
       "UUID parsing failed"},
      {R"({"v":256,"alg":"xc20p",)" + kid + R"(,"ct":""})", "invalid value"},
      {R"({"v":-1,"alg":"xc20p",)" + kid + R"(,"ct":""})", "invalid value"},
      {R"({"v":"1","alg":"xc20p",)" + kid + R"(,"ct":""})", "invalid type"},
      {R"({"v":null,"alg":"xc20p",)" + kid + R"(,"ct":""})", "invalid type"},
      {R"({"v":1.5,"alg":"xc20p",)" + kid + R"(,"ct":""})", "invalid"},
      {head + R"(,"ct":"AA=="})", ""},
      {head + R"(,"ct":"+/AA"})", ""},
      {head + R"(,"ct":"A A"})", ""},
      {head + R"(,"ct":"A"})", ""},   // one character over
      {head + R"(,"ct":"AB"})", ""},  // leftover bits not zero
      {head + R"(,"ct":null})", "invalid type"},
      {head + R"(,"n":null,"ct":""})", "invalid type"},
      {head + R"(,"enc":null,"ct":""})", "invalid type"},
      {head + R"(,"ct":""}x)", ""},
      {head + R"(,"ct":""} {})", ""},
      {R"("xc20p")", "expected struct Envelope"},
      {"null", "expected struct Envelope"},
      {"", ""},
      {R"([1,"xc20p","00112233-4455-6677-8899-aabbccddeeff","AA"])",
       "invalid length 4, expected struct Envelope with 6 elements"},
      {R"([1,"xc20p","00112233-4455-6677-8899-aabbccddeeff"])",
       "invalid length 4, expected struct Envelope with 6 elements"},
      {R"([1,"xc20p"])", "invalid length 2, expected struct Envelope with 6 elements"},
      {"[]", "invalid length 0, expected struct Envelope with 6 elements"},
      {R"([1,"xc20p","00112233-4455-6677-8899-aabbccddeeff","","","",""])", "invalid length 7"},
  };
  for (const auto& c : cases) {
    auto read = from_json(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    // Finding an empty string succeeds in any text, so cases without a message pass here and rely
    // on the next check, which wants some error text.
    EXPECT_NE(read.error().message.find(c.message), std::string::npos) << c.text << "\n"
                                                                       << read.error().to_string();
    EXPECT_FALSE(read.error().message.empty()) << c.text;
  }
}

// Reading skips the tree for the written form; whatever the text, the result is the general
// reader's, value or error, over written envelopes and texts damaged from them byte by byte.
TEST(Envelope, ReaderIsTheGeneralReader) {
  // The fixed seed repeats the same draws on each run. The key ids come from Uuid::v4() and are
  // not drawn from this generator, hence the failing text is printed with each check.
  std::mt19937_64 rng(11);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // The length 8 is needed because the literal holds a zero byte; without it the string would end
  // after the backslash. The set favours bytes that matter to a JSON parser: quotes, escapes,
  // control and non-ASCII bytes, brackets, digits and letters of the literals.
  const std::string bytes =
      std::string("\"\\\0\x01\x7f\x80\xc3\xff", 8) + ",:[]{}0123456789-+.eEntfalsAZaz_ =/\n";
  std::vector<std::string> written;
  for (int i = 0; i < 60; ++i) {
    // Versions run from 0 to 2. The product pick(2) * pick(40) is zero at least half the time, so
    // enc is often left out of the text, and a zero count does the same for n.
    Envelope e{static_cast<std::uint8_t>(pick(3)),
               pick(2) ? Alg::Xc20p : Alg::HpkeX25519Chacha,
               nb_base::Uuid::v4(),
               iota_bytes(pick(30), static_cast<std::uint8_t>(i)),
               iota_bytes(pick(60), 7),
               iota_bytes(pick(2) * pick(40), 1)};
    written.push_back(to_json(e));
  }
  // Checks that both readers agree on success first, then compares the value or the full error
  // text. The ASSERT leaves only this lambda, so the loop goes on to the next text.
  auto same = [](const std::string& text) {
    const auto got = from_json(text);
    const auto want = nb_base::json::read<Envelope>(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (want)
      EXPECT_EQ(*got, *want) << text;
    else
      EXPECT_EQ(got.error().to_string(), want.error().to_string()) << text;
  };
  // Each of the 60 texts is compared once as written and 100 times damaged, 6060 comparisons in
  // all.
  for (const auto& text : written) {
    same(text);
    for (int m = 0; m < 100; ++m)
      same(nb_test::damaged(text, bytes, rng));
  }
}

}  // namespace
}  // namespace nb_proto
