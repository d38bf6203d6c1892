/*
 * Words the errors of the device's sync key and makes the fingerprint of its public key. of()
 * gives the compact hexadecimal form, and formatted() splits such a text into groups for reading.
 */
#include "nb_kit/device_key.hpp"

#include <unicode/utf8.h>

#include "nb_base/codec.hpp"
#include "nb_base/hash.hpp"

namespace nb_kit {

std::string DeviceKeyError::errorDescription() const {
  switch (kind_) {
    case Kind::keychain:
      return "This device's sync key could not be read from the keyring (" +
             std::to_string(status_) + ").";
    case Kind::keyCreation:
      return "This device's sync key could not be created.";
    case Kind::signing:
      return "This device's sync key could not sign the request.";
    case Kind::malformedSignature:
      return "This device's sync key returned a malformed signature.";
  }
  return {};
}

std::string DeviceFingerprint::of(std::span<const std::uint8_t> publicKey) {
  const auto digest = nb_base::sha256(publicKey);
  // The first 16 of the 32 digest bytes, hence 32 hexadecimal digits, which formatted() shows as
  // eight groups.
  return nb_base::hex_encode(std::span<const std::uint8_t>(digest.data(), 16));
}

std::string DeviceFingerprint::formatted(std::string_view fingerprint) {
  std::string out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(fingerprint.data());
  std::size_t i = 0;
  int inGroup = 0;
  while (i < fingerprint.size()) {
    // The space goes in before the fifth character, not after the fourth, so none trails:
    // "abcdefgh" gives "abcd efgh".
    if (inGroup == 4) {
      out += ' ';
      inGroup = 0;
    }
    const std::size_t start = i;
    UChar32 c;
    // Moves i past one whole character, so a multi-byte one is never split; ill-formed bytes are
    // copied unchanged.
    U8_NEXT(s, i, fingerprint.size(), c);
    out.append(fingerprint.substr(start, i - start));
    ++inGroup;
  }
  return out;
}

}  // namespace nb_kit
