// The in-memory service's onboarding texts: setup codes ("nimbrale://setup/v1?..."), join links
// ("nimbrale://join/v1?..."), the six-digit confirmation code both devices of a join show, and
// the bundle that carries a setup code to the joining device. Pure functions; a failure is the
// message of an invalid-input error.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "nb_kit/records.hpp"

namespace nb_kit_memory {

using Invalid = std::string;  // the message of VaultError::invalid

// Items s, a, k, one p per pin, then t; every value percent-encoded but ASCII letters and digits.
std::string setupCode(const nb_kit::SetupInfo& info);
std::expected<nb_kit::SetupInfo, Invalid> parseSetupPayload(std::string_view text);

struct JoinLink {
  std::string serverURL;  // s
  std::string rid;        // r
  std::string publicKey;  // k
  std::string qrSecret;   // c
};
std::string joinLink(const JoinLink& link);
// "not a Nimbrale join code" for anything else.
std::expected<JoinLink, Invalid> readJoinLink(std::string_view text);

// "835 277" for ("abc", "def", "ghi").
std::string confirmationCode(std::string_view rid, std::string_view publicKey,
                             std::string_view senderPub);

std::string sealBundle(std::string_view qrSecret, const nb_kit::SetupInfo& info);
std::expected<nb_kit::SetupInfo, Invalid> openBundle(std::string_view bundle,
                                                     std::string_view qrSecret);

}  // namespace nb_kit_memory
