#include "nb_sync/transport.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "nb_base/codec.hpp"
#include "nb_test/test_pki.hpp"

namespace nb_sync::transport {
namespace {

std::string config_message(const SyncError& e) {
  const auto* c = e.get_if<SyncError::Config>();
  return c ? c->message : "not a Config error: " + e.to_string();
}

TEST(NormalizeBaseUrl, AcceptsAndCanonicalises) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  https://Vault.Example.org:443///  ", "https://vault.example.org"},
      {"\t\u3000https://sync.example.org/base/\n", "https://sync.example.org/base"},
      {"https://sync.example.org/base//", "https://sync.example.org/base"},
      {"https://sync.example.org/a/./b/../c", "https://sync.example.org/a/c"},
      {"HTTPS://sync.example.org:8443", "https://sync.example.org:8443"},
      {"https://b\u00fccher.example", "https://xn--bcher-kva.example"},
      {"https://10.0.0.1/", "https://10.0.0.1"},
      {"http://localhost:8080/", "http://localhost:8080"},
      {"http://LOCALHOST", "http://localhost"},
      {"http://dev.localhost", "http://dev.localhost"},
      {"http://127.0.0.1:3000", "http://127.0.0.1:3000"},
      {"http://[::1]:8443", "http://[::1]:8443"},
      {"http://127.200.1.1", "http://127.200.1.1"},
      {"http://0x7f000001/", "http://127.0.0.1"},
  };
  for (const auto& [input, expected] : cases) {
    auto out = normalize_base_url(input);
    ASSERT_TRUE(out) << input << ": " << out.error().to_string();
    EXPECT_EQ(*out, expected) << input;
  }
}

TEST(NormalizeBaseUrl, RefusesWithTheMessage) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://192.168.1.10", "server URL must use https"},
      {"http://localhost.", "server URL must use https"},
      {"http://[::ffff:127.0.0.1]", "server URL must use https"},
      {"http://example.org", "server URL must use https"},
      {"ftp://example.org", "server URL must use https"},
      {"wss://example.org", "server URL must use https"},
      {"https://example.org/?", "server URL must not have a query or fragment"},
      {"https://example.org/#top", "server URL must not have a query or fragment"},
      {"https://example.org/path?x=1", "server URL must not have a query or fragment"},
      {"example.org", "server URL: relative URL without a base"},
      {"", "server URL: relative URL without a base"},
      {"https://example.org:99999", "server URL: invalid port number"},
      {"https://", "server URL: empty host"},
      // A user name or password would be copied into setup codes and the Emergency Kit.
      {"https://user:secret@example.org", "server URL: a user name or password is not allowed"},
      {"https://user@example.org", "server URL: a user name or password is not allowed"},
      {"http://:pw@localhost", "server URL: a user name or password is not allowed"},
  };
  for (const auto& [input, message] : cases) {
    auto out = normalize_base_url(input);
    ASSERT_FALSE(out) << input << " gave " << *out;
    EXPECT_EQ(config_message(out.error()), message) << input;
  }
}

TEST(ParsePin, AcceptsEveryForm) {
  Pin bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(0xf8 + i * 7);
  const std::string padded = nb_base::base64_encode(bytes);
  const std::string url_safe = nb_base::base64url_encode(bytes);
  ASSERT_EQ(padded.size(), 44u);
  ASSERT_NE(padded.find_first_of("+/"), std::string::npos);  // the two alphabets differ here
  for (const std::string& text :
       {padded, "sha256/" + padded, "sha256/sha256/" + padded, " " + padded + "\n", url_safe,
        url_safe + "=", "sha256/" + url_safe}) {
    auto pin = parse_pin(text);
    ASSERT_TRUE(pin) << text << ": " << pin.error().to_string();
    EXPECT_EQ(*pin, bytes) << text;
  }
}

