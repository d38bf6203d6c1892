#include "nb_model/totp.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "nb_base/codec.hpp"
#include "nb_test/test_data.hpp"

namespace nb_model {
namespace {

using nlohmann::json;

using nb_test::load_json;

std::string base32_of_hex(const std::string& hex) {
  return nb_base::base32_encode(*nb_base::hex_decode(hex));
}

TEST(Totp, Rfc6238AppendixB) {
  const json data = load_json("rfc6238_totp.json");
  ASSERT_EQ(data["vectors"].size(), 18u);
  for (const json& v : data["vectors"]) {
    const std::string mode = v["mode"];
    const std::string uri =
        "otpauth://totp/RFC%206238:test?secret=" + base32_of_hex(data["seeds"][mode]["hex"]) +
        "&algorithm=" + mode + "&digits=8&period=30";
    auto totp = Totp::parse(uri);
    ASSERT_TRUE(totp.has_value()) << uri;
    EXPECT_EQ(totp->code_at(v["time"].get<std::uint64_t>()), v["totp"]) << mode << " " << v["time"];
  }
}

// HOTP's counter is TOTP's time step when the period is one second.
TEST(Totp, Rfc4226AppendixD) {
  const json data = load_json("rfc4226_hotp.json");
  auto totp = Totp::parse("otpauth://totp/?period=1&secret=" + base32_of_hex(data["secret_hex"]));
  ASSERT_TRUE(totp.has_value());
  ASSERT_EQ(data["vectors"].size(), 10u);
  for (const json& v : data["vectors"]) {
    EXPECT_EQ(totp->code_at(v["count"].get<std::uint64_t>()), v["hotp"]) << v["count"];
  }
  // 10 digits: the truncated value itself, zero-padded.
  auto ten =
      Totp::parse("otpauth://totp/?period=1&digits=10&secret=" + base32_of_hex(data["secret_hex"]));
  ASSERT_TRUE(ten.has_value());
  EXPECT_EQ(ten->code_at(2), "0137359152");
}

TEST(Totp, ParsingRules) {
  const std::string s = "JBSWY3DPEHPK3PXP";  // "Hello!\xDE\xAD\xBE\xEF"
  const auto plain = *nb_base::base32_decode<nb_base::SecretBytes>(s);
  const struct {
    std::string text;
    bool ok;
    std::uint32_t digits = 6;
    std::uint64_t period = 30;
    TotpAlgorithm algorithm = TotpAlgorithm::Sha1;
  } cases[] = {
      // Bare secrets: case, groups, padding and surrounding white space do not matter.
      {s, true},
      {"jbswy3dpehpk3pxp", true},
      {"jbsw y3dp-ehpk 3pxp", true},
      {"JBSW-Y3DP-EHPK-3PXP==", true},
      {"\u3000 " + s + "\t\n", true},
      {"JBSWY3DPEHPK3PX1", false},    // 1 is not base32
      {"JBSWY3DPEHPK3PXPA", false},   // impossible length
      {"JBSWY3DPEHPK3PXPJB", false},  // leftover bits set
      // URIs and their parameters.
      {"otpauth://totp/Acme:alice?secret=" + s + "&issuer=Acme", true},
      {"otpauth://totp?secret=" + s, true},
      {"otpauth://totp/?Secret=" + s + "&ALGORITHM=sha512&Digits=8&period=60", true, 8, 60,
       TotpAlgorithm::Sha512},
      {"otpauth://totp/?algorithm=SHA256&secret=" + s, true, 6, 30, TotpAlgorithm::Sha256},
      {"otpauth://totp/?secret=AAAA&secret=" + s + "&digits=%2B10", true, 10},
      {"otpauth://totp/?secret=" + s + "&digits=5", false},
      {"otpauth://totp/?secret=" + s + "&digits=11", false},
      {"otpauth://totp/?secret=" + s + "&digits=-6", false},
      {"otpauth://totp/?secret=" + s + "&digits=4294967302", false},  // overflow, not 6
      {"otpauth://totp/?secret=" + s + "&period=0", false},
      {"otpauth://totp/?secret=" + s + "&period=", false},
      {"otpauth://totp/?secret=" + s + "&algorithm=MD5", false},
      {"otpauth://totp/?secret=" + s + "&algorithm=", false},
      {"otpauth://totp/?secret=" + s + "&digits=x&digits=6", false},  // a bad pair fails at once
      {"otpauth://totp/?secret=1&secret=" + s, false},
      {"otpauth://totp/?secret=", false},
      {"otpauth://totp/?issuer=Acme", false},
      {"otpauth://hotp/?secret=" + s + "&counter=1", false},
      {"otpauth://TOTP/?secret=" + s, false},
      {"OTPAUTH://totp/?secret=" + s, false},  // read as a bare secret
      {"otpauth://totp:99999/?secret=" + s, false},
  };
  for (const auto& c : cases) {
    auto totp = Totp::parse(c.text);
    ASSERT_EQ(totp.has_value(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(message(totp.error()), "invalid TOTP secret or URI");
      continue;
    }
    EXPECT_EQ(totp->secret, plain) << c.text;
    EXPECT_EQ(totp->digits, c.digits) << c.text;
    EXPECT_EQ(totp->period, c.period) << c.text;
    EXPECT_EQ(totp->algorithm, c.algorithm) << c.text;
  }
  // A bare text with no secret bytes at all reads as an empty secret with the defaults, and still
  // gives a code (the HMAC of an empty key); a URI with an empty secret fails (above).
  for (const char* text : {"", "  = - ", "\t"}) {
    auto totp = Totp::parse(text);
    ASSERT_TRUE(totp.has_value()) << text;
    EXPECT_TRUE(totp->secret.empty());
    EXPECT_EQ(totp->digits, 6u);
    EXPECT_EQ(totp->period, 30u);
    EXPECT_EQ(totp->code_at(59).size(), 6u);
  }
}

TEST(Totp, CountersAndLeadingZeros) {
  auto totp = Totp::parse("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");  // "12345678901234567890"
  ASSERT_TRUE(totp.has_value());
  // Times 59 and 60 fall in steps 1 and 2; RFC 4226 gives 287082 and 359152 for them.
  EXPECT_EQ(totp->code_at(59), "287082");
  EXPECT_EQ(totp->code_at(60), "359152");
  EXPECT_EQ(totp->code_at(89), "359152");
  // Step 9 of RFC 4226 gives 520489; a step whose code is below 100000 keeps six characters.
  EXPECT_EQ(totp->code_at(9 * 30), "520489");
  bool seen_leading_zero = false;
  for (std::uint64_t step = 0; step < 200 && !seen_leading_zero; ++step) {
    const std::string code = totp->code_at(step * 30);
    ASSERT_EQ(code.size(), 6u);
    seen_leading_zero = code[0] == '0';
  }
  EXPECT_TRUE(seen_leading_zero);
}

}  // namespace
}  // namespace nb_model
