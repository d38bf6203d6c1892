// The error of every nb_crypto operation.
#pragma once

#include <string_view>

namespace nb_crypto {

enum class CryptoError {
  WeakKdfParams,
  Kdf,
  Decrypt,
  Encrypt,
  Unsupported,
  Malformed,
  InvalidSecretKey,
};

// The display text of the error.
std::string_view message(CryptoError error) noexcept;

}  // namespace nb_crypto
