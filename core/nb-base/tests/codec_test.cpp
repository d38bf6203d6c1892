/*
 * Pins down the text codecs: hex, base64, base64url, base32 and Crockford base32. Vectors from
 * JSON files fix the expected texts, round trips cover a range of lengths, and tables of single
 * cases fix which malformed texts are refused and with which message. Those tables go through
 * run_cases, which takes the decoder as a function pointer and checks either the bytes or the
 * error. The Crockford tests stand apart: those functions work on single symbols and 64-bit
 * integers, and a refusal is checked only as a missing value.
 */
#include "nb_base/codec.hpp"

#include <gtest/gtest.h>

#include "test_data.hpp"

namespace nb_base {
namespace {

using test::bytes_of;
using test::unhex;

// The vectors carry padding, but the base64url and base32 codecs neither write nor accept it:
// "MZXW6===" has to become "MZXW6" before it is compared or decoded.
std::string strip_padding(std::string s) {
  while (!s.empty() && s.back() == '=')
    s.pop_back();
  return s;
}

TEST(Codec, Rfc4648Vectors) {
  const auto doc = test::load_json("rfc4648_base_encodings.json");
  int checked = 0;
  for (const auto& v : doc["vectors"]) {
    const std::string encoding = v["encoding"];
    const std::string output = v["output"];
    const Bytes input = unhex(v["input_hex"].get<std::string>());
    SCOPED_TRACE(encoding + " of \"" + v["input_ascii"].get<std::string>() + "\"");
    if (encoding == "BASE64") {
      EXPECT_EQ(base64_encode(input), output);
      EXPECT_EQ(base64_decode(output), input);
      // The URL alphabet differs only in "+" and "/", which these vectors do not use.
      EXPECT_EQ(base64url_encode(input), strip_padding(output));
      EXPECT_EQ(base64url_decode(strip_padding(output)), input);
    } else if (encoding == "BASE32") {
      EXPECT_EQ(base32_encode(input), strip_padding(output));
      EXPECT_EQ(base32_decode(strip_padding(output)), input);
    } else if (encoding == "BASE16") {
      // The encoder writes lower case while the vectors are in upper case; the decoder must take
      // both.
      std::string lower = output;
      for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(hex_encode(input), lower);
      EXPECT_EQ(hex_decode(output), input);
      EXPECT_EQ(hex_decode(lower), input);
    } else {
      continue;  // base32hex is not used by the system
    }
    ++checked;
  }
  // Seven inputs in each of three encodings. The count fails if an encoding name in the file stops
  // matching a branch above and its vectors are skipped.
  EXPECT_EQ(checked, 21);
}

TEST(Codec, EveryByteValueRoundTrips) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i)
    all[i] = static_cast<std::uint8_t>(i);
  // The step grows with the length: 0, 1, 2, 3, 4, 6, 8, 11 and so on. These already cover each
  // remainder by 3 and by 5, which decide how a base64 or base32 text ends.
  for (std::size_t n = 0; n <= all.size(); n += 1 + n / 4) {
    const ByteView in(all.data(), n);
    const Bytes want(in.begin(), in.end());
    SCOPED_TRACE("length " + std::to_string(n));
    EXPECT_EQ(hex_decode(hex_encode(in)), want);
    EXPECT_EQ(base64_decode(base64_encode(in)), want);
    EXPECT_EQ(base64url_decode(base64url_encode(in)), want);
    EXPECT_EQ(base32_decode(base32_encode(in)), want);
  }
  // The two base64 alphabets differ exactly in the last two symbols.
  EXPECT_EQ(base64_encode(unhex("fbff")), "+/8=");
  // The bits of fb ff split into 62, 63 and 60, the last filled up with two zero bits. 62 and 63
  // are the symbols that differ; 60 is "8" in both alphabets.
  EXPECT_EQ(base64url_encode(unhex("fbff")), "-_8");
}

