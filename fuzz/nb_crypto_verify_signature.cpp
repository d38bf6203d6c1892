// Ed25519 verification of what others signed: fields (support.hpp) public key, signature,
// then the message as the rest. What it accepts OpenSSL must accept too (it is the stricter of
// the two); the fixed keyset's signature over the message verifies, and fails with any bit changed.
#include <cstddef>
#include <cstdint>

#include "fixed_keys.hpp"
#include "nb_crypto/keys.hpp"
#include "openssl_verify.hpp"
#include "support.hpp"

namespace {

using nb_crypto::ByteView;
using nb_crypto::CryptoError;

using nb_fuzz::require;

bool openssl_verifies(ByteView key, ByteView message, ByteView signature) {
  return nb_fuzz::openssl_verifies(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), nullptr,
      message, signature);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nb_fuzz::Fields in(data, size);
  const auto key = in.next();
  const auto signature = in.next();
  const auto message = in.rest();

  const auto verdict = nb_crypto::verify_signature(key, message, signature);
  if (key.size() != 32) require(!verdict && verdict.error() == CryptoError::Malformed);
  if (verdict) require(openssl_verifies(key, message, signature));
  if (!verdict) {
    require(verdict.error() == CryptoError::Malformed || verdict.error() == CryptoError::Decrypt);
  }

  const auto& own_key = nb_fuzz::account_keyset().signing_public();
  auto own = nb_fuzz::account_keyset().sign(message);
  require(nb_crypto::verify_signature(own_key, message, own).has_value());
  // Without the private key, only the signer's own signature verifies under its key.
  const auto foreign = nb_crypto::verify_signature(own_key, message, signature);
  require(!foreign || std::ranges::equal(signature, own));
  const std::size_t bit = signature.empty() ? 0 : signature[0] % (8 * own.size());
  own[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
  const auto changed = nb_crypto::verify_signature(own_key, message, own);
  require(!changed && changed.error() == CryptoError::Decrypt);
  return 0;
}
