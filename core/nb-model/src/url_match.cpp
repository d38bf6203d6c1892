#include "nb_model/url_match.hpp"

#include <libpsl.h>

#include <algorithm>

#include "nb_base/shared_library.hpp"
#include "nb_base/unicode.hpp"
#include "nb_base/url.hpp"

namespace nb_model::matching {

namespace {

std::optional<nb_base::Url> parse_leniently(std::string_view text) {
  text = nb_base::trim_white_space(text);
  auto url = text.find("://") != std::string_view::npos
                 ? nb_base::Url::parse(text)
                 : nb_base::Url::parse("https://" + std::string(text));
  if (!url) return std::nullopt;
  return std::move(*url);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

std::optional<std::uint16_t> effective_port(const nb_base::Url& url) {
  return url.port() ? url.port() : nb_base::Url::default_port(url.scheme());
}

bool is_dotted_decimal_ipv4(std::string_view host) {
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view part = host.substr(start, dot - start);
    if (part.empty() ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    ++parts;
    if (dot == host.size()) return parts == 4;
    start = dot + 1;
  }
}

// The URL Standard's forbidden domain code points: C0 controls, space, DEL and #%/:<>?@[\]^|.
bool is_forbidden_in_domain(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b <= 0x20 || b == 0x7F ||
         std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// libpsl is opened on the first look-up rather than linked: with the IDNA and Unicode libraries
// it pulls in, it would load at every start of the application, which matches no address until
// the vault is open. Without it no name has a registrable domain.
struct SuffixList {
  const psl_ctx_t* list = nullptr;
  decltype(&::psl_registrable_domain) registrable_domain = nullptr;
};

const SuffixList& suffix_list() {
  static const SuffixList loaded = []() -> SuffixList {
    auto library = nb_base::SharedLibrary::open(NB_PSL_LIBRARY);
    if (!library) return {};
    decltype(&::psl_builtin) builtin;
    decltype(&::psl_latest) latest;
    SuffixList out;
    library->find(builtin, "psl_builtin");
    library->find(latest, "psl_latest");
    library->find(out.registrable_domain, "psl_registrable_domain");
    if (!library->missing().empty()) return {};
    // The list compiled into libpsl; its file copy only if the library was built without one.
    out.list = builtin();
    if (out.list == nullptr) out.list = latest(nullptr);
    return out;
  }();
  return loaded;
}

}  // namespace

std::optional<std::string> registrable_domain(std::string_view host) {
  std::string_view name = host;
  if (name.ends_with('.')) name.remove_suffix(1);  // kept in the result
  // The dot that names the root leaves an address an address ("192.168.0.1.", "[::1].").
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') return std::nullopt;
  if (is_dotted_decimal_ipv4(name)) return std::nullopt;
  // An empty label (a leading dot, two dots in a row, two at the end) makes the text no domain
  // name; nor does a code point that no domain holds, such as a NUL, which would cut the text
  // short before the suffix list sees it, or a bracket, which only an IPv6 address has.
  if (name.empty() || name.starts_with('.') || name.ends_with('.') ||
      name.find("..") != std::string_view::npos ||
      std::any_of(name.begin(), name.end(), is_forbidden_in_domain)) {
    return std::nullopt;
  }
  const SuffixList& suffixes = suffix_list();
  if (suffixes.list == nullptr) return std::nullopt;
  const std::string lower = ascii_lower(name);
  const char* found = suffixes.registrable_domain(suffixes.list, lower.c_str());
  if (found == nullptr) return std::nullopt;
  const auto offset = static_cast<std::size_t>(found - lower.c_str());
  return std::string(host.substr(offset));
}

std::optional<Site> site(std::string_view url) {
  const auto parsed = parse_leniently(url);
  if (!parsed) return std::nullopt;
  Site out;
  out.scheme = std::string(parsed->scheme());
  // The empty host of file: and similar URLs names no site.
  if (parsed->host()) out.host = ascii_lower(parsed->host()->text);
  out.port = effective_port(*parsed);
  if (!out.host.empty()) out.domain = registrable_domain(out.host);
  return out;
}

MatchLevel match(const std::optional<Site>& item, const std::optional<Site>& page) {
  if (!item || !page) return MatchLevel::None;
  const bool same_scheme = item->scheme == page->scheme;
  if (!same_scheme && !(item->scheme == "http" && page->scheme == "https")) {
    return MatchLevel::None;
  }
  if (item->host.empty() || page->host.empty()) return MatchLevel::None;
  if (item->host == page->host) {
    if (item->port != page->port) return MatchLevel::Host;
    return same_scheme ? MatchLevel::Exact : MatchLevel::Host;
  }
  if (item->domain && page->domain && *item->domain == *page->domain) return MatchLevel::Domain;
  return MatchLevel::None;
}

MatchLevel match_url(std::string_view item_url, std::string_view page_url) {
  return match(site(item_url), site(page_url));
}

}  // namespace nb_model::matching