TEST(Codec, SecretVariantsGiveTheSameText) {
  const Bytes key = unhex("00112233445566778899aabbccddeeff");
  EXPECT_EQ(hex_encode<SecretString>(key).view(), hex_encode(key));
  EXPECT_EQ(base64_encode<SecretString>(key).view(), base64_encode(key));
  EXPECT_EQ(base64url_encode<SecretString>(key).view(), base64url_encode(key));
  EXPECT_EQ(base32_encode<SecretString>(key).view(), base32_encode(key));
  const auto back = base64url_decode<SecretBytes>(base64url_encode(key));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(std::equal(back->begin(), back->end(), key.begin(), key.end()));
  // One symbol carries 5 bits, less than a byte, so the secret variant must refuse it as the plain
  // one does.
  EXPECT_FALSE(base32_decode<SecretBytes>("A").has_value());
}

// A null `hex` selects the refusal check, and then `error` must be set because it is searched for.
// An empty `hex` is different: it expects success with no bytes.
struct DecodeCase {
  const char* text;
  const char* hex;    // expected bytes, or nullptr for a refusal
  const char* error;  // part of the expected message
};

// `codec` is both the trace label and the prefix that each error message must start with. A failed
// ASSERT returns from this function, so the remaining cases of that table do not run.
void run_cases(const char* codec, std::expected<Bytes, CodecError> (*decode)(std::string_view),
               std::initializer_list<DecodeCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(codec) + " \"" + c.text + "\"");
    const auto got = decode(c.text);
    if (c.hex != nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, unhex(c.hex));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_NE(got.error().message.find(c.error), std::string::npos) << got.error().message;
      EXPECT_TRUE(got.error().message.starts_with(std::string(codec) + ": "))
          << got.error().message;
    }
  }
}

TEST(Codec, HexCases) {
  // Characters are checked before the length: " 00" has an odd length too, yet the space is what
  // gets reported. Only "abc", with valid digits throughout, reaches the length error.
  run_cases("hex", hex_decode<Bytes>,
            {
                {"", "", nullptr},
                {"00ff", "00ff", nullptr},
                {"DeadBEEF", "deadbeef", nullptr},
                {"abc", nullptr, "invalid length 3"},
                {"0g", nullptr, "invalid character at position 2"},
                {" 00", nullptr, "invalid character at position 1"},
                {"0x00", nullptr, "invalid character at position 2"},
                {"00 ", nullptr, "invalid character at position 3"},
            });
}

TEST(Codec, Base64Cases) {
  // Here the length comes first: "Zm9v\n" is refused for its 5 characters, not for the line break.
  // Trailing bits must be zero so that each byte string has one text: "Zg==" ends in 100000, whose
  // low four bits are unused, while "Zh==" ends in 100001 and would decode to the same 66.
  run_cases("base64", base64_decode<Bytes>,
            {
                {"", "", nullptr},
                {"Zg==", "66", nullptr},
                {"Zm8=", "666f", nullptr},
                {"+/8=", "fbff", nullptr},
                {"Zg", nullptr, "invalid length 2"},   // padding is required
                {"Zg=", nullptr, "invalid length 3"},  // and must be complete
                {"Zh==", nullptr, "non-zero trailing bits at position 2"},
                {"Zm9=", nullptr, "non-zero trailing bits at position 3"},
                {"Z===", nullptr, "unexpected padding at position 2"},
                {"====", nullptr, "unexpected padding at position 1"},
                {"Zg==Zg==", nullptr, "unexpected padding at position 3"},
                {"Z=g=", nullptr, "unexpected padding at position 2"},
                {"-_8=", nullptr, "invalid character at position 1"},  // the URL alphabet
                {"Zm9v\n", nullptr, "invalid length 5"},
                {"Zm 9", nullptr, "invalid character at position 3"},
                {"Zm9v\r\n==", nullptr, "invalid character at position 5"},
            });
}

