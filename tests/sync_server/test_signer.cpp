/*
 * Signs messages with an in-memory P-256 key and returns the signature as 64 raw bytes, r then s,
 * converted from the DER that OpenSSL produces. Preset failures and sizes are applied inside sign,
 * so callers meet them as they would a faulty device.
 */
#include "test_signer.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace nb_test {

struct TestDeviceSigner::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

TestDeviceSigner::TestDeviceSigner() : key_(std::make_unique<Key>()) {
  key_->pkey = EVP_EC_gen("P-256");
  if (!key_->pkey) throw std::runtime_error("cannot make a P-256 key");
  // An uncompressed point: one prefix byte plus two 32-byte coordinates.
  public_key_.resize(65);
  std::size_t size = 0;
  if (EVP_PKEY_get_octet_string_param(key_->pkey, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                      public_key_.data(), public_key_.size(), &size) != 1 ||
      size != 65) {
    throw std::runtime_error("cannot read the P-256 public key");
  }
}

// Defined here because unique_ptr needs the complete Key type to destroy it.
TestDeviceSigner::~TestDeviceSigner() = default;

std::expected<std::vector<std::uint8_t>, nb_sync::SyncError> TestDeviceSigner::sign(
    std::span<const std::uint8_t> message) const {
  // Counted first, so forced failures are included.
  ++calls_;
  if (failure_) return std::unexpected(*failure_);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::size_t der_size = 0;
  std::vector<unsigned char> der;
  bool ok = EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key_->pkey) == 1 &&
            EVP_DigestSign(md, nullptr, &der_size, message.data(), message.size()) == 1;
  if (ok) {
    der.resize(der_size);
    // The first call gave an upper bound; this one sets der_size to the actual length.
    ok = EVP_DigestSign(md, der.data(), &der_size, message.data(), message.size()) == 1;
  }
  EVP_MD_CTX_free(md);
  if (!ok)
    return std::unexpected(
        nb_sync::SyncError(nb_sync::SyncError::DeviceSigner{"OpenSSL signing failed"}));
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_size));
  std::vector<std::uint8_t> raw(64);
  // Padding keeps leading zeros, so s always starts at byte 32.
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + 32, 32);
  ECDSA_SIG_free(sig);
  // A size of 70 appends six zeros, while one below 64 cuts the end off.
  if (signature_size_) raw.resize(*signature_size_, 0);
  return raw;
}

}  // namespace nb_test
