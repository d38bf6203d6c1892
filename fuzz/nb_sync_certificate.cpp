// Certificate DER from outside (a pinned server's certificate, an extra root the user adds) into
// the pin functions, the root store and the pinning verifier. The pin functions and the root
// store must agree on what a certificate is; a pin never widens what the verification accepts.
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nb_base/codec.hpp"
#include "nb_sync/transport.hpp"
#include "support.hpp"

namespace {

using namespace nb_sync::transport;

using nb_fuzz::require;

bool is_config_error(const nb_sync::SyncError& e, std::string_view prefix) {
  const auto* config = e.get_if<nb_sync::SyncError::Config>();
  return config != nullptr && config->message.starts_with(prefix);
}

// The pinning verifier of a configuration on the certificate as the only one the server sent:
// 1 accepted, 0 refused (with the error it set).
std::pair<int, int> verify_alone(const TlsConfig& config, X509* leaf) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ssl(SSL_CTX_new(TLS_client_method()),
                                                        SSL_CTX_free);
  require(ssl && config.apply(ssl.get(), "sync.example"));
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      X509_STORE_CTX_free);
  require(ctx && X509_STORE_CTX_init(ctx.get(), SSL_CTX_get_cert_store(ssl.get()), leaf, nullptr));
  const int verdict = config.verifier().verify(ctx.get());
  return {verdict, X509_STORE_CTX_get_error(ctx.get())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> der(data, data + size);
  const auto hash = spki_sha256(der);
  const auto pin = spki_pin_of(der);
  require(hash.has_value() == pin.has_value());
  const std::vector<Der> roots = {der};
  const auto config = tls_config({}, roots);
  if (!hash) {
    require(is_config_error(hash.error(), "certificate: "));
    require(!config && is_config_error(config.error(), "root: "));
    return 0;
  }
  require(*pin == nb_base::base64_encode(*hash) && pin->size() == 44);
  const auto parsed = parse_pin(*pin);
  require(parsed && *parsed == *hash);
  std::vector<std::uint8_t> longer = der;
  longer.push_back(0);
  require(!spki_sha256(longer));
  if (!config) {
    require(is_config_error(config.error(), "root: "));
    return 0;
  }

  const unsigned char* p = der.data();
  std::unique_ptr<X509, decltype(&X509_free)> leaf(
      d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  require(leaf != nullptr);
  // The certificate is its own anchor here: its pin changes nothing, another pin refuses.
  const int plain = verify_alone(**config, leaf.get()).first;
  const std::vector<std::string> own = {*pin};
  const auto pinned = tls_config(own, roots);
  require(pinned.has_value());
  require(verify_alone(**pinned, leaf.get()).first == plain);
  Pin other_hash = *hash;
  other_hash[0] ^= 1;
  const std::vector<std::string> other = {nb_base::base64_encode(other_hash)};
  const auto mismatched = tls_config(other, roots);
  require(mismatched.has_value());
  const auto [refused, refused_error] = verify_alone(**mismatched, leaf.get());
  require(refused == 0);
  if (plain == 1) require(refused_error == X509_V_ERR_APPLICATION_VERIFICATION);

  // Against the built-in roots alone, the pin of the certificate adds nothing either.
  const auto builtin_pinned = tls_config(own, {});
  require(builtin_pinned.has_value());
  static const auto builtin = *tls_config({}, {});
  require(verify_alone(**builtin_pinned, leaf.get()).first <=
          verify_alone(*builtin, leaf.get()).first);
  return 0;
}
