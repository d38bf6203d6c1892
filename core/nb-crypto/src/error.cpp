/*
 * Maps a CryptoError to a fixed English text; the views point at string literals, so they stay
 * valid for the whole run.
 */
#include "nb_crypto/error.hpp"

namespace nb_crypto {

std::string_view message(CryptoError error) noexcept {
  switch (error) {
    case CryptoError::WeakKdfParams:
      return "KDF parameters below the allowed minimum";
    case CryptoError::Kdf:
      return "KDF failure";
    case CryptoError::Decrypt:
      return "decryption failed (wrong key or tampered data)";
    case CryptoError::Encrypt:
      return "encryption failed";
    case CryptoError::Unsupported:
      return "unsupported envelope version or algorithm";
    case CryptoError::Malformed:
      return "malformed key or data";
    case CryptoError::InvalidSecretKey:
      return "invalid Secret Key format or checksum";
  }
  // Reached only by a value no case names; without a default label the compiler can warn about a
  // missing enumerator.
  return "unknown crypto error";
}

}  // namespace nb_crypto
