/*
 * Checks the signature texts byte by byte: Content-Digest, the signature parameters, the signature
 * base and the two headers built from them. Expected values are partly written out here and partly
 * taken from JSON files with the RFC 9530 and RFC 9421 examples. The pieces are tested in the
 * order they depend on each other, since the base embeds both the digest and the parameters. One
 * test also watches freed memory for copies of the session token.
 */
#include "nb_proto/httpsig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "nb_base/codec.hpp"
#include "nb_test/freed_blocks.hpp"
#include "test_data.hpp"

namespace nb_proto {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

std::vector<std::uint8_t> unhex(std::string_view hex) {
  return nb_base::hex_decode(hex).value();
}

// Splits at LF and keeps the piece after the last one, so text ending in LF would give a final
// empty string. On the last round lf is npos and the oversized count is cut to the end of the text
// by substr.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto lf = text.find('\n', start);
    out.emplace_back(text.substr(start, lf - start));
    if (lf == std::string::npos) return out;
    start = lf + 1;
  }
}

const nb_base::Uuid kKey = nb_base::Uuid::parse("0f8b3c2a-5d1e-4a6b-9c7d-2e3f4a5b6c7d").value();

TEST(ContentDigest, Rfc9530Sha256Examples) {
  const auto doc = test::load_json("rfc9530_digest_fields.json");
  int checked = 0;
  for (const auto& ex : doc["examples"]) {
    // Examples for other algorithms are passed over, as content_digest only produces sha-256.
    if (ex["algorithm"] != "sha-256") continue;  // we only ever send sha-256
    const auto body = unhex(ex["content_hex"].get<std::string>());
    const auto got = content_digest(body);
    EXPECT_EQ(got, ex["field_value"].get<std::string>()) << ex["source"];
    // 9 characters of "sha-256=:", 44 of base64 for the 32-byte digest and a closing colon make
    // 54.
    EXPECT_EQ(got.size(), 54u);
    ++checked;
  }
  // Guards against a data file in which few or no examples match, where the loop would pass
  // without checking anything.
  EXPECT_EQ(checked, 5);
  const auto& sample = doc["sample_digest_values"];
  // The sample value already carries its colons, so just the key and the equals sign are put in
  // front.
  EXPECT_EQ(content_digest(unhex(sample["input_hex"].get<std::string>())),
            "sha-256=" + sample["values"]["sha-256"].get<std::string>());
}

TEST(ContentDigest, EmptyBody) {
  // The digest of zero bytes is still a full value; an empty body does not give an empty header.
  EXPECT_EQ(content_digest({}), "sha-256=:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=:");
}

TEST(SignatureParams, ExactText) {
  EXPECT_EQ(signature_params(1618884473, kKey, "n0nce"),
            "(\"@method\" \"@target-uri\" \"content-digest\" \"nb-session\" \"nb-ts\")"
            ";created=1618884473;keyid=\"0f8b3c2a-5d1e-4a6b-9c7d-2e3f4a5b6c7d\""
            ";alg=\"ecdsa-p256-sha256\";nonce=\"n0nce\"");
}

TEST(SignatureParams, CreatedAndKeyIdForms) {
  // The same UUID as kKey in upper case: keyid must come out in lower case however the id was
  // written.
  const auto upper = nb_base::Uuid::parse("0F8B3C2A-5D1E-4A6B-9C7D-2E3F4A5B6C7D").value();
  // created is printed as a plain signed decimal with no range check, down to both ends of int64.
  // The semicolons in the expected text make sure that no digit is missing or added.
  const struct {
    std::int64_t created;
    std::string_view expect;
  } cases[] = {
      {0, ";created=0;"},
      {-1, ";created=-1;"},
      {INT64_MIN, ";created=-9223372036854775808;"},
      {INT64_MAX, ";created=9223372036854775807;"},
  };
  for (const auto& c : cases) {
    const auto params = signature_params(c.created, upper, "x");
    EXPECT_NE(params.find(c.expect), std::string::npos) << params;
    EXPECT_NE(params.find(";keyid=\"0f8b3c2a-5d1e-4a6b-9c7d-2e3f4a5b6c7d\""), std::string::npos);
  }
}

TEST(SignatureBase, ExactText) {
  const auto params = signature_params(1700000000, kKey, "abc");
  const auto digest = content_digest(bytes_of("{\"a\":1}"));
  // The base is a temporary SecretString; copying its view into a std::string within the same
  // statement keeps the text after the temporary is gone.
  const std::string base(signature_base("POST", "https://sync.example:8443/v1/vaults?x=1", digest,
                                        "tok en", "1700000000", params)
                             .view());
  EXPECT_EQ(base,
            "\"@method\": POST\n"
            "\"@target-uri\": https://sync.example:8443/v1/vaults?x=1\n"
            "\"content-digest\": " +
                digest +
                "\n"
                "\"nb-session\": tok en\n"
                "\"nb-ts\": 1700000000\n"
                "\"@signature-params\": " +
                params);
  // Five LFs part six lines, so the last line has none after it. An extra LF would change the
  // signed bytes.
  EXPECT_EQ(std::count(base.begin(), base.end(), '\n'), 5);
  EXPECT_TRUE(base.ends_with(params));
  // The Signature-Input value carries exactly the parameters of the base's last line.
  const auto input = signature_input_header(params);
  EXPECT_EQ(input, "nb=" + params);
  // substr(3) drops "nb=", leaving the parameters alone.
  EXPECT_EQ(lines_of(base).back(), "\"@signature-params\": " + input.substr(3));
}

