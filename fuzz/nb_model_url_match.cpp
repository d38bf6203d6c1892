// URL matching and registrable domains on what browsers send: the item's address, a newline,
// then the page's address; the page's text also goes in as a bare host name, as a relying-party
// id does. Beyond not crashing, the verdicts must agree with each other.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nb_model/url_match.hpp"
#include "support.hpp"

namespace {

using nb_model::MatchLevel;
using nb_model::matching::match_url;
using nb_model::matching::registrable_domain;

using nb_fuzz::require;

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return out;
}

void check_registrable_domain(std::string_view host) {
  const std::optional<std::string> found = registrable_domain(host);
  const std::string dotted = std::string(host) + ".";
  if (!found) {
    require(!registrable_domain(ascii_upper(host)));
    if (!host.ends_with('.')) require(!registrable_domain(dotted));
    return;
  }
  const std::string_view domain = *found;
  // A whole number of trailing labels of the text, none of them empty, at least two.
  require(host.ends_with(domain));
  require(domain.size() == host.size() || host[host.size() - domain.size() - 1] == '.');
  std::string_view name = domain;
  if (name.ends_with('.')) name.remove_suffix(1);
  require(!name.empty() && !name.starts_with('.') && !name.ends_with('.'));
  require(name.find("..") == std::string_view::npos && name.find('.') != std::string_view::npos);
  require(name.find('\0') == std::string_view::npos);
  // The registrable domain is its own; case and a final dot carry through unchanged.
  require(registrable_domain(domain) == domain);
  require(registrable_domain(ascii_upper(host)) == ascii_upper(domain));
  if (!host.ends_with('.')) require(registrable_domain(dotted) == std::string(domain) + ".");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = text.find('\n');
  const std::string_view item = text.substr(0, newline);
  const std::string_view page = newline == std::string_view::npos ? text : text.substr(newline + 1);

  const MatchLevel level = match_url(item, page);
  const MatchLevel reverse = match_url(page, item);
  require(level <= MatchLevel::Exact && reverse <= MatchLevel::Exact);
  // Only the scheme gate (an http item on an https page) is one-way: it turns one side to None.
  require(level == reverse || level == MatchLevel::None || reverse == MatchLevel::None);
  require((level == MatchLevel::Exact) == (reverse == MatchLevel::Exact));
  // Whatever matches anything is a site, and matches itself exactly.
  if (level != MatchLevel::None) {
    require(match_url(item, item) == MatchLevel::Exact);
    require(match_url(page, page) == MatchLevel::Exact);
  }

  check_registrable_domain(page);
  return 0;
}
