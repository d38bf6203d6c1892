// The setup code as the core interface presents it: a record of its own, so that the interface
// names it without the codes' readers and errors.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "nb_base/secret.hpp"

namespace nb_sync::onboarding {

struct SetupInfo {
  std::string server_url;
  std::vector<std::string> spki_pins;
  std::string account_id;  // hyphenated lower case
  nb_base::SecretString secret_key;
  std::optional<nb_base::SecretString> ticket;
};

}  // namespace nb_sync::onboarding