// No trimming, case change or skipping of empty values takes place. The two spaces before /x are
// the separator and the value's own first space.
TEST(SignatureBase, ValuesInsertedUnchanged) {
  const auto base = signature_base("get", " /x ", "", "", "", "");
  EXPECT_EQ(base,
            "\"@method\": get\n\"@target-uri\":  /x \n\"content-digest\": \n\"nb-session\": \n"
            "\"nb-ts\": \n\"@signature-params\": ");
}

constexpr std::string_view kToken = "Zq7-session-token-Zq7-0123456789";
std::atomic<int> g_blocks_with_token = 0;

// Runs for each block handed to the observer. It only looks through a view and raises a counter,
// so it allocates nothing itself.
void count_token(const unsigned char* block, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(block), size);
  if (bytes.find(kToken) != std::string_view::npos) ++g_blocks_with_token;
}

// The base carries the session token: neither its growth nor its release may leave a copy in
// freed memory, whatever the length of the text before the token.
TEST(SignatureBase, LeavesNoCopyOfTheToken) {
  const auto params = signature_params(1700000000, kKey, "abc");
  const auto digest = content_digest(bytes_of("{}"));
  // Ten URI lengths from 1 to 181 move the token to different offsets, so that the buffer's growth
  // steps fall before, inside and after it.
  for (std::size_t length = 1; length <= 181; length += 20) {
    const std::string uri = "https://sync.example/v1/" + std::string(length, 'p');
    g_blocks_with_token = 0;
    // Set only after params, digest and uri exist, which limits the watch to the life of the base.
    nb_test::set_free_observer(&count_token);
    {
      // The inner scope destroys base while the observer is still set, so its final release is
      // counted as well as its growth.
      const auto base = signature_base("POST", uri, digest, kToken, "1700000000", params);
      // Shows that the token really was in the base; without this a count of zero would prove
      // nothing.
      EXPECT_NE(base.view().find(kToken), std::string_view::npos);
    }
    nb_test::set_free_observer(nullptr);
    EXPECT_EQ(g_blocks_with_token.load(), 0) << "URI of " << uri.size() << " bytes";
  }
}

TEST(SignatureHeader, Lengths) {
  const std::vector<std::uint8_t> sig(64, 0xff);
  const auto header = signature_header(sig);
  // 64 bytes give 88 base64 characters; "nb=:" and the closing colon add 5, which makes 93.
  EXPECT_EQ(header.size(), 93u);
  EXPECT_TRUE(header.starts_with("nb=:") && header.ends_with(":"));
  EXPECT_EQ(signature_header(std::vector<std::uint8_t>(3, 0)), "nb=:AAAA:");
  EXPECT_EQ(signature_header({}), "nb=::");
}

// Where our fixed components meet the RFC 9421 appendix B examples, our lines and headers
// must be byte-identical to the published ones (label aside). B.2.4 is the ECDSA P-256
// example; its base carries the corrected Content-Digest (see known_issue in the file).
TEST(SignatureBase, MatchesRfc9421Examples) {
  const auto doc = test::load_json("rfc9421_http_message_signatures.json");
  const auto& examples = doc["examples"];
  const auto& b24 = examples[0];
  const auto& b26 = examples[2];
  // The examples are picked by index, so the labels are checked before anything is compared.
  ASSERT_EQ(b24["label"], "sig-b24");
  ASSERT_EQ(b26["label"], "sig-b26");

  const auto rfc24 = lines_of(b24["signature_base"].get<std::string>());
  const auto rfc26 = lines_of(b26["signature_base"].get<std::string>());
  const std::string prefix = "\"@signature-params\": ";
  // The RFC's own parameters and digest are fed to signature_base, so the comparison covers how
  // lines are built, not which components are covered.
  const std::string rfc_params = rfc24.back().substr(prefix.size());
  const std::string rfc_digest = rfc24[2].substr(std::string("\"content-digest\": ").size());

  // lines_of copies each line, so the result outlives the temporary base. The empty URI, session
  // and timestamp fill lines that have no counterpart in the examples and are not compared.
  const auto ours = lines_of(signature_base("POST", "", rfc_digest, "", "", rfc_params).view());
  ASSERT_EQ(ours.size(), 6u);
  EXPECT_EQ(ours[0], rfc26[1]);      // "@method": POST
  EXPECT_EQ(ours[2], rfc24[2]);      // "content-digest": sha-512=:…:
  EXPECT_EQ(ours[5], rfc24.back());  // "@signature-params": (…);created=…;keyid=…

  const std::string rfc_input = b24["signature_input_header"];
  // Everything from the first equals sign on must match; only the label before it differs.
  EXPECT_EQ(signature_input_header(rfc_params), "nb" + rfc_input.substr(rfc_input.find('=')));

  // The RFC's P-256 signature is 64 raw bytes r||s, as our sender passes it.
  const auto sig = unhex(b24["signature_hex_r_s"].get<std::string>());
  ASSERT_EQ(sig.size(), 64u);
  const std::string rfc_sig = b24["signature_header"];
  EXPECT_EQ(signature_header(sig), "nb" + rfc_sig.substr(rfc_sig.find('=')));
}

}  // namespace
}  // namespace nb_proto
