/*
 * Finds the core behind a service by a dynamic cast, and puts core errors into the kit's terms
 * with the prefixed invalid text.
 */
#include "core_text.hpp"

#include "nb_kit_core/core_errors.hpp"
#include "nb_kit_core/core_vault_service.hpp"

namespace nb_app {

std::optional<nb_ffi::exported::Core> coreOf(nb_kit::VaultService& vault) {
  if (auto* core = dynamic_cast<nb_kit_core::CoreVaultService*>(&vault)) return core->core();
  return std::nullopt;
}

nb_kit::VaultError vaultErrorOf(const nb_ffi::CoreError& error) {
  return nb_kit_core::vaultError(error, nb_kit_core::InvalidText::prefixed);
}

}  // namespace nb_app
