/*
 * Pins down how closely a saved item's address fits a page's address, and what part of a host name
 * is its registrable domain. Two hand-written tables drive one function each, and a third test
 * feeds the domain function cases from a JSON file. The tables lean on each other: rows that
 * expect the Domain level pair different hosts whose registrable domain is the same, so a change
 * in the domain rules can move results in the first table too.
 */
#include "nb_model/url_match.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "nb_test/test_data.hpp"

namespace nb_model::matching {
namespace {

// In the web rows, Exact needs the same scheme, host and effective port, while path, query,
// fragment and user name do not count. Host covers another port or an http item on an https page,
// and Domain covers different hosts under one registrable domain. A trailing dot belongs to the
// host: "example.com." does not match "example.com", yet two subdomains that both end in the dot
// still give Domain.
TEST(MatchUrl, Cases) {
  const struct {
    // The order of item and page matters: an http item on an https page gives Host, but an https
    // item on an http page gives None.
    const char* item;
    const char* page;
    MatchLevel level;
  } cases[] = {
      {"https://example.com/login", "https://example.com/account", MatchLevel::Exact},
      {"example.com", "https://EXAMPLE.com:443/", MatchLevel::Exact},
      {"  example.com \t", "https://example.com", MatchLevel::Exact},
      {"https://user:pw@example.com/a?b#c", "https://example.com/x", MatchLevel::Exact},
      {"http://example.com", "https://example.com", MatchLevel::Host},
      {"https://example.com", "http://example.com", MatchLevel::None},
      {"http://example.com:443", "https://example.com", MatchLevel::Host},
      {"https://example.com:8443", "https://example.com", MatchLevel::Host},
      {"https://example.com:443", "https://example.com", MatchLevel::Exact},
      {"ftp://example.com", "https://example.com", MatchLevel::None},
      {"https://login.example.com", "https://www.example.com", MatchLevel::Domain},
      {"https://example.com", "https://www.example.com", MatchLevel::Domain},
      {"https://a.example.com:8443", "https://b.example.com", MatchLevel::Domain},
      {"https://alpha.co.uk", "https://beta.co.uk", MatchLevel::None},
      {"https://shop.alpha.co.uk", "https://alpha.co.uk", MatchLevel::Domain},
      // Customers of a hosting provider under a privately registered suffix.
      {"https://alice.github.io", "https://bob.github.io", MatchLevel::None},
      {"https://localhost:3000", "https://localhost:3000/x", MatchLevel::Exact},
      {"https://localhost", "https://localhost:3000", MatchLevel::Host},
      {"https://intranet", "https://wiki", MatchLevel::None},
      {"http://192.168.0.1", "http://10.0.0.1", MatchLevel::None},
      {"http://192.168.0.1", "http://192.168.0.1/", MatchLevel::Exact},
      {"http://0xC0.168.1", "http://192.168.0.1", MatchLevel::Exact},
      {"https://[::1]:8443", "https://[0:0::1]:8443/", MatchLevel::Exact},
      {"https://[::1]", "https://[::2]", MatchLevel::None},
      {"https://example.com.", "https://example.com", MatchLevel::None},
      {"https://www.example.com.", "https://login.example.com.", MatchLevel::Domain},
      {"https://münchen.de/", "https://xn--mnchen-3ya.de", MatchLevel::Exact},
      {"https://www.MÜNCHEN.de", "https://login.münchen.de", MatchLevel::Domain},
      {"example.com/?next=https://example.net", "https://example.com", MatchLevel::None},
      {"", "https://example.com", MatchLevel::None},
      {" \u00a0 ", "https://example.com", MatchLevel::None},
      {"https://example.com", "not a url at all", MatchLevel::None},
      {"file:///etc/passwd", "file:///etc/passwd", MatchLevel::None},
      {"android://com.example.app", "android://com.example.app", MatchLevel::Exact},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_url(c.item, c.page), c.level) << c.item << " vs " << c.page;
  }
}

// The result is cut from the host as given, keeping its case and one trailing dot. None is
// expected for a bare public suffix, a single label, an IP address and a malformed name.
TEST(RegistrableDomain, Cases) {
  // Keys with an embedded NUL need an explicit length, or the string would end at the NUL: 10
  // characters, the NUL and 12 more make 23. The map keeps just one of two equal keys, so a
  // repeated host would drop a row silently.
  const std::map<std::string, std::optional<std::string>> cases = {
      {"www.example.com", "example.com"},
      {"www.example.com.", "example.com."},
      {"Shop.Example.CO.uk", "Example.CO.uk"},
      {"com", std::nullopt},
      {"co.uk", std::nullopt},
      {"localhost", std::nullopt},
      {"192.168.0.1", std::nullopt},
      {"6.5.1.1.", std::nullopt},
      {"[::1].", std::nullopt},
      {"x.[a.example.com]", std::nullopt},
      {"a b.example.com", std::nullopt},
      {"a%41.example.com", std::nullopt},
      {"_srv.a-b.example.com", "example.com"},
      {"[::1]", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"a..example.com", std::nullopt},
      {"example.com..", std::nullopt},
      {"www.example.com...", std::nullopt},
      {std::string("x.evil.com\0.example.com", 23), std::nullopt},
      {std::string("example.com\0", 12), std::nullopt},
  };
  for (const auto& [host, expected] : cases) {
    EXPECT_EQ(registrable_domain(host), expected) << host;
  }
}

// Changes ASCII letters alone, whatever the locale, so the bytes of UTF-8 names pass through
// untouched.
std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

// The public suffix list's own test cases; the input is compared case-insensitively.
TEST(RegistrableDomain, PublicSuffixListTests) {
  const auto data = nb_test::load_json("psl_registrable_domain.json");
  // Stops here if the file has lost cases, since a shorter list would otherwise pass unnoticed.
  ASSERT_EQ(data["cases"].size(), 78u);
  // Every rule these cases rely on is old enough for the list built into Debian 12's libpsl.
  for (const auto& c : data["cases"]) {
    if (c["input"].is_null()) continue;  // a null host has no text form here
    const std::string input = c["input"];
    std::optional<std::string> expected;
    // A null expectation stays an empty optional, which equals an empty result; converting null to
    // a string would throw.
    if (!c["expected_registrable_domain"].is_null()) expected = c["expected_registrable_domain"];
    auto got = registrable_domain(input);
    // Only the result is lowered, so the expected domains in the file must already be in lower
    // case.
    if (got) got = ascii_lower(*got);
    EXPECT_EQ(got, expected) << input << " (" << c["group"].get<std::string>() << ")";
  }
}

}  // namespace
}  // namespace nb_model::matching
