/*
 * Checks how setup codes and join links are written and read, including the exact text, the
 * tolerated variations and the message for each refused input. SetupPayload goes to text and back
 * through encode and parse, and to and from SetupInfo through to_info and from_info; JoinQr has
 * the same encode and parse pair. Both suites share one fixture, which supplies a valid payload
 * and a minimal valid code that tests extend or damage. One test also watches freed memory for
 * leftover copies of the ticket.
 */
#include "nb_sync/setup_code.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "nb_base/codec.hpp"
#include "nb_crypto/secret_key.hpp"
#include "nb_test/freed_blocks.hpp"

namespace nb_sync::onboarding {
namespace {

// An error of another kind becomes a text that matches none of the expected messages, so the
// comparison fails and shows what came instead.
std::string config_message(const SyncError& e) {
  const auto* c = e.get_if<SyncError::Config>();
  return c ? c->message : "not a Config error: " + e.to_string();
}

// Encodes n equal bytes. The tests use it for valid fields and, with a length one off, for fields
// that must be refused.
std::string b64url(std::size_t n, std::uint8_t fill) {
  return nb_base::base64url_encode(std::vector<std::uint8_t>(n, fill));
}

struct Fixture : testing::Test {
  // A new key is generated for each test, so expected texts are assembled from key_text and k()
  // rather than written out.
  const std::string key_text{nb_crypto::SecretKey::generate().to_display().view()};
  const nb_base::Uuid account =
      nb_base::Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E").value();
  // These bytes bring out the difference between the alphabets: three bytes of 0xfb are "+/v7" in
  // standard base64 and "-_v7" in the URL form. A round trip thus fails if the pin is not
  // converted in both directions.
  const std::string pin1 = nb_base::base64_encode(std::vector<std::uint8_t>(32, 0xfb));
  const std::string pin2 = nb_base::base64_encode(std::vector<std::uint8_t>(32, 0x07));
  const std::string ticket = b64url(32, 0xfe);

