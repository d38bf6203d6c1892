/*
 * Builds convenience calls on top of the service's own operations. Some combine several awaited
 * calls; the others fill in a default argument and hand back the fuller overload's task.
 */
#include "nb_kit/vault_service.hpp"

#include "nb_kit/records.hpp"

namespace nb_kit {

Task<VaultState> VaultService::state() {
  VaultState s;
  // The three answers are awaited one after another, so they are not a single snapshot.
  s.hasAccount = co_await hasAccount();
  s.locked = co_await isLocked();
  s.biometricUnlockEnabled = co_await isBiometricUnlockEnabled();
  co_return s;
}

Task<Result<ItemDetail>> VaultService::itemThenLock(std::string id) {
  auto read = co_await item(std::move(id));
  // Locks whether or not the read succeeded; the caller gets the result of the read.
  co_await lock();
  co_return read;
}

Task<Result<void>> VaultService::unlockWithBiometrics() {
  return unlockWithBiometrics(std::string(kUnlockReason));
}

Task<Result<void>> VaultService::registerAccount(SecretString setupToken) {
  return registerAccount(std::move(setupToken), std::nullopt);
}

Task<Result<LoginOutcome>> VaultService::login(SecretString masterPassword, SecretString secretKey,
                                               std::optional<SecretString> totp) {
  return login(std::move(masterPassword), std::move(secretKey), std::move(totp), std::nullopt);
}

std::string_view label(DuplicateHandling handling) {
  return handling == DuplicateHandling::skip ? "Skip duplicates" : "Import as copies";
}

}  // namespace nb_kit
