#include "nb_base/json.hpp"

#include <gtest/gtest.h>

namespace {

namespace json = nb_base::json;

enum class Alg { xc20p, hpke };

struct Envelope {
  std::uint8_t v = 0;
  Alg alg = Alg::xc20p;
  nb_base::Uuid kid;
  nb_base::Bytes n;
  nb_base::Bytes ct;
  nb_base::Bytes enc;
};

}  // namespace

template <>
struct nb_base::json::Words<Alg> {
  static constexpr std::array<std::string_view, 2> words{"xc20p", "hpke-x25519-chacha"};
};

template <>
struct nb_base::json::Record<Envelope> {
  static constexpr std::string_view name = "Envelope";
  static void fields(Fields<Envelope>& f) {
    f.field("v", &Envelope::v);
    f.field("alg", &Envelope::alg);
    f.field("kid", &Envelope::kid);
    f.field("n", &Envelope::n, base64url, Presence::defaulted, Emit::unless_empty);
    f.field("ct", &Envelope::ct, base64url);
    f.field("enc", &Envelope::enc, base64url, Presence::defaulted, Emit::unless_empty);
  }
};

namespace {

TEST(JsonSmoke, EnvelopeRoundTrip) {
  const std::string text =
      R"({"v":1,"alg":"xc20p","kid":"00112233-4455-6677-8899-aabbccddeeff","n":"AQID","ct":"BAUG"})";
  auto e = json::read<Envelope>(text);
  ASSERT_TRUE(e) << e.error().to_string();
  EXPECT_EQ(json::to_string(*e), text);
  auto bad = json::read<Envelope>(R"([1,"xc20p","00112233-4455-6677-8899-aabbccddeeff"])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "invalid length 4, expected struct Envelope with 6 elements at line 1 column 50");
}

}  // namespace
