// The WHATWG URL Standard: the basic URL parser (no state override), the URL serialiser and
// the application/x-www-form-urlencoded parser and serialiser.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nb_base/secret.hpp"

namespace nb_base {

// Why a text is not a URL, in a fixed text such as "relative URL without a base", "empty host",
// "invalid port number", "invalid IPv4 address", "invalid IPv6 address", "invalid domain
// character" or "invalid international domain name".
struct UrlError {
  std::string message;
};

enum class HostKind { domain, ipv4, ipv6, opaque, empty };

// A parsed host. `text` is its serialisation: an ASCII domain in lower case, four decimal numbers,
// a compressed IPv6 address in brackets, an opaque host, or "" for the empty host.
struct Host {
  HostKind kind = HostKind::empty;
  std::string text;
  std::uint32_t ipv4 = 0;               // kind ipv4
  std::array<std::uint16_t, 8> ipv6{};  // kind ipv6
};

// A URL record. Components that can carry secrets (user information, path, query, fragment) sit
// in wiping storage.
class Url {
 public:
  static std::expected<Url, UrlError> parse(std::string_view input);
  // Resolves a relative reference against `base`.
  static std::expected<Url, UrlError> parse(std::string_view input, const Url& base);

  // The scheme in lower case, without ":".
  std::string_view scheme() const { return scheme_; }
  // http, https, ws, wss, ftp or file.
  bool is_special() const;
  std::string_view username() const { return username_.view(); }
  std::string_view password() const { return password_.view(); }
  const std::optional<Host>& host() const { return host_; }
  // Absent when not given or equal to the scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  // The path as serialised ("/a/b", or the opaque path of a URL such as "mailto:x").
  std::string_view path() const { return path_.view(); }
  bool has_opaque_path() const { return opaque_path_; }
  // Absent (null) differs from empty: "https://h/?" has an empty query.
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;

  // The URL serialiser.
  std::string href() const;

  // 80 for http and ws, 443 for https and wss, 21 for ftp, none otherwise.
  static std::optional<std::uint16_t> default_port(std::string_view scheme);

 private:
  friend class UrlParser;
  std::string scheme_;
  SecretString username_;
  SecretString password_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  SecretString path_;  // each segment preceded by "/", unless the path is opaque
  bool opaque_path_ = false;
  std::optional<SecretString> query_;
  std::optional<SecretString> fragment_;
};

// One name-value pair of an application/x-www-form-urlencoded text; values are often secret.
struct FormPair {
  std::string name;
  SecretString value;
};

// The application/x-www-form-urlencoded parser: splits at "&", skips empty pieces, splits each at
// its first "=", turns "+" into a space, percent-decodes and replaces invalid UTF-8 by U+FFFD.
std::vector<FormPair> form_decode(std::string_view input);

// The byte serialiser: ASCII alphanumerics and "*-._" stay, a space becomes "+", every other byte
// becomes "%" and two upper-case hexadecimal digits.
std::string form_encode(std::string_view text);

// The application/x-www-form-urlencoded serialiser: name=value pairs joined by "&".
SecretString form_serialize(std::span<const FormPair> pairs);

}  // namespace nb_base
