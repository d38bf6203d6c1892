// The services the AutoFill screens take, as the tests give them: the demonstration account's
// Secret Key stored, and a password unlock recorded a moment ago.
#pragma once

#include <memory>

#include "nb_autofill/common.hpp"
#include "nb_kit/defaults.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"

namespace nb_autofill::test {

inline AutoFillServices services() {
  AutoFillServices s;
  s.secretKeys = std::make_shared<nb_kit_platform::InMemorySecretKeyStore>(
      nb_kit::SecretString(nb_kit_memory::MockVaultSettings::demonstration().demoSecretKey));
  s.recheck = std::make_shared<nb_kit::PasswordRecheck>(std::make_shared<nb_kit::MemoryDefaults>());
  s.recheck->recordPasswordUnlock(s.now());
  s.biometryName = "system authentication";
  return s;
}

}  // namespace nb_autofill::test
