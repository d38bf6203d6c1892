// Biometric unlock: the core's local unlock record and the key store's key are two halves that
// must agree; a half found without its partner is removed. Each function blocks (the store's
// load waits for the user) and runs off the main thread.
#pragma once

#include <string>

#include "nb_ffi/exported.hpp"
#include "nb_kit/local_key_store.hpp"
#include "nb_kit/vault_service.hpp"

namespace nb_kit_core::biometrics {

using Core = nb_ffi::exported::Core;

// Both halves are there. A key without the core's record is removed (not when read-only).
bool isEnabled(const Core& core, nb_kit::LocalKeyStoring& keys, bool readOnly);
// A new key in the core, saved in the store; a store that cannot keep it turns it off again.
nb_kit::Result<void> enable(const Core& core, nb_kit::LocalKeyStoring& keys);
// Both halves removed, failures ignored.
void disable(const Core& core, nb_kit::LocalKeyStoring& keys);
// The store's key, after the user authenticated, unlocks the core.
nb_kit::Result<void> unlock(const Core& core, nb_kit::LocalKeyStoring& keys, bool readOnly,
                            const std::string& reason);

}  // namespace nb_kit_core::biometrics