  // Deliberately not in normal form: the host has capitals, the path ends in a slash and the
  // second pin carries a "sha256/" prefix. encode must even these out.
  SetupPayload payload() const {
    return SetupPayload{"https://Sync.Example.org:8443/base/",
                        {pin1, "sha256/" + pin2},
                        account,
                        nb_base::SecretString(key_text),
                        nb_base::SecretString(ticket)};
  }
  // The key without dashes, as a code carries it.
  std::string k() const {
    std::string out;
    for (char c : key_text) {
      if (c != '-') out.push_back(c);
    }
    return out;
  }
  // The smallest complete code, with server, account and key but no pins or ticket; rest is
  // appended unchanged, so it can add, repeat or break parameters.
  std::string code(std::string_view rest) const {
    return "nimbrale://setup/"
           "v1?s=https%3A%2F%2Fsync.example.org&a=0f8fad5bd9cb469fa16570867728950e&k=" +
           k() + std::string(rest);
  }
};

using SetupCode = Fixture;

TEST_F(SetupCode, RoundTrip) {
  auto text = payload().encode();
  ASSERT_TRUE(text) << text.error().to_string();
  // Pins down the parameter order, the percent-encoding and the normal form: lower-case host, no
  // final slash, account and key without dashes, pins in base64url without the prefix.
  EXPECT_EQ(text->view(),
            "nimbrale://setup/v1?s=https%3A%2F%2Fsync.example.org%3A8443%2Fbase&a="
            "0f8fad5bd9cb469fa16570867728950e&k=" +
                k() + "&p=" + b64url(32, 0xfb) + "&p=" + b64url(32, 0x07) + "&t=" + ticket);
  auto back = SetupPayload::parse(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->server, "https://sync.example.org:8443/base");
  // Reading returns pins to standard base64, and the dashes of the key are restored below, so the
  // values match the original fields.
  EXPECT_EQ(back->pins, (std::vector<std::string>{pin1, pin2}));
  EXPECT_EQ(back->account_id, account);
  EXPECT_EQ(back->secret_key.view(), key_text);
  EXPECT_EQ(back->ticket, ticket);
}

TEST_F(SetupCode, ReadsTolerantly) {
  std::string lower_key = k();
  for (auto& c : lower_key)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::vector<std::string> codes = {
      "  " + code("") + "\n",
      "NIMBRALE://SETUP/v1?" + code("").substr(20),
      code("&x=1&ab=2&r=zz&c="),
      "nimbrale://setup/v1?s=https%3A%2F%2Fsync.example.org&a=0F8FAD5BD9CB469FA16570867728950E&k=" +
          lower_key,
      code("&&"),
  };
  for (const auto& c : codes) {
    auto p = SetupPayload::parse(c);
    ASSERT_TRUE(p) << c << ": " << p.error().to_string();
    EXPECT_EQ(p->server, "https://sync.example.org");
    EXPECT_EQ(p->account_id, account);
    EXPECT_EQ(p->secret_key.view(), key_text);
    EXPECT_TRUE(p->pins.empty());
    // A missing ticket reads as absent, not as an empty one.
    EXPECT_FALSE(p->ticket);
  }
}

TEST_F(SetupCode, EveryReadingError) {
  const std::string pin = "&p=" + b64url(32, 1);
  // Several rows also fix the order of the checks. The version is judged before the parameters, so
  // "v2?s=x" does not complain about the server. A repeated name is reported before its value is
  // examined, as "a=zz&a=1" shows. After that come server, account and key in turn: a code with
  // just a server fails on the account, and adding the account moves the failure to the key.
  // Unlike the scheme, the version and parameter names are case-sensitive.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {code("&x=" + std::string(600, 'a')), "setup code is too long"},
      {"nimbrale://setup/v1", "setup code: invalid format"},
      {"nimbrale://join/v1?s=x", "not a Nimbrale setup code"},
      {"nimbrale:/?s=x", "not a Nimbrale setup code"},
      {"nimbrale://setup/V1?s=x", "this code needs a newer version of Nimbrale"},
      {"nimbrale://setup/v2?s=x", "this code needs a newer version of Nimbrale"},
      {"nimbrale://setup/?s=x", "this code needs a newer version of Nimbrale"},
      {"nimbrale://setup/v1?S=https%3A%2F%2Fa.org", "setup code: invalid server"},
      {"nimbrale://setup/v1?s=https://" + std::string(200, 'a'), "setup code: invalid server"},
      {"nimbrale://setup/v1?s=x&s=y", "setup code: repeated s"},
      {"nimbrale://setup/v1?s=http%3A%2F%2F192.168.0.2", "server URL must use https"},
      {"nimbrale://setup/v1?s=https%3A%2F%2Fa.org%2F%3Fq",
       "server URL must not have a query or fragment"},
      {code("&a=1"), "setup code: repeated a"},
      {"nimbrale://setup/v1?s=https%3A%2F%2Fa.org&a=zz&a=1", "setup code: repeated a"},
      {"nimbrale://setup/v1?s=https%3A%2F%2Fa.org&a=0f8fad5b-d9cb-469f-a165-70867728950e",
       "setup code: invalid account id"},
      {"nimbrale://setup/v1?s=https%3A%2F%2Fa.org&a=0f8fad5bd9cb469fa16570867728950g",
       "setup code: invalid account id"},
      {"nimbrale://setup/v1?s=https%3A%2F%2Fa.org", "setup code: invalid account id"},
      {"nimbrale://setup/v1?s=https%3A%2F%2Fa.org&a=0f8fad5bd9cb469fa16570867728950e",
       "setup code: invalid Secret Key"},
      {"nimbrale://setup/v1?s=https%3A%2F%2Fa.org&a=0f8fad5bd9cb469fa16570867728950e&k=N1ABC",
       "setup code: invalid Secret Key"},
      {code("&k=x"), "setup code: repeated k"},
      {code(pin + pin + pin + pin + pin), "setup code: invalid pins"},
      {code("&p=" + b64url(32, 1) + "="), "setup code: invalid pin"},
      {code("&p=" + b64url(31, 1)), "setup code: invalid pin"},
      {code("&t=" + b64url(16, 1)), "setup code: invalid ticket"},
      {code("&t=" + ticket + "&t=" + ticket), "setup code: repeated t"},
  };
  // The input is printed with each failure, since the rows have no names of their own.
  for (const auto& [input, message] : cases) {
    auto out = SetupPayload::parse(input);
    ASSERT_FALSE(out) << input;
    EXPECT_EQ(config_message(out.error()), message) << input;
  }
}

TEST_F(SetupCode, LengthCountsAfterTrimming) {
  std::string c = code("&x=");
  // Fills the code to exactly 512 characters. The subtraction is unsigned, so the code must be
  // shorter than that beforehand; the filler sits in an unknown parameter, which is ignored.
  c += std::string(512 - c.size(), 'a');
  // Six spaces bring the raw text to 518 characters, yet it is accepted; one more character of
  // content, 513 in all, is refused.
  EXPECT_TRUE(SetupPayload::parse("   " + c + "   "));
  EXPECT_EQ(config_message(SetupPayload::parse(c + "a").error()), "setup code is too long");
}

TEST_F(SetupCode, EveryWritingError) {
  // Applies one change to an otherwise valid payload and returns the error text. An unexpected
  // success returns "encoded", which makes the comparison fail instead of reading an absent error.
  auto with = [&](auto change) {
    SetupPayload p = payload();
    change(p);
    auto out = p.encode();
    return out ? std::string("encoded") : config_message(out.error());
  };
  EXPECT_EQ(with([](SetupPayload& p) { p.server = "http://example.org"; }),
            "server URL must use https");
  // The URL is 20 + 190 = 210 bytes, over the limit on the server itself. The next case has 14 +
  // 185 = 199 and passes that limit, but its 185 tildes become "%7E" and take 555 bytes, more than
  // a whole code may hold.
  EXPECT_EQ(
      with([](SetupPayload& p) { p.server = "https://example.org/" + std::string(190, 'a'); }),
      "server URL or pin list too long for a setup code");
  // Under 200 bytes, but three times as long once form-encoded: the code would exceed 512.
  EXPECT_EQ(with([](SetupPayload& p) { p.server = "https://a.org/" + std::string(185, '~'); }),
            "server URL or pin list too long for a setup code");
  // The pin itself is valid, so it is the count of five that is refused. Reading such a code
  // reports "invalid pins" instead.
  EXPECT_EQ(with([&](SetupPayload& p) { p.pins.assign(5, pin1); }),
            "server URL or pin list too long for a setup code");
  EXPECT_EQ(with([](SetupPayload& p) { p.secret_key = nb_base::SecretString("N1-nonsense"); }),
            "setup code: invalid Secret Key");
  // A malformed pin is quoted in the message, while the messages for a bad key or ticket below and
  // above do not repeat the value.
  EXPECT_EQ(with([](SetupPayload& p) { p.pins = {"bad pin"}; }), "pin is not base64: bad pin");
  EXPECT_EQ(with([](SetupPayload& p) { p.ticket = nb_base::SecretString("short"); }),
            "setup code: invalid ticket");
}

// A distinctive ticket, as bytes and as the code carries it.
std::vector<std::uint8_t> ticket_bytes() {
  std::vector<std::uint8_t> out(32);
  // Gives 32 different bytes, because 29 is odd and its multiples do not repeat modulo 256 in this
  // range: 0xA5, then 0xA5 ^ 0x1D = 0xB8, and so on. The cast drops the bits above the lowest
  // eight. A distinct pattern keeps unrelated memory from matching by chance.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 29));
  return out;
}
// Holds the raw bytes as a string so they can be searched for. It is built at start-up, before an
// observer is installed, so the temporary vector freed here is not counted.
const std::string kTicketBytes = [] {
  const auto b = ticket_bytes();
  return std::string(b.begin(), b.end());
}();
const std::string kTicketText = nb_base::base64url_encode(ticket_bytes());
std::atomic<int> g_blocks_with_ticket = 0;

// Receives a block as it is being freed and looks for the ticket in both forms. Searching through
// string_view allocates nothing, which matters in a hook on freeing memory. A match needs the
// complete ticket within one block; fragments are not counted.
void count_ticket(const unsigned char* block, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(block), size);
  if (bytes.find(kTicketText) != std::string_view::npos ||
      bytes.find(kTicketBytes) != std::string_view::npos) {
    ++g_blocks_with_ticket;
  }
}

