// The Secret Key reader: what it accepts displays as 35 characters that read back to the same key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nb_crypto/secret_key.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto key = nb_crypto::SecretKey::parse(text);
  if (!key) {
    if (key.error() != nb_crypto::CryptoError::InvalidSecretKey) std::abort();
    return 0;
  }
  const auto display = key->to_display();
  const auto again = nb_crypto::SecretKey::parse(display.view());
  if (display.size() != 35 || !again || !(*again == *key)) std::abort();
  return 0;
}
