// State, account and unlock of the in-memory service.
#include <array>

#include "draw.hpp"
#include "service_state.hpp"
#include "text.hpp"

namespace nb_kit_memory {

// Keeps the account and its lock state, and fills a new service with demonstration data. The
// account optional and the locked flag together decide access, and unlockedAccount is the shared
// check on them. unlock compares the master password and secret key with the stored ones, while
// unlockWithBiometrics compares the key kept in the local store with the copy in enrolledLUK. Both
// clear locked, but only the password route sets passwordUnlocked.
MockVaultSettings MockVaultSettings::demonstration() {
  return {
      .demoPassword = "quietly lemon parsnip",
      .demoSecretKey = "N1-T7PX2M-9QHRC-W4NDB-6ZHVS-E3YJA-5",
      .demoItemPasswordPrefix = "demo-",
      .newAccountSecretKey = "N1-DEMO22-22222-22222-22222-22222-2",
  };
}

MockVaultService::State::State(std::shared_ptr<nb_kit::LocalKeyStoring> keys,
                               std::shared_ptr<MockSyncServer> syncServer,
                               MockVaultSettings serviceSettings, MockEnvironment env)
    : settings(std::move(serviceSettings)),
      environment(std::move(env)),
      localKeys(std::move(keys)),
      server(std::move(syncServer)) {}

// ---- checks shared by every part of the service ----

Result<void> MockVaultService::State::unlockedAccount() const {
  // The missing account is tested first, so a device without one is never told that it is merely
  // locked. After success the caller may dereference account.
  if (!account) return fail(Kind::noAccount);
  if (locked) return fail(Kind::locked);
  return {};
}

Result<std::shared_ptr<MockSyncServer>> MockVaultService::State::requireServer() const {
  // Success guarantees that serverURL and deviceKey are set, which joinApprove relies on when it
  // dereferences the address. A service built without a server object reports a network error, as
  // if it were offline.
  if (!serverURL || !deviceKey) return fail(Kind::notConfigured);
  if (!server) return fail(Kind::network);
  return server;
}

// The server address and device key are not touched here, so the device stays configured.
void MockVaultService::State::removeVault() {
  account.reset();
  items.clear();
  passkeyStore.clear();
  locked = true;
  session.reset();
  knownRevision.clear();
  dirty.clear();
  deletedLocally.clear();
  (void)localKeys->deleteKey();
  // A failure to delete the stored key is ignored, because without this copy biometric unlock is
  // refused whatever the store still holds.
  enrolledLUK.reset();
}

// ---- construction with demonstration data ----

void MockVaultService::State::seed() {
  // Sets no accountID, and makeSetupInfo refuses to build a setup without one.
  account = Account{SecretString(settings.demoPassword), SecretString(settings.demoSecretKey)};
  locked = false;
  struct Demo {
    const char* title;
    const char* url;
    const char* username;
  };
  constexpr std::array kDemo = {
      Demo{"Example", "https://www.example.com/login", "demo@example.com"},
      Demo{"Bank", "https://online.bank.test/", "demo-user"},
  };
  for (const auto& demo : kDemo) {
    nb_kit::ItemDetail item;
    item.id = upperUuid(environment);
    item.kind = nb_kit::ItemKind::login;
    item.title = demo.title;
    item.username = demo.username;
    // The password is the prefix followed by the title, so the second item gets demo-Bank.
    SecretString password(settings.demoItemPasswordPrefix);
    password += demo.title;
    item.password = std::move(password);
    item.urls = {demo.url};
    item.modifiedAt = now();
    items.emplace(item.id, std::move(item));
  }
}

// ---- account and unlock ----

Result<SecretString> MockVaultService::State::createAccount(const SecretString& masterPassword) {
  // Nine characters are refused and ten accepted. The check precedes any assignment, so a refusal
  // changes nothing.
  if (characterCount(masterPassword.view()) < 10)
    return invalid("master password must be at least 10 characters");
  account = Account{masterPassword, SecretString(settings.newAccountSecretKey)};
  // A UUID without its hyphens: the usual 36 characters become 32.
  std::string id = lowerUuid(environment);
  std::erase(id, '-');
  accountID = std::move(id);
  locked = false;
  passwordUnlocked = true;
  return account->secretKey;
}

Result<void> MockVaultService::State::unlock(const SecretString& masterPassword,
                                             const SecretString& secretKey) {
  if (!account) return fail(Kind::noAccount);
  // Both values must match, and one error covers both, so the caller does not learn which was
  // wrong. The lock state is unchanged on failure.
  if (masterPassword != account->password || secretKey != account->secretKey)
    return fail(Kind::badCredentials);
  locked = false;
  passwordUnlocked = true;
  return {};
}

void MockVaultService::State::lock() {
  locked = true;
  passwordUnlocked = false;
}

bool MockVaultService::State::isBiometricUnlockEnabled() {
  // Both halves are needed: a key removed from the store behind the service's back shows up as
  // disabled.
  return enrolledLUK && localKeys->exists();
}

Result<void> MockVaultService::State::enableBiometricUnlock() {
  if (auto ok = unlockedAccount(); !ok) return ok;
  SecretBytes luk(32);
  if (!environment.random(luk)) return fail(Kind::biometricsUnavailable);
  // The key store's own error means the same to the user as in the core-backed service.
  if (!localKeys->save(luk)) return fail(Kind::biometricsUnavailable);
  // Remembered only after the store has accepted the key, so a failed save cannot leave an
  // enrolment without its stored half.
  enrolledLUK = std::move(luk);
  return {};
}

void MockVaultService::State::disableBiometricUnlock() {
  (void)localKeys->deleteKey();
  enrolledLUK.reset();
}

Result<void> MockVaultService::State::unlockWithBiometrics(const std::string& reason) {
  if (!account) return fail(Kind::noAccount);
  if (!enrolledLUK) return fail(Kind::biometricsUnavailable);
  auto loaded = localKeys->load(reason);
  if (!loaded) {
    // Only a missing key ends the enrolment. Other store errors count as a cancelled prompt and
    // leave it intact, so the user can try again.
    if (!loaded.error().is(nb_kit::StoreError::Kind::notFound)) return fail(Kind::cancelled);
    (void)localKeys->deleteKey();
    enrolledLUK.reset();
    return fail(Kind::biometricsUnavailable);
  }
  if (*loaded != *enrolledLUK) return fail(Kind::badCredentials);
  locked = false;
  return {};
}

}  // namespace nb_kit_memory
