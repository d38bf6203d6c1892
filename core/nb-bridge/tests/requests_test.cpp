// Inner requests: the envelope and its dispatch, the origin rules, and the answers read from
// the vault (query, fill, one-time codes).
#include <gtest/gtest.h>

#include "bridge_fixture.hpp"

namespace nb_bridge::test {
namespace {

using bridge::normalize_origin;
using bridge::rp_id_allowed;
using RequestsTest = BrokerTest;

// An origin is reduced to scheme, lower-case host and a port that is not the scheme's default. So
// 443 goes from https and 80 from http, while 8443 and 8080 stay; path, query and fragment are
// cut, a non-ASCII host becomes its punycode form, and an IPv6 host keeps its brackets. The other
// outcome is a refusal: a scheme other than http or https, a missing scheme or host, or a user
// name or password before the host.
TEST(Origins, Normalised) {
  const struct {
    const char* input;
    // nullopt stands for a refused input.
    std::optional<std::string> origin;
  } cases[] = {
      {"https://example.com:443", "https://example.com"},
      {"http://localhost:8080/", "http://localhost:8080"},
      {"HTTPS://Login.Example.COM:443/path?q=1#f", "https://login.example.com"},
      {"https://example.com:8443", "https://example.com:8443"},
      {"http://example.com:80", "http://example.com"},
      {"https://b\xc3\xbc\x63her.example", "https://xn--bcher-kva.example"},
      {"https://[::1]:8443", "https://[::1]:8443"},
      {"https://192.168.0.1", "https://192.168.0.1"},
      {"ftp://example.com", std::nullopt},
      {"chrome-extension://abc", std::nullopt},
      {"https://user@example.com", std::nullopt},
      {"https://:pw@example.com", std::nullopt},
      {"https://@example.com", "https://example.com"},  // an empty user name is none
      {"example.com", std::nullopt},
      {"", std::nullopt},
      {"https://", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_origin(c.input), c.origin) << c.input;
}

// The rp id must be the origin's host or a parent of it cut at a dot. "evilexample.com" ends in
// "example.com" as text but not at a dot, and "xa.example.com" is no parent of "a.example.com", so
// a plain suffix comparison would get the first of these wrong. A public suffix and an IP address
// are refused even where they fit the host.
TEST(Origins, RelyingPartiesAPageMaySpeakFor) {
  const struct {
    const char* origin;
    const char* rp_id;
    bool allowed;
  } cases[] = {
      {"https://login.a.example.com", "a.example.com", true},
      {"https://login.a.example.com", "example.com", true},
      {"https://a.example.com", "a.example.com", true},
      {"https://a.example.com", "b.example.com", false},
      {"https://a.example.com", "xa.example.com", false},
      {"https://example.com", "com", false},  // a public suffix
      {"https://example.github.io", "github.io", false},
      {"https://evilexample.com", "example.com", false},
      {"http://example.com", "example.com", false},  // http only for local hosts
      {"http://localhost:3000", "localhost", true},
      {"http://app.localhost", "app.localhost", true},
      {"http://app.localhost", "localhost", true},
      {"https://a.example.com", "A.example.com", false},  // the caller lower-cases first
      {"https://a.example.com", ".example.com", false},
      {"https://a.example.com", "", false},
      {"https://192.168.0.1", "192.168.0.1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rp_id_allowed(c.origin, c.rp_id), c.allowed) << c.origin << " " << c.rp_id;
}

// The rows also fix the order of the checks. "frobnicate" without an origin is bad_request and
// with one unknown_type, so the origin is required before the type is looked up; "hello" gets by
// without one. For the passkey_ prefix the rp id comes before the rest of the name: "passkey_frob"
// with a foreign rpId answers origin_mismatch, not unknown_type.
TEST_F(RequestsTest, TheEnvelope) {
  const struct {
    Json body;
    Json reply;
  } cases[] = {
      {{{"type", "hello"}}, {{"paired", true}, {"type", "hello"}, {"version", "1.0.0"}}},
      {nullptr, {{"code", "bad_request"}, {"type", "error"}}},
      {7, {{"code", "bad_request"}, {"type", "error"}}},
      {Json::array({1}), {{"code", "bad_request"}, {"type", "error"}}},
      {{{"origin", "https://a.example"}}, {{"code", "bad_request"}, {"type", "error"}}},
      {{{"type", 7}}, {{"code", "bad_request"}, {"type", "error"}}},
      {{{"type", "frobnicate"}}, {{"code", "bad_request"}, {"type", "error"}}},
      {{{"type", "frobnicate"}, {"origin", "https://a.example"}},
       {{"code", "unknown_type"}, {"type", "error"}}},
      {{{"type", "Query"}, {"origin", "https://a.example"}},
       {{"code", "unknown_type"}, {"type", "error"}}},
      {{{"type", "passkey_"}, {"origin", "https://a.example"}, {"rpId", "a.example"}},
       {{"code", "unknown_type"}, {"type", "error"}}},
      {{{"type", "passkey_frob"}, {"origin", "https://a.example"}, {"rpId", "b.example"}},
       {{"code", "origin_mismatch"}, {"type", "error"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(inner(c.body), c.reply) << c.body;
  // None of these requests carries more than a type and an origin. For query that is a complete
  // request, so its bad_request can come only from the origin; fill, totp, save and save_sign_in
  // would also be refused for their missing members.
  for (const char* origin : {"ftp://a.example", "https://u:p@a.example", "a.example", "x"}) {
    for (const char* type : {"query", "fill", "totp", "save", "save_sign_in", "passkey_get"})
      EXPECT_EQ(inner({{"type", type}, {"origin", origin}})["code"], "bad_request")
          << type << " " << origin;
  }
}

TEST_F(RequestsTest, QueryListsTheOriginsItems) {
  const std::string bank = add_login("Bank", "https://bank.example.com", "alice");
  ItemDto plain;
  plain.title = "Bare";
  // A subdomain of the origin asked for below, so this item is found by domain match and not by an
  // equal host.
  plain.urls = {"https://login.bank.example.com"};
  plain.sign_in_with = SignInWithDto{"google", std::nullopt};
  // The reply shows that a code exists, as "totp": true, and never the secret itself.
  plain.totp = SecretString("JBFHX9CSUMMI2IFV");
  const std::string bare = ok(core->save_item(plain));
  add_login("Elsewhere", "https://other.example.org", "bob");

  // Upper case, the default port and a path: answered for the plain origin.
  const Json reply = inner({{"type", "query"}, {"origin", "HTTPS://BANK.example.com:443/login?x"}});
  // The whole reply is compared, so an extra member, such as a password, would fail here. Bank has
  // no signInWith member at all, while Bare, whose provider has no account, gets one with a null
  // account.
  EXPECT_EQ(
      reply,
      Json({{"type", "identities"},
            {"items",
             {{{"id", bank}, {"title", "Bank"}, {"totp", false}, {"username", "alice"}},
              {{"id", bare},
               {"title", "Bare"},
               {"totp", true},
               {"username", ""},
               {"signInWith",
                {{"account", nullptr}, {"provider", "google"}, {"providerName", "Google"}}}}}}}));
  // An origin without items is answered with an empty list, not an error.
  EXPECT_EQ(inner({{"type", "query"}, {"origin", "https://nothing.example.net"}}),
            Json({{"items", Json::array()}, {"type", "identities"}}));
  core->lock();
  EXPECT_EQ(inner({{"type", "query"}, {"origin", "https://bank.example.com"}})["code"], "locked");
}

TEST_F(RequestsTest, FillGivesSecretsOnlyToTheirOrigin) {
  const std::string bank = add_login("Bank", "https://bank.example.com", "alice", "s3cret");
  const std::string bare = add_login("No password", "https://bank.example.com", "", std::nullopt);
  const std::string other = add_login("Other", "https://other.example.org", "bob");
  const std::string origin = "https://bank.example.com";

  EXPECT_EQ(inner({{"type", "fill"}, {"origin", origin}, {"itemId", bank}}),
            Json({{"password", "s3cret"}, {"type", "credential"}, {"username", "alice"}}));
  // An item without a password still fills: the member stays in the reply as an empty string.
  EXPECT_EQ(inner({{"type", "fill"}, {"origin", origin}, {"itemId", bare}}),
            Json({{"password", ""}, {"type", "credential"}, {"username", ""}}));
  // Each fill that gave out a credential counted as one use.
  EXPECT_EQ(ui->activities, 2);

  const struct {
    Json item_id;
    const char* code;
    // A request without a usable itemId is refused before it counts. Once the id is a non-empty
    // string the request counts, even if no item is found, and a foreign, an unknown and a cut-off
    // id (35 of a UUID's 36 characters) get the same code, so the page can't learn which ids
    // exist.
    int activity;  // whether the request counted as use
  } refused[] = {
      {"", "bad_request", 0},
      {7, "bad_request", 0},
      {nullptr, "bad_request", 0},
      {other, "origin_mismatch", 1},  // exists, but under another origin
      {Uuid::v4().to_string(), "origin_mismatch", 1},
      {bank.substr(0, 35), "origin_mismatch", 1},
  };
  for (const auto& c : refused) {
    // The counter runs on from the fills above and from row to row, so each row measures the
    // difference.
    const int before = ui->activities;
    for (const char* type : {"fill", "totp"}) {
      Json request = {{"type", type}, {"origin", origin}};
      // The null row leaves the member out instead of sending a JSON null.
      if (!c.item_id.is_null()) request["itemId"] = c.item_id;
      EXPECT_EQ(inner(request), Json({{"code", c.code}, {"type", "error"}})) << request;
    }
    // Each row sends a fill and a totp request, so a counting row adds 2 and the others 0.
    EXPECT_EQ(ui->activities - before, 2 * c.activity) << c.item_id;
  }
  core->lock();
  EXPECT_EQ(inner({{"type", "fill"}, {"origin", origin}, {"itemId", bank}})["code"], "locked");
}

TEST_F(RequestsTest, OneTimeCodes) {
  ItemDto item;
  item.title = "Codes";
  item.urls = {"https://codes.example.com"};
  item.totp = SecretString("otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&period=30");
  const std::string id = ok(core->save_item(item));
  // With an empty id the next save adds a second item, as the first save did, instead of changing
  // the one just stored.
  item.id.clear();
  // The vault stores this text without complaint; that it yields no code shows only when one is
  // asked for.
  item.totp = SecretString("not a secret!");
  const std::string broken = ok(core->save_item(item));
  const std::string none = add_login("None", "https://codes.example.com", "x");

  // RFC 6238's SHA-1 case at 59 seconds, cut to six digits; then 1 second left of 30.
  clock.unix = 59;
  // 59 / 30 is step 1, which runs until 60, hence 1 second left.
  const Json reply =
      inner({{"type", "totp"}, {"origin", "https://codes.example.com"}, {"itemId", id}});
  EXPECT_EQ(reply, Json({{"code", "287082"}, {"secondsRemaining", 1}, {"type", "totp"}}));
  clock.unix = 60;
  // At 60 step 2 begins with its full 30 seconds; the count goes from 1 to 30 without passing 0.
  EXPECT_EQ(inner({{"type", "totp"},
                   {"origin", "https://codes.example.com"},
                   {"itemId", id}})["secondsRemaining"],
            30);
  // Both items belong to the origin, so the refusal is bad_request and not origin_mismatch.
  for (const auto& bad : {broken, none})
    EXPECT_EQ(
        inner({{"type", "totp"}, {"origin", "https://codes.example.com"}, {"itemId", bad}})["code"],
        "bad_request");
}

// Calls the broker's lookup directly, without a request around it. The match works in both
// directions within one registrable domain: the login for bank.example.com is found from its
// subdomain and from example.com.
TEST_F(RequestsTest, ItemForOrigin) {
  const std::string bank = add_login("Bank", "https://bank.example.com", "alice");
  const struct {
    const char* origin;
    std::string id;
    const char* error;  // none: the item
  } cases[] = {
      {"https://bank.example.com", bank, nullptr},
      {"https://login.bank.example.com", bank, nullptr},     // domain match
      {"http://bank.example.com", bank, "origin_mismatch"},  // never down to http
      {"https://bank.example.org", bank, "origin_mismatch"},
      {"https://example.com", bank, nullptr},  // the same registrable domain
      {"https://bank-example.com", bank, "origin_mismatch"},
      {"https://bank.example.com", "not-an-id", "origin_mismatch"},
  };
  for (const auto& c : cases) {
    const auto got = broker->item_for_origin(c.origin, c.id);
    if (c.error == nullptr) {
      EXPECT_EQ(got->id, bank) << c.origin;
    } else {
      // Must stop the test here, since error() below may be read only when there is no value.
      ASSERT_FALSE(got.has_value()) << c.origin;
      // The error is already a complete reply body; sorted keys make its text fixed, so it can be
      // compared as a string.
      EXPECT_EQ(bridge::write_sorted(got.error()).view(),
                "{\"code\":\"" + std::string(c.error) + "\",\"type\":\"error\"}");
    }
  }
}

// The two mappings differ in two rows: NotFound and Invalid. For ordinary requests a missing item
// looks like one of another origin, while a passkey request is told not_found; an invalid argument
// is internal for the first and bad_request for the second.
TEST(CoreErrorCodes, AsTheBrowserSeesThem) {
  const struct {
    CoreError error;
    const char* request;
    const char* passkey;
  } cases[] = {
      {CoreError::Locked{}, "locked", "locked"},
      {CoreError::NoAccount{}, "locked", "locked"},
      {CoreError::NotFound{}, "origin_mismatch", "not_found"},
      {CoreError::invalid("x"), "internal", "bad_request"},
      {CoreError::internal("x"), "internal", "internal"},
      {CoreError::BadCredentials{}, "internal", "internal"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge::core_error_code(c.error).find("code")->text(), c.request);
    EXPECT_EQ(bridge::passkey_error_code(c.error).find("code")->text(), c.passkey);
  }
}

}  // namespace
}  // namespace nb_bridge::test
