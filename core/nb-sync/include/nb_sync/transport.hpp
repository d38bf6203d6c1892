// Which sync servers the core may talk to and how: server URL checks, certificate pins, the TLS
// client configuration with its pinning verifier, and the HTTP client built from them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nb_sync/http.hpp"
#include "nb_sync/sync_error.hpp"

struct x509_store_ctx_st;
struct ssl_ctx_st;

namespace nb_sync::transport {

// The SHA-256 hash of a certificate's DER SubjectPublicKeyInfo.
using Pin = std::array<std::uint8_t, 32>;
using Der = std::vector<std::uint8_t>;

// The canonical base URL: https (http only to this machine), no query or fragment, no user name
// or password, no trailing "/". Failures are SyncError::Config.
std::expected<std::string, SyncError> normalize_base_url(std::string_view url);

// Reads a pin: standard base64 with padding or URL-safe base64 without, optionally behind
// "sha256/" prefixes.
std::expected<Pin, SyncError> parse_pin(std::string_view pin);

std::expected<Pin, SyncError> spki_sha256(std::span<const std::uint8_t> cert_der);
// The pin text of a certificate: 44 characters of standard base64 with padding.
std::expected<std::string, SyncError> spki_pin_of(std::span<const std::uint8_t> cert_der);

// What an HTTP client is built from.
struct TransportConfig {
  std::string url;
  std::vector<std::string> pins;
  std::vector<Der> extra_roots;  // DER certificates trusted in addition to the built-in roots
};

// Why a pinned connection was refused: no pin matched the verified chain.
struct PinMismatch {
  static constexpr std::string_view display =
      "server certificate does not match any pinned SPKI hash";
  static constexpr std::string_view debug = "PinMismatch";
};

// The standard web-PKI verification over a root store (the built-in roots plus extra ones).
class WebPkiVerifier;

// Certificate verification for every connection of one HTTP client: the standard verification
// first; then, when pins are set, a pin must match a certificate of the verified chain.
class PinningVerifier {
 public:
  PinningVerifier(std::shared_ptr<const WebPkiVerifier> inner, std::vector<Pin> pins);

  const std::vector<Pin>& pins() const noexcept { return pins_; }
  // "PinningVerifier { inner: ..., pins: [...] }".
  std::string debug_string() const;

  // The TLS library's certificate check. Returns 1 to accept; 0 to refuse with the error set in
  // the context (X509_V_ERR_APPLICATION_VERIFICATION for a pin mismatch).
  int verify(x509_store_ctx_st* ctx) const;

 private:
  friend class TlsConfig;
  std::shared_ptr<const WebPkiVerifier> inner_;
  std::vector<Pin> pins_;
};

// The TLS client configuration: TLS 1.3 only, the provider's default suites and groups, ALPN
// "h2" then "http/1.1", no client certificate, and the pinning verifier. Immutable and shared.
class TlsConfig {
 public:
  explicit TlsConfig(PinningVerifier verifier) : verifier_(std::move(verifier)) {}

  const PinningVerifier& verifier() const noexcept { return verifier_; }
  static constexpr std::array<std::string_view, 2> alpn = {"h2", "http/1.1"};
  // Configures one connection's OpenSSL context for the given server name.
  bool apply(ssl_ctx_st* ctx, std::string_view server_name) const;

 private:
  PinningVerifier verifier_;
};

std::expected<std::shared_ptr<const TlsConfig>, SyncError> tls_config(
    std::span<const std::string> pins, std::span<const Der> extra_roots);

// The HTTP client of one sync server, built from its pins and extra roots.
std::expected<HttpClient, SyncError> http_client(const TransportConfig& config,
                                                 HttpOptions options = {});

}  // namespace nb_sync::transport
