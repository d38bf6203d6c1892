// The one call into libargon2 (Argon2id, version 0x13), shared by the account key derivation,
// the export file key and the known-answer tests.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "nb_crypto/error.hpp"

namespace nb_crypto {

// Fills out with the Argon2id tag; Kdf when libargon2 refuses the parameters or fails.
std::expected<void, CryptoError> argon2id(std::span<std::uint8_t> out,
                                          std::span<const std::uint8_t> password,
                                          std::span<const std::uint8_t> salt, std::uint32_t m_kib,
                                          std::uint32_t t, std::uint32_t p,
                                          std::span<const std::uint8_t> secret = {},
                                          std::span<const std::uint8_t> ad = {});

}  // namespace nb_crypto
