// What the system hands the credential provider: the entry it calls and the request objects it
// passes, as plain records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nb_kit/model.hpp"
#include "nb_kit_platform/credential_identity.hpp"

namespace nb_autofill {

using nb_kit::Bytes;
using nb_kit_platform::CredentialIdentity;
using nb_kit_platform::OneTimeCodeIdentity;
using nb_kit_platform::PasskeyIdentity;
using nb_kit_platform::PasswordIdentity;
using nb_kit_platform::ServiceIdentifier;

// The passkey half of a request for a credential list.
struct PasskeyRequestParameters {
  std::string relyingPartyIdentifier;
  Bytes clientDataHash;
  std::vector<Bytes> allowedCredentials;
};

// The request types as the system numbers them.
namespace RequestType {
inline constexpr std::int64_t password = 0;
inline constexpr std::int64_t passkeyAssertion = 1;
inline constexpr std::int64_t passkeyRegistration = 2;
inline constexpr std::int64_t oneTimeCode = 3;
}  // namespace RequestType

// A request for one credential. Its identity has an empty record identifier when it carries none.
struct CredentialRequest {
  std::int64_t type = RequestType::password;
  CredentialIdentity credentialIdentity;
  // Present when the request is a passkey request.
  struct Passkey {
    Bytes clientDataHash;
    std::vector<std::int64_t> supportedAlgorithms;  // COSE identifiers, in order
    std::vector<Bytes> excludedCredentials;         // credential ids
  };
  std::optional<Passkey> passkey;
};

// The seven entry points, numbered as the system's list gives them.
enum class Entry {
  prepareCredentialList = 1,
  prepareCredentialListWithPasskeys,
  prepareOneTimeCodeCredentialList,
  provideCredentialWithoutUserInteraction,
  prepareInterfaceToProvideCredential,
  prepareInterfaceForPasskeyRegistration,
  prepareInterfaceForExtensionConfiguration,
};

// One call of an entry point with what it is given.
struct Request {
  Entry entry = Entry::prepareInterfaceForExtensionConfiguration;
  std::vector<ServiceIdentifier> serviceIdentifiers;          // entries 1 to 3
  std::optional<PasskeyRequestParameters> requestParameters;  // entry 2
  std::optional<CredentialRequest> request;                   // entries 4 to 6
};

}  // namespace nb_autofill
