// How well an address saved in an item fits the address of the page that asks for credentials.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nb_model {
namespace matching {

// Ordered from weakest to strongest; a higher code is a better match.
enum class MatchLevel : std::uint8_t {
  None = 0,    // no match
  Domain = 1,  // different hosts with the same registrable domain
  Host = 2,    // same host, but a different port or an http item on an https page
  Exact = 3,   // same scheme, host and port
};

// Compares the item's address with the page's; anything that cannot be compared is None.
// Addresses without "://" are read as https.
MatchLevel match_url(std::string_view item_url, std::string_view page_url);

// What matching needs of one address, read once: matching one page against many saved addresses
// then parses only the page. match(site(a), site(b)) is match_url(a, b).
struct Site {
  std::string scheme;
  std::string host;                   // ASCII lower case; empty for an address that names no site
  std::optional<std::uint16_t> port;  // the effective port
  std::optional<std::string> domain;  // the registrable domain of the host
  friend bool operator==(const Site&, const Site&) = default;
};
// None for an address that does not parse.
std::optional<Site> site(std::string_view url);
MatchLevel match(const std::optional<Site>& item, const std::optional<Site>& page);

// The registrable domain of a host name by the public suffix list (private section included),
// a trailing part of the given text; nothing for IP addresses and public suffixes.
std::optional<std::string> registrable_domain(std::string_view host);

}  // namespace matching

using matching::MatchLevel;

}  // namespace nb_model