// The ticket is a bearer credential: reading a code, the conversions and writing it again leave
// no copy of it, as text or as bytes, in freed memory.
TEST_F(SetupCode, TicketLeavesNoCopyInFreedMemory) {
  // Built before the observer is set, because the temporary strings joined here contain the ticket
  // and are freed on this line.
  const std::string text = code("&t=" + kTicketText);
  g_blocks_with_ticket = 0;
  nb_test::set_free_observer(&count_ticket);
  {
    // The inner block destroys the payloads, the info and the encoded text while the observer is
    // still active, so their own buffers are examined as well.
    auto read = SetupPayload::parse(text);
    ASSERT_TRUE(read) << read.error().to_string();
    const SetupInfo info = to_info(std::move(*read));
    auto back = from_info(info);
    ASSERT_TRUE(back);
    auto again = back->encode();
    ASSERT_TRUE(again);
    // Proves the ticket really passed through all the conversions; otherwise a count of zero would
    // mean little.
    EXPECT_NE(again->view().find(kTicketText), std::string_view::npos);
  }
  // Switched off before the test's own input text is freed, since that buffer still holds the
  // ticket.
  nb_test::set_free_observer(nullptr);
  EXPECT_EQ(g_blocks_with_ticket.load(), 0);
}

TEST_F(SetupCode, InfoConversions) {
  auto info = to_info(payload());
  // The info form writes the account with dashes in lower case, unlike the code, which leaves the
  // dashes out.
  EXPECT_EQ(info.account_id, "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(info.secret_key, key_text);
  EXPECT_EQ(info.ticket, ticket);

  // Braces and capitals are accepted on the way in, and the encoded code must still show the plain
  // lower-case form.
  info.account_id = "{0F8FAD5B-D9CB-469F-A165-70867728950E}";
  auto back = from_info(info);
  ASSERT_TRUE(back);
  auto text = back->encode();
  ASSERT_TRUE(text);
  EXPECT_NE(text->view().find("&a=0f8fad5bd9cb469fa16570867728950e&"), std::string::npos);

  info.account_id = "not-a-uuid";
  auto bad = from_info(info);
  ASSERT_FALSE(bad);
  EXPECT_EQ(config_message(bad.error()), "id must be a UUID");
}

using JoinLink = Fixture;

TEST_F(JoinLink, RoundTrip) {
  JoinQr qr;
  qr.server = "https://sync.example.org/";
  qr.rendezvous = b64url(16, 0xab);
  qr.key.fill(0x11);
  // Sets one byte, and the expected text below is computed from the secret itself, so the test
  // does not depend on what the other bytes hold.
  qr.secret[0] = 0xfe;
  auto text = qr.encode();
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(text->view(), "nimbrale://join/v1?s=https%3A%2F%2Fsync.example.org&r=" + qr.rendezvous +
                              "&k=" + b64url(32, 0x11) +
                              "&c=" + nb_base::base64url_encode(qr.secret.span()));
  auto back = JoinQr::parse(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->server, "https://sync.example.org");
  EXPECT_EQ(back->rendezvous, qr.rendezvous);
  EXPECT_EQ(back->key, qr.key);
  EXPECT_TRUE(std::equal(back->secret.begin(), back->secret.end(), qr.secret.begin()));
}

TEST_F(JoinLink, EveryError) {
  // Four valid parameters that the rows combine, leave out or replace.
  const std::string s = "nimbrale://join/v1?s=https%3A%2F%2Fa.org";
  const std::string r = "&r=" + b64url(16, 1);
  const std::string k = "&k=" + b64url(32, 2);
  const std::string c = "&c=" + b64url(32, 3);
  // The first row hands a complete setup code to the join parser, which must refuse it. The
  // missing-parameter rows each omit one part of a valid link, and the length rows are one byte
  // off: 15 or 17 instead of 16 for the rendezvous id, 33 or 31 instead of 32 for the key and
  // secret.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {code(""), "not a Nimbrale setup code"},
      {"nimbrale://join/v1", "setup code: invalid format"},
      {"nimbrale://join/v2?s=x", "this code needs a newer version of Nimbrale"},
      {"nimbrale://join/v1?r=x", "setup code: invalid server"},
      {s + r + k, "setup code: invalid secret"},
      {s + k + c, "setup code: invalid rendezvous id"},
      {s + "&r=" + b64url(15, 1) + k + c, "setup code: invalid rendezvous id"},
      {s + "&r=" + b64url(17, 1) + k + c, "setup code: invalid rendezvous id"},
      {s + r + c, "setup code: invalid key"},
      {s + r + "&k=" + b64url(33, 2) + c, "setup code: invalid key"},
      {s + r + k + "&c=" + b64url(31, 3), "setup code: invalid secret"},
      {s + r + k + c + c, "setup code: repeated c"},
      {s + r + r + k + c, "setup code: repeated r"},
  };
  for (const auto& [input, message] : cases) {
    auto out = JoinQr::parse(input);
    ASSERT_FALSE(out) << input;
    EXPECT_EQ(config_message(out.error()), message) << input;
  }
  // The four parts together are accepted, so the refusals above come from what each row changed.
  EXPECT_TRUE(JoinQr::parse(s + r + k + c));

  JoinQr qr;
  qr.server = "https://a.org";
  qr.rendezvous = "short";
  EXPECT_EQ(config_message(qr.encode().error()), "setup code: invalid rendezvous id");
  // The rendezvous id is still "short" here, yet the error names the server, so writing checks the
  // server first.
  qr.server = "https://a.org/" + std::string(190, 'a');
  EXPECT_EQ(config_message(qr.encode().error()), "setup code: invalid server");
  // Now valid, so that the last case can fail only on length: 185 tildes grow to 555 bytes. Join
  // links report this as an invalid server, where setup codes have a message of their own.
  qr.rendezvous = b64url(16, 1);
  qr.server = "https://a.org/" + std::string(185, '~');  // over 512 bytes once form-encoded
  EXPECT_EQ(config_message(qr.encode().error()), "setup code: invalid server");
}

}  // namespace
}  // namespace nb_sync::onboarding
