/*
 * Treats the core's local unlock record and the stored key as one switch. enable writes the core's
 * half first and takes it back when the store fails, while unlock checks the record before loading
 * the key, so no prompt appears for a key that nothing could accept.
 */
#include "biometrics.hpp"

#include "conversions.hpp"

namespace nb_kit_core::biometrics {
namespace {

namespace ex = nb_ffi::exported;
using nb_kit::StoreError;
using nb_kit::VaultError;
using K = VaultError::Kind;

bool hasLocalUnlock(const Core& core) {
  return ex::has_local_unlock(core).value_or(false);
}

std::unexpected<VaultError> unavailable() {
  return std::unexpected(VaultError(K::biometricsUnavailable));
}

}  // namespace

bool isEnabled(const Core& core, nb_kit::LocalKeyStoring& keys, bool readOnly) {
  const bool inCore = hasLocalUnlock(core);
  const bool inStore = keys.exists();
  // With the record present, the store alone decides. A record without its key gives false here
  // and is left for unlock to remove.
  if (inCore) return inStore;
  if (inStore && !readOnly) (void)keys.deleteKey();
  return false;
}

nb_kit::Result<void> enable(const Core& core, nb_kit::LocalKeyStoring& keys) {
  auto key = lift(ex::enable_local_unlock(core), InvalidText::prefixed);
  if (!key) return std::unexpected(std::move(key.error()));
  if (!keys.save(*key)) {
    (void)ex::disable_local_unlock(core);
    return unavailable();
  }
  return {};
}

void disable(const Core& core, nb_kit::LocalKeyStoring& keys) {
  (void)ex::disable_local_unlock(core);
  (void)keys.deleteKey();
}

nb_kit::Result<void> unlock(const Core& core, nb_kit::LocalKeyStoring& keys, bool readOnly,
                            const std::string& reason) {
  if (!hasLocalUnlock(core)) {
    (void)keys.deleteKey();  // a stale key goes, read-only or not
    return unavailable();
  }
  auto key = keys.load(reason);
  if (!key) {
    // Every load error but notFound is reported as cancelled and leaves both halves in place.
    if (!key.error().is(StoreError::Kind::notFound)) {
      return std::unexpected(VaultError(K::cancelled));
    }
    if (!readOnly) disable(core, keys);
    return unavailable();
  }
  auto outcome = ex::unlock_with_local_key(core, std::move(*key));
  // Only a key that the core refuses is stale. An internal error (the vault file busy while
  // another program writes it) may pass: both halves stay for the next attempt.
  bool refused = false;
  // The outer level holds a fault of the call, the inner one the core's own answer; a fault
  // therefore never counts as a refusal.
  if (outcome && !*outcome) {
    const auto& error = outcome->error();
    refused =
        error.is<nb_ffi::CoreError::BadCredentials>() || error.is<nb_ffi::CoreError::Invalid>();
  }
  // The error had to be examined above, because the outcome is moved from here.
  auto result = lift(std::move(outcome), InvalidText::prefixed);
  if (result || !refused) return result;
  if (!readOnly) disable(core, keys);
  return unavailable();
}

}  // namespace nb_kit_core::biometrics
