// What a scanned or pasted text is (a setup code, a join link, or neither), and the texts the
// onboarding screens and the device-link flows show.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nb_kit/records.hpp"
#include "nb_kit/vault_error.hpp"

namespace nb_kit_flows {

enum class OnboardingCode { setup, join, unknown };

// Trimmed of white space and line breaks, in lower case: "nimbrale://setup/…" is a setup code,
// "nimbrale://join/…" a join link.
OnboardingCode classify(std::string_view text);
// The first text of that kind, trimmed (its case kept); nothing when none is.
std::optional<std::string> first(OnboardingCode kind, const std::vector<std::string>& texts);

namespace OnboardingMessages {
inline constexpr std::string_view joinCodeOnNewDevice =
    "This is a computer's sign-in code. Scan it with Nimbrale on a phone that is already signed "
    "in (Settings \u2192 Devices \u2192 Scan a Computer's Code).";
inline constexpr std::string_view setupCodeOnApprover =
    "This is a setup code for signing in a new device, not a computer's code. Open it on the new "
    "device instead.";
inline constexpr std::string_view notANimbraleCode = "This is not a Nimbrale code.";
inline constexpr std::string_view noCodeInFile =
    "No Nimbrale setup QR code was found in this file. Choose your Emergency Kit PDF or a photo "
    "of it.";
inline constexpr std::string_view joinExpired =
    "The code expired. Show a new code on the computer and scan it again.";

// The text for a failed onboarding step.
std::string describe(const nb_kit::VaultError& error);
}  // namespace OnboardingMessages

// The server's host as written (percent-encoded), or the whole URL text when it has none.
std::string serverHost(const nb_kit::SetupInfo& setup);
// A printable form that never holds the Secret Key or the ticket.
std::string description(const nb_kit::SetupInfo& setup);

}  // namespace nb_kit_flows
