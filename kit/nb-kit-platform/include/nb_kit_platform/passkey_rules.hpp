// The checks a passkey registration request passes before the user may save a new passkey, and
// the passkeys of one item for the item screens.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nb_kit/records.hpp"
#include "nb_kit/vault_service.hpp"

namespace nb_kit_platform {

namespace PasskeyRules {

// ECDSA with P-256 and SHA-256, the algorithm of every passkey the vault makes.
inline constexpr std::int64_t es256 = -7;

enum class RegistrationRefusal { unsupportedAlgorithm, alreadyRegistered, invalidRequest };

// Without spaces and tabs at both ends, in lower case.
std::string normalizedRPID(std::string_view rpID);
// 1 to 253 bytes of a-z, 0-9, "-" and ".", no "..", neither end "." or "-". Not normalised
// here: upper case fails.
bool isValidRPID(std::string_view rpID);
// The first refusal: the identifier, then a user handle of 1 to 64 bytes, a client-data hash of
// 32, an algorithm list that is empty or names ES256, and no passkey of `existing`.
std::optional<RegistrationRefusal> checkRegistration(
    std::string_view rpID, std::span<const std::uint8_t> userHandle,
    std::span<const std::uint8_t> clientDataHash, std::span<const std::int64_t> supportedAlgorithms,
    std::span<const nb_kit::PasskeySummary> existing);

}  // namespace PasskeyRules

// The passkeys stored in the item, oldest first (equal times in the vault's order).
nb_kit::Task<nb_kit::Result<std::vector<nb_kit::PasskeySummary>>> passkeysInItem(
    nb_kit::VaultService& vault, std::string itemID);

}  // namespace nb_kit_platform
