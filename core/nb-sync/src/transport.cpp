/*
 * Turns the user's transport settings into checked values: a base URL, pins as 32-byte hashes and
 * a TLS configuration. http_client drives the chain: tls_config parses the pins, has the web-PKI
 * verifier built from the built-in and the extra roots, and wraps both in a PinningVerifier that
 * the HTTP client then uses. The first step that fails ends the work with a SyncError::Config
 * naming the setting at fault. No state is kept between calls.
 */
#include "nb_sync/transport.hpp"

#include <algorithm>

#include "nb_base/codec.hpp"
#include "nb_base/hash.hpp"
#include "nb_base/unicode.hpp"
#include "nb_base/url.hpp"
#include "x509.hpp"

namespace nb_sync::transport {
namespace {

SyncError config_error(std::string message) {
  return SyncError::Config{std::move(message)};
}

// Plain HTTP is allowed only to this machine.
bool is_loopback(const nb_base::Host& host) {
  switch (host.kind) {
    case nb_base::HostKind::domain: {
      constexpr std::string_view suffix = ".localhost";
      const std::string_view name = host.text;
      // The size test refuses the bare suffix: "a.localhost" passes, ".localhost" does not.
      return name == "localhost" || (name.size() > suffix.size() && name.ends_with(suffix));
    }
    case nb_base::HostKind::ipv4:
      return (host.ipv4 >> 24) == 127;
    case nb_base::HostKind::ipv6:
      return host.ipv6 == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    default:
      return false;
  }
}

}  // namespace

std::expected<std::string, SyncError> normalize_base_url(std::string_view url) {
  auto parsed = nb_base::Url::parse(nb_base::trim_white_space(url));
  if (!parsed) return std::unexpected(config_error("server URL: " + parsed.error().message));
  const auto& u = *parsed;
  const bool https = u.scheme() == "https";
  const bool local_http = u.scheme() == "http" && u.host() && is_loopback(*u.host());
  if (!https && !local_http) return std::unexpected(config_error("server URL must use https"));
  if (u.query() || u.fragment()) {
    return std::unexpected(config_error("server URL must not have a query or fragment"));
  }
  // A user name or password would be copied into setup codes and the printed Emergency Kit.
  if (!u.username().empty() || !u.password().empty()) {
    return std::unexpected(config_error("server URL: a user name or password is not allowed"));
  }
  std::string href = u.href();
  while (href.ends_with('/'))
    href.pop_back();
  return href;
}

std::expected<Pin, SyncError> parse_pin(std::string_view pin) {
  std::string_view text = nb_base::trim_white_space(pin);
  constexpr std::string_view prefix = "sha256/";
  // A repeated prefix goes too: "sha256/sha256/X" leaves "X".
  while (text.starts_with(prefix))
    text.remove_prefix(prefix.size());
  auto bytes = nb_base::base64_decode(text);
  // Standard base64 is tried first, then the URL alphabet, whose decoder gets the text without its
  // trailing "=" signs.
  if (!bytes) {
    std::string_view unpadded = text;
    while (unpadded.ends_with('='))
      unpadded.remove_suffix(1);
    bytes = nb_base::base64url_decode(unpadded);
  }
  // A pin comes from a setup code or the user: quoted only in part, raw bytes escaped.
  if (!bytes)
    return std::unexpected(config_error("pin is not base64: " + nb_base::text_fragment(pin)));
  // This check also keeps the copy below inside the 32 bytes of a Pin.
  if (bytes->size() != 32) {
    return std::unexpected(
        config_error("pin is not a SHA-256 hash: " + nb_base::text_fragment(pin)));
  }
  Pin out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

std::expected<Pin, SyncError> spki_sha256(std::span<const std::uint8_t> cert_der) {
  auto cert = detail::parse_certificate(cert_der);
  if (!cert) return std::unexpected(config_error("certificate: " + cert.error()));
  return detail::spki_sha256(cert->get());
}

std::expected<std::string, SyncError> spki_pin_of(std::span<const std::uint8_t> cert_der) {
  auto hash = spki_sha256(cert_der);
  if (!hash) return std::unexpected(std::move(hash.error()));
  return nb_base::base64_encode(*hash);
}

std::expected<std::shared_ptr<const TlsConfig>, SyncError> tls_config(
    std::span<const std::string> pins, std::span<const Der> extra_roots) {
  std::vector<Pin> values;
  values.reserve(pins.size());
  // One bad pin fails the whole configuration rather than being skipped. An empty list is valid:
  // PinningVerifier::verify then accepts on the web-PKI verdict alone.
  for (const auto& p : pins) {
    auto v = parse_pin(p);
    if (!v) return std::unexpected(std::move(v.error()));
    values.push_back(*v);
  }
  auto inner = detail::make_web_pki_verifier(extra_roots);
  if (!inner) return std::unexpected(config_error(std::move(inner.error())));
  return std::make_shared<const TlsConfig>(PinningVerifier(std::move(*inner), std::move(values)));
}

std::expected<HttpClient, SyncError> http_client(const TransportConfig& config,
                                                 HttpOptions options) {
  auto tls = tls_config(config.pins, config.extra_roots);
  if (!tls) return std::unexpected(std::move(tls.error()));
  HttpClient client(std::move(*tls), std::move(options));
  // A constructor has no error to return, so a client that could not be set up shows itself here.
  if (!client.usable()) return std::unexpected(config_error("cannot create the HTTP client"));
  return client;
}

}  // namespace nb_sync::transport