TEST(Codec, Base64UrlCases) {
  // Unlike in base64, a bad character is reported before a bad length: "Zm9v " has 5 characters,
  // but the space is named. With valid symbols, a length of 1 modulo 4 is refused, since one
  // left-over symbol has only 6 bits.
  run_cases("base64url", base64url_decode<Bytes>,
            {
                {"", "", nullptr},
                {"Zg", "66", nullptr},
                {"Zm8", "666f", nullptr},
                {"Zm9v", "666f6f", nullptr},
                {"-_8", "fbff", nullptr},
                {"Zg==", nullptr, "unexpected padding at position 3"},
                {"Zm8=", nullptr, "unexpected padding at position 4"},
                {"+/8", nullptr, "invalid character at position 1"},
                {"Zm9", nullptr, "non-zero trailing bits at position 3"},
                {"Zh", nullptr, "non-zero trailing bits at position 2"},
                {"Z", nullptr, "invalid length 1"},
                {"Zm9vY", nullptr, "invalid length 5"},
                {"Zm9v ", nullptr, "invalid character at position 5"},
                {"Zm\t9v", nullptr, "invalid character at position 3"},
            });
}

// Validation runs four symbols at a time: the first refused one is named wherever it stands.
TEST(Codec, FirstRefusedCharacterAtEveryPosition) {
  // 30 bytes give 40 symbols, ten full groups of four, so the fault visits each place within a
  // group and no partial group is involved.
  const std::string valid = base64url_encode(Bytes(30, 0xa5));
  for (std::size_t at = 0; at < valid.size(); ++at) {
    std::string text = valid;
    text[at] = '*';
    if (at + 2 < text.size()) text[at + 2] = '=';  // a later fault is not the one reported
    const std::string want = "base64url: invalid character at position " + std::to_string(at + 1);
    // The whole message is compared, so adding anything after the position, such as the character
    // itself, fails here.
    EXPECT_EQ(base64url_decode(text).error().message, want);
  }
}

TEST(Codec, Base32Cases) {
  // Whole bytes leave 0, 2, 4, 5 or 7 symbols after the full groups of eight; 1, 3 and 6 are
  // refused. "MY" is 01100 11000, which is 66 and two zero bits, while "MZ" ends in 01 and is
  // refused.
  run_cases("base32", base32_decode<Bytes>,
            {
                {"", "", nullptr},
                {"MY", "66", nullptr},
                {"MZXQ", "666f", nullptr},
                {"MZXW6", "666f6f", nullptr},
                {"MZXW6YQ", "666f6f62", nullptr},
                {"MZXW6YTB", "666f6f6261", nullptr},
                {"MY======", nullptr, "unexpected padding at position 3"},
                {"my", nullptr, "invalid character at position 1"},  // upper case only
                {"M1", nullptr, "invalid character at position 2"},  // 0, 1, 8, 9 are not symbols
                {"MZ", nullptr, "non-zero trailing bits at position 2"},
                {"MZXR", nullptr, "non-zero trailing bits at position 4"},
                {"MZXW7", nullptr, "non-zero trailing bits at position 5"},
                {"MZXW6YR", nullptr, "non-zero trailing bits at position 7"},
                {"M", nullptr, "invalid length 1"},
                {"MZX", nullptr, "invalid length 3"},
                {"MZXW6Y", nullptr, "invalid length 6"},
                {"MZXW6YTBM", nullptr, "invalid length 9"},
                {"MZ XQ", nullptr, "invalid character at position 3"},
                {"MZ-XQ", nullptr, "invalid character at position 3"},
            });
}

TEST(Codec, ErrorsNeverEchoTheText) {
  // A decoded text may be a secret, so messages carry positions only.
  for (const auto& r : {base64url_decode("ab$cd"), base32_decode("ABQ#"), hex_decode("zz"),
                        base64_decode("Zm9v#A==")}) {
    ASSERT_FALSE(r.has_value());
    // The three characters are the refused ones in the texts above. The inputs must fail on an
    // invalid character: the message for trailing bits contains "non-zero", and its z would be
    // taken for an echo.
    EXPECT_EQ(r.error().message.find_first_of("$#z"), std::string::npos) << r.error().message;
  }
}

