/*
 * Checks the digests, HMAC, HKDF and the constant-time comparison against answers that do not come
 * from the code under test. The JSON vectors name a hash and give text as ASCII and binary as hex;
 * the helpers turn these into a HashAlg and plain Bytes, so that a result can be compared and
 * printed. Edge cases that the vectors may lack, such as empty input and the length limit of HKDF,
 * are written out by hand.
 */
#include "nb_base/hash.hpp"

#include <gtest/gtest.h>

#include "test_data.hpp"

namespace nb_base {
namespace {

using test::bytes_of;
using test::unhex;

// Any name other than the first two gives sha512, so a new hash in the vectors needs its own line
// here.
HashAlg alg_named(const std::string& name) {
  if (name == "sha1") return HashAlg::sha1;
  if (name == "sha256") return HashAlg::sha256;
  return HashAlg::sha512;
}

Bytes plain(const SecretBytes& s) {
  return Bytes(s.begin(), s.end());
}

template <std::size_t N>
Bytes to_bytes(const std::array<std::uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

TEST(Hash, KnownAnswers) {
  const auto doc = test::load_json("hash_known_answers.json");
  for (const auto& d : doc["digests"]) {
    const std::string name = d["hash"];
    const Bytes input = bytes_of(d["input_ascii"].get<std::string>());
    const Bytes want = unhex(d["digest"].get<std::string>());
    // Stays empty when the name matches none of the three lines, so an unknown hash fails the
    // comparison below instead of passing unnoticed.
    Bytes got;
    if (name == "sha1") got = to_bytes(sha1(input));
    if (name == "sha256") got = to_bytes(sha256(input));
    if (name == "sha512") got = to_bytes(sha512(input));
    EXPECT_EQ(got, want) << name;
    EXPECT_EQ(digest_size(alg_named(name)), want.size());
  }
  for (const auto& m : doc["hmac"]) {
    const auto got = hmac(alg_named(m["hash"]), bytes_of(m["key_ascii"].get<std::string>()),
                          bytes_of(m["data_ascii"].get<std::string>()));
    EXPECT_EQ(plain(got), unhex(m["mac"].get<std::string>())) << m["hash"];
  }
}

TEST(Hash, EmptyInputs) {
  EXPECT_EQ(hex_encode(sha256({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // HMAC with an empty key is HMAC with a key of zeros (RFC 2104 pads the key).
  const Bytes zeros(32, 0);
  EXPECT_EQ(plain(hmac(HashAlg::sha256, {}, {})), plain(hmac(HashAlg::sha256, zeros, {})));
}

TEST(Hkdf, Rfc5869TestCases) {
  const auto doc = test::load_json("rfc5869_hkdf.json");
  for (const auto& c : doc["cases"]) {
    SCOPED_TRACE(c["source"].get<std::string>());
    const HashAlg alg = alg_named(c["hash"]);
    const Bytes ikm = unhex(c["ikm"].get<std::string>());
    // An absent salt is the same as an empty one: both key HMAC with zeros.
    const Bytes salt = c["salt"].is_null() ? Bytes{} : unhex(c["salt"].get<std::string>());
    const Bytes info = unhex(c["info"].get<std::string>());
    const std::size_t length = c["length"];
    const Bytes prk = unhex(c["prk"].get<std::string>());
    const Bytes okm = unhex(c["okm"].get<std::string>());
    EXPECT_EQ(plain(hkdf_extract(alg, salt, ikm)), prk);
    EXPECT_EQ(plain(hkdf_expand(alg, prk, info, length)), okm);
    EXPECT_EQ(plain(hkdf(alg, salt, ikm, info, length)), okm);
    // Expand's output is a prefix of any longer output.
    EXPECT_EQ(plain(hkdf_expand(alg, prk, info, 5)), Bytes(okm.begin(), okm.begin() + 5));
  }
}

TEST(Hkdf, LengthLimits) {
  const Bytes prk(32, 7);
  EXPECT_TRUE(hkdf_expand(HashAlg::sha256, prk, {}, 0).empty());
  // Expand numbers its blocks with one byte starting at 1, so 255 blocks are the most there can
  // be: 255 * 32 = 8160 bytes for SHA-256. One byte more must end the process, with "255" in what
  // it prints.
  EXPECT_EQ(hkdf_expand(HashAlg::sha256, prk, {}, 255 * 32).size(), 255u * 32);
  EXPECT_EQ(hkdf(HashAlg::sha1, {}, {}, {}, 16).size(), 16u);  // empty input keying material
  EXPECT_DEATH(hkdf_expand(HashAlg::sha256, prk, {}, 255 * 32 + 1), "255");
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
  const Bytes a = unhex("0102030405");
  EXPECT_TRUE(constant_time_equal(a, unhex("0102030405")));
  // The unequal inputs differ in the last byte, in the first byte and length, and by one added
  // byte after an equal prefix.
  EXPECT_FALSE(constant_time_equal(a, unhex("0102030406")));
  EXPECT_FALSE(constant_time_equal(a, unhex("81020304")));
  EXPECT_FALSE(constant_time_equal(a, unhex("010203040500")));
  EXPECT_TRUE(constant_time_equal({}, {}));
  EXPECT_FALSE(constant_time_equal({}, a));
}

}  // namespace
}  // namespace nb_base
