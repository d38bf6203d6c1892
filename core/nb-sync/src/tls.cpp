// The TLS side of the transport: the built-in root table, the web-PKI verifier and the pinning
// verifier, and what every connection's OpenSSL context gets.
#include <arpa/inet.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "nb_base/codec.hpp"
#include "nb_base/shared_library.hpp"
#include "x509.hpp"

namespace nb_sync::transport {
namespace detail {

// Generated at build time from the ca-certificates bundle.
extern const char* const builtin_roots[];
extern const std::size_t builtin_root_count;

namespace {

// The built-in roots, parsed once.
const std::vector<X509Ptr>& builtin_root_certs() {
  static const std::vector<X509Ptr> certs = [] {
    std::vector<X509Ptr> out;
    out.reserve(builtin_root_count);
    for (std::size_t i = 0; i < builtin_root_count; ++i) {
      BIO* bio = BIO_new_mem_buf(builtin_roots[i], -1);
      if (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.emplace_back(x);
      BIO_free(bio);
    }
    ERR_clear_error();
    return out;
  }();
  return certs;
}

}  // namespace

std::string openssl_error(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

std::expected<X509Ptr, std::string> parse_certificate(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return std::unexpected(openssl_error("not a DER certificate"));
  if (p != der.data() + der.size()) return std::unexpected(std::string("trailing data"));
  return cert;
}

Pin spki_sha256(const X509* cert) {
  unsigned char* der = nullptr;
  const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  Pin out{};
  if (len > 0) SHA256(der, static_cast<std::size_t>(len), out.data());
  OPENSSL_free(der);
  return out;
}

std::expected<std::shared_ptr<const WebPkiVerifier>, std::string> make_web_pki_verifier(
    std::span<const Der> extra_roots) {
  X509_STORE* store = X509_STORE_new();
  if (!store) return std::unexpected(openssl_error("cannot build the certificate verifier"));
  auto verifier = std::make_shared<WebPkiVerifier>(store, builtin_root_certs().size());
  // Every certificate in the store is an anchor, also an extra root that is not self-signed.
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  for (const auto& root : builtin_root_certs()) {
    if (X509_STORE_add_cert(store, root.get()) != 1) ERR_clear_error();  // a duplicate
  }
  for (const auto& der : extra_roots) {
    auto cert = parse_certificate(der);
    if (!cert) return std::unexpected("root: " + cert.error());
    if (X509_STORE_add_cert(store, cert->get()) != 1) {
      return std::unexpected("root: " + openssl_error("certificate refused"));
    }
  }
  return std::shared_ptr<const WebPkiVerifier>(std::move(verifier));
}

}  // namespace detail

PinningVerifier::PinningVerifier(std::shared_ptr<const WebPkiVerifier> inner, std::vector<Pin> pins)
    : inner_(std::move(inner)), pins_(std::move(pins)) {}

std::string PinningVerifier::debug_string() const {
  std::string out =
      "PinningVerifier { inner: WebPkiVerifier { roots: " + std::to_string(inner_->roots()) +
      " }, pins: [";
  for (std::size_t i = 0; i < pins_.size(); ++i) {
    if (i) out += ", ";
    out += nb_base::base64_encode(pins_[i]);
  }
  return out + "] }";
}

int PinningVerifier::verify(X509_STORE_CTX* ctx) const {
  if (!inner_->verify(ctx)) return 0;  // the standard verdict stands; pins are not looked at
  if (pins_.empty()) return 1;
  auto pinned = [&](const X509* cert) {
    const Pin h = detail::spki_sha256(cert);
    return std::find(pins_.begin(), pins_.end(), h) != pins_.end();
  };
  // Only the verified path counts: a certificate that the server merely appended to its chain
  // proves nothing. The anchor counts only when the server sent it itself.
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
  const int n = sk_X509_num(chain);
  for (int i = 0; i + 1 < n; ++i) {
    if (pinned(sk_X509_value(chain, i))) return 1;
  }
  if (n > 0) {
    X509* anchor = sk_X509_value(chain, n - 1);
    bool sent = X509_cmp(anchor, X509_STORE_CTX_get0_cert(ctx)) == 0;
    STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(ctx);
    for (int i = 0; !sent && i < sk_X509_num(untrusted); ++i) {
      sent = X509_cmp(anchor, sk_X509_value(untrusted, i)) == 0;
    }
    if (sent && pinned(anchor)) return 1;
  }
  // The HTTP client tells a pin mismatch from other refusals by this error.
  X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

namespace {

int verify_callback(X509_STORE_CTX* ctx, void* arg) {
  return static_cast<const PinningVerifier*>(arg)->verify(ctx);
}

// libssl is opened on first use rather than linked, like libcurl, which loads it anyway before it
// hands its context over: linked, it would load and be bound at every start of the application.
struct SslLibrary {
  decltype(&::SSL_CTX_ctrl) ctrl;
  decltype(&::SSL_CTX_set_ciphersuites) set_ciphersuites;
  decltype(&::SSL_CTX_set_cert_store) set_cert_store;
  decltype(&::SSL_CTX_get0_param) get0_param;
  decltype(&::SSL_CTX_set_verify) set_verify;
  decltype(&::SSL_CTX_set_cert_verify_callback) set_cert_verify_callback;
};

std::optional<SslLibrary> open_ssl_library() {
  auto library = nb_base::SharedLibrary::open(NB_SSL_LIBRARY);
  if (!library) return std::nullopt;
  SslLibrary ssl{};
  library->find(ssl.ctrl, "SSL_CTX_ctrl");
  library->find(ssl.set_ciphersuites, "SSL_CTX_set_ciphersuites");
  library->find(ssl.set_cert_store, "SSL_CTX_set_cert_store");
  library->find(ssl.get0_param, "SSL_CTX_get0_param");
  library->find(ssl.set_verify, "SSL_CTX_set_verify");
  library->find(ssl.set_cert_verify_callback, "SSL_CTX_set_cert_verify_callback");
  if (!library->missing().empty()) return std::nullopt;
  return ssl;
}

const std::optional<SslLibrary>& ssl_library() {
  static const std::optional<SslLibrary> library = open_ssl_library();
  return library;
}

constexpr const char* kSignatureSchemes =
    "ECDSA+SHA256:ECDSA+SHA384:ed25519:rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:"
    "rsa_pss_rsae_sha512:rsa_pss_pss_sha256:rsa_pss_pss_sha384:rsa_pss_pss_sha512:"
    "RSA+SHA256:RSA+SHA384:RSA+SHA512";

}  // namespace

bool TlsConfig::apply(SSL_CTX* ctx, std::string_view server_name) const {
  const auto& ssl = ssl_library();
  if (!ssl) return false;
  // SSL_CTX_set_min_proto_version, _max_proto_version, set1_groups_list and set1_sigalgs_list.
  const auto text = [](const char* list) { return const_cast<char*>(list); };
  if (ssl->ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_3_VERSION, nullptr) != 1 ||
      ssl->ctrl(ctx, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_3_VERSION, nullptr) != 1 ||
      ssl->set_ciphersuites(ctx, detail::kTls13Suites) != 1 ||
      ssl->ctrl(ctx, SSL_CTRL_SET_GROUPS_LIST, 0, text(detail::kGroups)) != 1 ||
      ssl->ctrl(ctx, SSL_CTRL_SET_SIGALGS_LIST, 0, text(kSignatureSchemes)) != 1) {
    return false;
  }
  X509_STORE* store = verifier_.inner_->store();
  if (X509_STORE_up_ref(store) != 1) return false;
  ssl->set_cert_store(ctx, store);
  X509_VERIFY_PARAM* param = ssl->get0_param(ctx);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  std::string name(server_name);
  if (name.size() > 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  unsigned char addr[16];
  const bool ip =
      inet_pton(AF_INET, name.c_str(), addr) == 1 || inet_pton(AF_INET6, name.c_str(), addr) == 1;
  if ((ip ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())
          : X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size())) != 1) {
    return false;
  }
  ssl->set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  ssl->set_cert_verify_callback(ctx, verify_callback, const_cast<PinningVerifier*>(&verifier_));
  return true;
}

}  // namespace nb_sync::transport