TEST(Crockford, PublishedAlphabetAndAliases) {
  const auto doc = test::load_json("crockford_base32.json");
  const std::string alphabet = doc["alphabet_encode"];
  for (unsigned v = 0; v < 32; ++v)
    EXPECT_EQ(crockford_symbol(v), alphabet[v]);
  // The keys are the values as decimal text. Each value lists all the symbols that decode to it,
  // so aliases are checked along with the main symbol.
  for (const auto& [value, entry] : doc["symbol_table"].items()) {
    for (const auto& symbol : entry["decode"]) {
      const std::string s = symbol;
      EXPECT_EQ(crockford_value(s[0]), std::stoul(value)) << s;
    }
  }
  for (const auto& [value, entry] : doc["check_symbol_table"].items()) {
    EXPECT_EQ(std::string(1, crockford_check_symbol(std::stoul(value))),
              entry["encode"].get<std::string>());
    for (const auto& symbol : entry["decode"]) {
      EXPECT_FALSE(crockford_value(symbol.get<std::string>()[0]).has_value())
          << "check symbols are not values";
    }
  }
  // The explicit length carries the view past the embedded zero to the bytes 0x80 and 0xff, which
  // are negative where char is signed. The hyphen is no value here, although crockford_decode
  // skips it.
  for (char c : std::string_view("-_ .+/=\0\x80\xff", 11)) {
    EXPECT_FALSE(crockford_value(c).has_value()) << static_cast<int>(c);
  }
}

TEST(Crockford, ComputedExamples) {
  const auto doc = test::load_json("crockford_base32.json");
  int checked = 0;
  for (const auto& e : doc["computed_examples"]) {
    const std::string kind = e["kind"];
    if (kind == "decode_integer") {
      EXPECT_EQ(crockford_decode(e["input"].get<std::string>()), e["value"].get<std::uint64_t>());
    } else if (kind == "encode_integer") {
      const auto value = e["value"].get<std::uint64_t>();
      EXPECT_EQ(crockford_encode(value), e["output"].get<std::string>());
      // The caller reduces the value modulo 37; crockford_check_symbol takes the remainder, not
      // the number itself.
      EXPECT_EQ(std::string(1, crockford_check_symbol(value % 37)),
                e["check_symbol"].get<std::string>());
    } else {
      continue;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 10);
}

TEST(Crockford, DecodeCases) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  // Thirteen symbols hold 65 bits, so the first may be at most F (15): 15 fills the top four bits,
  // while G (16) followed by twelve zeros is 2^64 and overflows. Hyphens are skipped, but a text
  // of nothing else has no digits and is refused like an empty one.
  const Case cases[] = {
      {"0", 0},
      {"--z-", 31},
      {"FZZZZZZZZZZZZ", UINT64_MAX},
      {"0000000000000000000001", 1},  // leading zeros never overflow
      {"G000000000000", std::nullopt},
      {"FZZZZZZZZZZZZ0", std::nullopt},
      {"", std::nullopt},
      {"---", std::nullopt},
      {"U", std::nullopt},
      {"1*", std::nullopt},
      {"12 3", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = crockford_decode(c.text);
    // Tests whether a value is present, not whether it is non-zero, so "0" still counts as a
    // success.
    if (c.value) {
      EXPECT_EQ(got, *c.value) << c.text;
    } else {
      EXPECT_FALSE(got.has_value()) << c.text;
    }
  }
  EXPECT_EQ(crockford_encode(UINT64_MAX), "FZZZZZZZZZZZZ");
  // 31 and 32 lie on either side of the step from one symbol to two, 1023 is the largest with two,
  // and 2^63 needs all thirteen.
  for (std::uint64_t v : {0ull, 1ull, 31ull, 32ull, 1023ull, 1ull << 63}) {
    EXPECT_EQ(crockford_decode(crockford_encode(v)), v);
  }
}

}  // namespace
}  // namespace nb_base
