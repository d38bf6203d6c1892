// The program's wire form: one JSON object on standard input names the entry point and carries
// the request's members; one JSON line on standard output completes or cancels it. Byte strings
// travel as base64url without padding. No Qt here, so that the reader builds on its own.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "nb_autofill/extension_context.hpp"
#include "nb_autofill/requests.hpp"

namespace nb_autofill {

// Longer requests are refused unread.
inline constexpr std::size_t kMaxRequestSize = 1 << 20;

// The request, or one line saying what is wrong with it (the member's path and the problem).
std::expected<Request, std::string> readRequest(std::string_view text);

// The entry's name in requests ("prepareCredentialList", ...).
std::string_view entryName(Entry entry);

// The answer lines, each without its line break:
// {"complete":"password","user":…,"password":…}, {"complete":"oneTimeCode","code":…},
// {"complete":"assertion",…}, {"complete":"registration",…}, {"complete":"configuration"},
// {"cancel":code}.
SecretString answerLine(const PasswordCredential& credential);
SecretString answerLine(const OneTimeCodeCredential& credential);
std::string answerLine(const PasskeyAssertionCredential& credential);
std::string answerLine(const PasskeyRegistrationCredential& credential);
std::string configurationLine();
std::string cancelLine(int code);

}  // namespace nb_autofill
