// The Secret Key: 16 random bytes, shown as "N1-" and 27 Crockford base32 characters.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "nb_base/secret.hpp"
#include "nb_crypto/error.hpp"

namespace nb_crypto {

class SecretKey {
 public:
  static constexpr std::size_t kSize = 16;

  explicit SecretKey(std::span<const std::uint8_t, kSize> bytes) : bytes_(bytes) {}
  // 16 bytes from the operating system's random source.
  static SecretKey generate();
  // Reads the text form tolerantly (white space and dashes anywhere, lower case, O for 0, I and
  // L for 1); any failure, a wrong check character included, is InvalidSecretKey.
  static std::expected<SecretKey, CryptoError> parse(std::string_view text);

  // "N1-" then 26 data digits in groups of 6, 5, 5, 5, 5 and the check character, e.g.
  // "N1-0ABCDE-FGHJK-MNPQR-STVWX-YZ012-3".
  nb_base::SecretString to_display() const;
  std::span<const std::uint8_t, kSize> bytes() const noexcept { return bytes_.span(); }

  friend bool operator==(const SecretKey& a, const SecretKey& b) noexcept {
    return std::equal(a.bytes_.begin(), a.bytes_.end(), b.bytes_.begin());
  }

 private:
  nb_base::SecretArray<kSize> bytes_;
};

}  // namespace nb_crypto
