// The core's errors in the kit's terms: what CoreVaultService reports, and what the application
// shows for an error of the core's browser bridge.
#pragma once

#include "nb_ffi/exported.hpp"
#include "nb_kit/vault_error.hpp"

namespace nb_kit_core {

// How a core Invalid reaches the user: "invalid " before its message, or the message alone
// (the onboarding operations, whose messages are written for the user).
enum class InvalidText { prefixed, verbatim };

nb_kit::VaultError vaultError(const nb_ffi::CoreError& error, InvalidText text);
// A fault of the core (an exception, an abandoned call) reads as an internal error does.
nb_kit::VaultError vaultError(const nb_ffi::UnexpectedError& error);

}  // namespace nb_kit_core
