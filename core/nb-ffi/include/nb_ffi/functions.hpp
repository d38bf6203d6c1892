// The core's free functions: they need no vault.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nb_ffi/error.hpp"
#include "nb_ffi/records.hpp"

namespace nb_ffi {

// The selectable colour themes, in display order.
std::vector<std::string> app_themes();
std::string core_version();
// A setup code from its contents; Invalid for an account id that is no UUID or a payload the
// code cannot carry.
std::expected<SecretString, CoreError> encode_setup_payload(const SetupInfo& info);
// Letters, digits and optionally symbols, never the ambiguous ones; 8 to 128 characters.
SecretString generate_password(std::uint32_t length, bool symbols);
// The authenticator's AAGUID as hyphenated lower-case UUID text.
std::string nimbrale_aaguid();
MatchLevelDto match_url(std::string_view item_url, std::string_view page_url);
std::expected<SetupInfo, CoreError> parse_setup_payload(std::string_view payload);
// A known provider's display name; any other id unchanged.
std::string sign_in_provider_name(std::string_view id);
std::vector<SignInProvider> sign_in_providers();
// Standard base64 (44 characters) of the SHA-256 of the certificate's SubjectPublicKeyInfo.
std::expected<std::string, CoreError> spki_pin_for_certificate(
    std::span<const std::uint8_t> cert_der);
std::expected<TotpCode, CoreError> totp_code(std::string_view secret_or_uri,
                                             std::uint64_t unix_time);

}  // namespace nb_ffi
