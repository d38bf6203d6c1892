/*
 * Draws bytes from the environment's random source and shapes them into UUID texts and tokens.
 * Each generator draws through drawOrAbort, so none returns a value after a failed draw.
 */
#include "draw.hpp"

#include <cstdio>
#include <cstdlib>

#include "nb_base/codec.hpp"
#include "nb_base/uuid.hpp"

namespace nb_kit_memory {

void drawOrAbort(const MockEnvironment& environment, std::span<std::uint8_t> out) {
  if (!environment.random(out)) {
    std::fputs("nimbrale: the random source failed\n", stderr);
    std::abort();
  }
}

std::string lowerUuid(const MockEnvironment& environment) {
  std::array<std::uint8_t, 16> bytes{};
  drawOrAbort(environment, bytes);
  // Sets the version nibble to 4 here and the variant bits to 10 below: 0xFF becomes 0x4F in byte
  // 6 and 0xBF in byte 8.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return nb_base::Uuid::from_bytes(bytes).to_string();
}

std::string upperUuid(const MockEnvironment& environment) {
  std::string text = lowerUuid(environment);
  for (char& c : text)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string randomToken(const MockEnvironment& environment) {
  std::array<std::uint8_t, 32> bytes{};
  drawOrAbort(environment, bytes);
  return nb_base::base64url_encode(bytes);
}

}  // namespace nb_kit_memory
