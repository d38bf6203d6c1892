// A P-256 private key in OpenSSL, immutable once made, so any thread may sign with it at once.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "nb_base/secret.hpp"

namespace nb_kit_platform::detail {

class P256Key {
 public:
  static std::expected<P256Key, std::string> generate();
  // Nothing unless the DER is a PKCS#8 P-256 private key.
  static std::optional<P256Key> fromPKCS8(std::span<const std::uint8_t> der);

  nb_base::SecretBytes pkcs8() const;
  // The uncompressed SEC 1 point, 65 bytes.
  std::expected<std::vector<std::uint8_t>, std::string> publicKey() const;
  // The DER ECDSA signature over SHA-256 of the message.
  std::expected<std::vector<std::uint8_t>, std::string> signDER(
      std::span<const std::uint8_t> message) const;

 private:
  explicit P256Key(EVP_PKEY* key) : key_(key, EVP_PKEY_free) {}
  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace nb_kit_platform::detail
