// A URL text split into its RFC 3986 components, the way the in-memory service reads server
// URLs, page URLs, setup codes and join links. Nothing is normalised: the scheme and host come
// back as written (an IPv6 literal without its brackets), the query still percent-encoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nb_kit_memory {

struct UrlParts {
  std::optional<std::string> scheme;
  std::optional<std::string> host;  // present only with an authority ("//")
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // None for text that is not a URL reference: a character outside RFC 3986's set, a "%" not
  // followed by two hexadecimal digits, a bad scheme or port.
  static std::optional<UrlParts> parse(std::string_view text);
};

struct QueryItem {
  std::string name;
  std::optional<std::string> value;  // none for an item without "=" (or not UTF-8 once decoded)
};

// The "&"-separated items of a query, names and values percent-decoded ("+" stays "+").
std::vector<QueryItem> query_items(std::string_view query);

// Percent-encodes every byte that is not in `literal` (upper-case hexadecimal).
std::string percent_encode(std::string_view text, std::string_view literal);
std::optional<std::string> percent_decode(std::string_view text);

// ASCII lower case.
std::string ascii_lower(std::string_view text);

}  // namespace nb_kit_memory
