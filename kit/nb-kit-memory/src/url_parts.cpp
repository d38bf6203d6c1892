/*
 * Splits a URL reference by cutting pieces off a shrinking view, and converts query text to and
 * from percent-encoding. Parsing first checks the whole text's characters, then removes the
 * fragment, the query, the scheme and the authority in that order; what remains is the path. The
 * order matters, because each delimiter loses its meaning once an earlier component has been cut
 * away. Query items are split while still encoded and decoded afterwards, so an encoded "&" or "="
 * stays inside its name or value.
 */
#include "url_parts.hpp"

#include <algorithm>
#include <cctype>

#include "nb_base/unicode.hpp"

namespace nb_kit_memory {
namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Negative means "not a digit", which callers test before combining two values into a byte.
  return -1;
}

// unreserved, gen-delims and sub-delims (RFC 3986 section 2); "%" is checked on its own.
bool is_url_char(char c) {
  constexpr std::string_view kOther = "-._~:/?#[]@!$&'()*+,;=";
  return is_alpha(c) || is_digit(c) || kOther.find(c) != std::string_view::npos;
}

bool valid_characters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Both digits must lie inside the text: "%4" fails on the length test before text[i + 2] is
      // read.
      if (i + 2 >= text.size() || hex_value(text[i + 1]) < 0 || hex_value(text[i + 2]) < 0)
        return false;
      i += 2;
    } else if (!is_url_char(text[i])) {
      return false;
    }
  }
  return true;
}

// RFC 3986 section 3.1: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool valid_scheme(std::string_view s) {
  if (s.empty() || !is_alpha(s.front())) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

std::optional<UrlParts> UrlParts::parse(std::string_view text) {
  if (!valid_characters(text)) return std::nullopt;
  UrlParts parts;
  std::string_view rest = text;

  // The fragment goes first, since a "?" after "#" belongs to it: "a#b?c" has fragment "b?c" and
  // no query.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    parts.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // A scheme ends at the first ":" only when no "/" comes before it.
  if (const auto colon = rest.find(':');
      colon != std::string_view::npos &&
      rest.substr(0, colon).find('/') == std::string_view::npos) {
    const auto scheme = rest.substr(0, colon);
    // A bad scheme refuses the whole text instead of turning it into a path. "localhost:8080"
    // passes, with "localhost" as scheme and "8080" as path.
    if (!valid_scheme(scheme)) return std::nullopt;
    parts.scheme = std::string(scheme);
    rest = rest.substr(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    // Only "/" can end the authority here, as "?" and "#" are already cut off. Without one,
    // substr(0, npos) takes everything and the path is empty.
    const auto end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    // User information is dropped up to the last "@", so "u@v@host" yields "host".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
      authority = authority.substr(at + 1);
    std::string_view host = authority;
    std::string_view port;
    // Brackets keep an IPv6 literal's colons apart from the port's: "[::1]:443" has close = 4,
    // host "::1" and port "443".
    if (authority.starts_with('[')) {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      host = authority.substr(1, close - 1);
      const auto after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return std::nullopt;
        port = after.substr(1);
      }
    } else {
      if (authority.find_first_of("[]") != std::string_view::npos) return std::nullopt;
      if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
      }
    }
    if (!std::all_of(port.begin(), port.end(), is_digit)) return std::nullopt;
    // The length limit comes first so that stoul sees at most five digits and cannot overflow. An
    // empty port, as in "host:", is accepted; the port is checked but not stored.
    if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535))
      return std::nullopt;
    parts.host = std::string(host);
  } else if (rest.find_first_of("[]") != std::string_view::npos) {
    return std::nullopt;
  }
  parts.path = std::string(rest);
  return parts;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hexadecimal digits is copied as it stands: "%zz" stays "%zz", while "%41"
    // becomes "A".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  // Checked on the finished bytes, because one character may span several escapes: "%C3%A9" is
  // valid, "%C3" alone is not.
  if (!nb_base::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::vector<QueryItem> query_items(std::string_view query) {
  std::vector<QueryItem> items;
  if (query.empty()) return items;
  std::size_t start = 0;
  // Empty pieces count too: "a&" gives "a" and an item with an empty name, both without a value.
  while (true) {
    const auto end = query.find('&', start);
    const auto piece =
        query.substr(start, end == std::string_view::npos ? query.npos : end - start);
    QueryItem item;
    // Only the first "=" separates, so "a=b=c" has the value "b=c".
    if (const auto eq = piece.find('='); eq != std::string_view::npos) {
      // A name that does not decode to UTF-8 keeps its encoded text; a value in that state becomes
      // none.
      item.name = percent_decode(piece.substr(0, eq)).value_or(std::string(piece.substr(0, eq)));
      item.value = percent_decode(piece.substr(eq + 1));
    } else {
      item.name = percent_decode(piece).value_or(std::string(piece));
    }
    items.push_back(std::move(item));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return items;
}

std::string percent_encode(std::string_view text, std::string_view literal) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that a byte above 0x7F gives table indexes from 0 to 15: 0xC3 becomes "%C3".
    const auto b = static_cast<unsigned char>(c);
    if (is_alpha(c) || is_digit(c) || literal.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace nb_kit_memory
