// Where the application meets the core-backed service: the core behind a service, and a core
// error in the kit's terms.
#pragma once

#include <optional>

#include "nb_ffi/exported.hpp"
#include "nb_kit/vault_service.hpp"

namespace nb_app {

// The core of a core-backed service; nothing for any other service.
std::optional<nb_ffi::exported::Core> coreOf(nb_kit::VaultService& vault);
nb_kit::VaultError vaultErrorOf(const nb_ffi::CoreError& error);

}  // namespace nb_app