TEST(ParsePin, RefusesWithTheMessage) {
  Pin bytes;
  bytes.fill(0xfb);  // base64 "+/v7..." — has "+" and "/"
  std::string unpadded = nb_base::base64_encode(bytes);
  unpadded.pop_back();
  const std::string sixteen = nb_base::base64_encode(std::vector<std::uint8_t>(16, 1));
  std::string nonzero_bits = nb_base::base64url_encode(std::vector<std::uint8_t>(32, 0));
  nonzero_bits.back() = 'B';  // leftover bits set
  // The message quotes the first 24 bytes of what was given.
  auto cut = [](const std::string& pin) { return pin.substr(0, 24) + "…"; };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {unpadded, "pin is not base64: " + cut(unpadded)},
      {"not base64!", "pin is not base64: not base64!"},
      {"Sha256/" + nb_base::base64_encode(bytes),
       "pin is not base64: " + cut("Sha256/" + nb_base::base64_encode(bytes))},
      {nonzero_bits, "pin is not base64: " + cut(nonzero_bits)},
      {" " + sixteen, "pin is not a SHA-256 hash: " + cut(" " + sixteen)},
      {"", "pin is not a SHA-256 hash: "},
      {std::string("\x01\xff\n\0pin", 7), "pin is not base64: \\x01\\xff\\x0a\\x00pin"},
      {std::string(1 << 20, '!'), "pin is not base64: " + std::string(24, '!') + "…"},
  };
  for (const auto& [input, message] : cases) {
    auto out = parse_pin(input);
    ASSERT_FALSE(out) << input;
    EXPECT_EQ(config_message(out.error()), message) << input;
  }
}

// The SPKI hash as the openssl command line computes it.
std::string openssl_pin(const X509* cert) {
  const std::string path = testing::TempDir() + "nb_sync_pin_cert.pem";
  std::ofstream(path) << nb_test::pem(cert);
  const std::string cmd = "openssl x509 -in " + path +
                          " -pubkey -noout | openssl pkey -pubin -outform der | "
                          "openssl dgst -sha256 -binary | openssl enc -base64";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[128];
    while (std::fgets(buf, sizeof buf, p))
      out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

TEST(SpkiPin, AgreesWithTheOpensslCommandLine) {
  nb_test::Pki pki;
  for (const X509* cert : {pki.root.cert.get(), pki.leaf.cert.get()}) {
    const auto der = nb_test::der(cert);
    auto pin = spki_pin_of(der);
    ASSERT_TRUE(pin) << pin.error().to_string();
    EXPECT_EQ(pin->size(), 44u);
    EXPECT_EQ(pin->back(), '=');
    EXPECT_EQ(*pin, openssl_pin(cert));
    EXPECT_EQ(parse_pin(*pin).value(), spki_sha256(der).value());
  }
}

TEST(SpkiPin, RefusesWhatIsNoCertificate) {
  nb_test::Pki pki;
  auto der = nb_test::der(pki.leaf.cert.get());
  std::vector<std::vector<std::uint8_t>> bad = {
      {}, {0x30, 0x03, 0x02, 0x01, 0x01}, std::vector<std::uint8_t>(der.begin(), der.end() - 1)};
  der.push_back(0);
  bad.push_back(der);  // trailing byte
  for (const auto& bytes : bad) {
    auto out = spki_pin_of(bytes);
    ASSERT_FALSE(out);
    EXPECT_TRUE(config_message(out.error()).starts_with("certificate: "))
        << out.error().to_string();
  }
}

TEST(TlsConfig, FirstBadPinOrRootEndsTheCall) {
  nb_test::Pki pki;
  const std::string good = spki_pin_of(nb_test::der(pki.leaf.cert.get())).value();
  auto out = tls_config(std::vector<std::string>{good, "bad", "worse"}, {});
  ASSERT_FALSE(out);
  EXPECT_EQ(config_message(out.error()), "pin is not base64: bad");

  auto root = tls_config({}, std::vector<Der>{{0x01, 0x02}});
  ASSERT_FALSE(root);
  EXPECT_TRUE(config_message(root.error()).starts_with("root: ")) << root.error().to_string();

  auto ok = tls_config(std::vector<std::string>{good, "sha256/" + good},
                       std::vector<Der>{nb_test::der(pki.root.cert.get())});
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)->verifier().pins().size(), 2u);
}

TEST(TlsConfig, BuiltInRootsFollowTheBundle) {
  std::ifstream bundle("/etc/ssl/certs/ca-certificates.crt");
  std::string line;
  int count = 0;
  while (std::getline(bundle, line))
    count += line == "-----BEGIN CERTIFICATE-----";
  ASSERT_GT(count, 100);
  auto config = tls_config({}, {});
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)->verifier().debug_string(),
            "PinningVerifier { inner: WebPkiVerifier { roots: " + std::to_string(count) +
                " }, pins: [] }");
}

}  // namespace
}  // namespace nb_sync::transport
