// The identities of the system's store of AutoFill suggestions and of the requests that name
// them: a site and an account pointing back to the item by its id. Plain records without Qt, so
// that readers of outside requests can be built on their own.
#pragma once

#include <string>
#include <variant>

#include "nb_kit/model.hpp"

namespace nb_kit_platform {

struct ServiceIdentifier {
  enum class Type { domain, url };
  std::string identifier;
  Type type = Type::domain;
  friend bool operator==(const ServiceIdentifier&, const ServiceIdentifier&) = default;
};

struct PasswordIdentity {
  ServiceIdentifier service;
  std::string user;
  std::string recordIdentifier;
  friend bool operator==(const PasswordIdentity&, const PasswordIdentity&) = default;
};

struct OneTimeCodeIdentity {
  ServiceIdentifier service;
  std::string label;
  std::string recordIdentifier;
  friend bool operator==(const OneTimeCodeIdentity&, const OneTimeCodeIdentity&) = default;
};

struct PasskeyIdentity {
  std::string relyingPartyIdentifier;
  std::string userName;
  nb_kit::Bytes credentialID;
  nb_kit::Bytes userHandle;
  std::string recordIdentifier;
  friend bool operator==(const PasskeyIdentity&, const PasskeyIdentity&) = default;
};

using CredentialIdentity = std::variant<PasswordIdentity, OneTimeCodeIdentity, PasskeyIdentity>;

}  // namespace nb_kit_platform
