// The system side of one AutoFill request: the credentials a request is completed with, and the
// context that completes or cancels it. A request ends exactly once.
#pragma once

#include <cstdint>
#include <string>

#include "nb_kit/model.hpp"

namespace nb_autofill {

using nb_kit::Bytes;
using nb_kit::SecretString;

struct PasswordCredential {
  std::string user;
  SecretString password;
};

struct OneTimeCodeCredential {
  SecretString code;
};

struct PasskeyAssertionCredential {
  Bytes userHandle;
  std::string relyingParty;
  Bytes signature;
  Bytes clientDataHash;
  Bytes authenticatorData;
  Bytes credentialID;
};

struct PasskeyRegistrationCredential {
  std::string relyingParty;
  Bytes clientDataHash;
  Bytes credentialID;
  Bytes attestationObject;
};

// The codes a request is cancelled with.
namespace ExtensionError {
inline constexpr int failed = 0;
inline constexpr int userCanceled = 1;
inline constexpr int userInteractionRequired = 100;
inline constexpr int credentialIdentityNotFound = 101;
inline constexpr int matchedExcludedCredential = 102;
}  // namespace ExtensionError

class ExtensionContext {
 public:
  virtual ~ExtensionContext() = default;
  virtual void completeRequest(PasswordCredential credential) = 0;
  virtual void completeOneTimeCodeRequest(OneTimeCodeCredential credential) = 0;
  virtual void completeAssertionRequest(PasskeyAssertionCredential credential) = 0;
  virtual void completeRegistrationRequest(PasskeyRegistrationCredential credential) = 0;
  virtual void completeExtensionConfigurationRequest() = 0;
  virtual void cancelRequest(int code) = 0;
};

}  // namespace nb_autofill
