// OpenSSL certificate helpers shared by the transport's functions and the HTTP client.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <openssl/x509.h>

#include "nb_sync/transport.hpp"

namespace nb_sync::transport {

class WebPkiVerifier {
 public:
  explicit WebPkiVerifier(X509_STORE* store, std::size_t roots) : store_(store), roots_(roots) {}
  ~WebPkiVerifier() { X509_STORE_free(store_); }
  WebPkiVerifier(const WebPkiVerifier&) = delete;
  WebPkiVerifier& operator=(const WebPkiVerifier&) = delete;

  X509_STORE* store() const noexcept { return store_; }
  std::size_t roots() const noexcept { return roots_; }
  // Chain building to a trusted anchor, validity now, server name and key usage, as the TLS
  // library set the context up. True when the chain is valid.
  bool verify(X509_STORE_CTX* ctx) const { return X509_verify_cert(ctx) == 1; }

 private:
  X509_STORE* store_;
  std::size_t roots_;
};

namespace detail {

// TLS 1.3 suites and key-exchange groups, in order of preference.
inline constexpr const char* kTls13Suites =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
inline constexpr const char* kGroups = "X25519:P-256:P-384";

struct X509Free {
  void operator()(X509* x) const noexcept { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Parses one DER certificate (nothing may follow it); the error is OpenSSL's text.
std::expected<X509Ptr, std::string> parse_certificate(std::span<const std::uint8_t> der);
Pin spki_sha256(const X509* cert);

// The built-in roots and the extra ones; the error is the complete message ("root: ...").
std::expected<std::shared_ptr<const WebPkiVerifier>, std::string> make_web_pki_verifier(
    std::span<const Der> extra_roots);

// The last OpenSSL error as text (and the error queue cleared).
std::string openssl_error(std::string_view fallback);

}  // namespace detail
}  // namespace nb_sync::transport
