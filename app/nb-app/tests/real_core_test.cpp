// The model over the real core on a vault file, its keys in a real gnome-keyring (the ctest entry
// nb_app.gnome_keyring runs these in a private session), signed in to the loopback sync server,
// which checks every signature of the device key.
#include <cstdlib>

#include <gtest/gtest.h>

#include "nb_app_test/model_test.hpp"
#include "nb_ffi/exported.hpp"
#include "nb_kit_core/core_vault_service.hpp"
#include "nb_kit_platform/device_keys.hpp"
#include "nb_kit_platform/key_stores.hpp"
#include "nb_test/temp_dir.hpp"
#include "sync_server.hpp"

namespace nb_app::test {
namespace {

constexpr const char* kMaster = "correct horse battery staple";
constexpr const char* kLuk = "org.nimbrale.test.app.luk";
constexpr const char* kSecret = "org.nimbrale.test.app.secret-key";
// Used both by the loader in real() and by the cleanup that ends the test, so the two must name
// the same entry.
constexpr const char* kDevice = "org.nimbrale.test.app.device-key";

// GoogleTest builds a new fixture for each test, so the temporary directory, vault file and sync
// server start afresh, while the keyring belongs to the session and keeps its entries.
class RealCoreOnGnomeKeyring : public ModelTest {
 protected:
  // A skip raised here keeps the test body from running, so real() opens no vault without the
  // variable.
  void SetUp() override {
    if (!std::getenv("NB_TEST_KEYRING")) {
      GTEST_SKIP() << "needs gnome-keyring (the test runs under with_gnome_keyring.sh)";
    }
  }
  // Builds the model from the bottom up: core, then the service over it, then the stores and the
  // device key loader. Call it once per test, before any step that needs the model.
  AppModel& real() {
    auto opened = nb_ffi::exported::open((dir / "vault.sqlite").string());
    core = std::move(**opened);
    luk = std::make_shared<nb_kit_platform::LocalUnlockKeyStore>(kLuk, std::nullopt, keyring,
                                                                 authentication);
    auto service = std::make_shared<nb_kit_core::CoreVaultService>(core, luk, false);
    vault = std::make_shared<nb_kit_test::ControlledVault>(service);
    secretKeys = std::make_shared<nb_kit_platform::SecretKeyStore>(kSecret, std::nullopt, keyring);
    auto e = environment();
    // The lambda captures the fixture, so it must not run after the fixture is gone. A failure is
    // passed on as the loader's own error, which the test prints through deviceKeyError().
    e.loadDeviceKey =
        [this]() -> std::expected<std::shared_ptr<nb_kit::DeviceKey>, nb_kit::DeviceKeyError> {
      auto key = nb_kit_platform::KeychainDeviceKey::loadOrCreate(kDevice, std::nullopt, keyring);
      if (!key) return std::unexpected(key.error());
      return std::shared_ptr<nb_kit::DeviceKey>(std::move(*key));
    };
    return start(std::move(e));
  }
  // Compares the status alone: every result other than success counts as absent.
  bool keyringHas(const std::string& service, const std::string& account) {
    return keyring->find(nb_kit_platform::genericPasswordQuery(service, account)) ==
           nb_kit_platform::status::success;
  }

  // Declared before core, so it is destroyed after it.
  nb_test::TempDir dir;
  std::shared_ptr<nb_kit_platform::Keyring> keyring = nb_kit_platform::Keyring::secretService();
  nb_ffi::exported::Core core;
  std::shared_ptr<nb_kit_platform::LocalUnlockKeyStore> luk;
  nb_test::SyncServer syncServer;
};

TEST_F(RealCoreOnGnomeKeyring, CreateLockUnlockSignInSyncAndRemove) {
  auto& m = real();
  ASSERT_TRUE(m.deviceKey()) << m.deviceKeyError().value_or("");
  const auto key = run(m.createAccount(nb_kit::SecretString(kMaster)));
  ASSERT_TRUE(key) << m.errorMessage().value_or("");
  EXPECT_TRUE(keyringHas(kSecret, "secret-key"));
  // A second account is refused: no key comes back and the reason is in errorMessage().
  EXPECT_EQ(run(m.createAccount(nb_kit::SecretString(kMaster))), std::nullopt);
  EXPECT_EQ(m.errorMessage(), "An account already exists on this device.");
  run(m.loadState());
  ASSERT_TRUE(m.hasAccount());
  ASSERT_FALSE(m.isLocked());

  m.lock(true);
  run(m.unlock(nb_kit::SecretString(kMaster), std::nullopt));  // the key kept in the keyring
  ASSERT_FALSE(m.isLocked()) << m.errorMessage().value_or("");
  // Stores the entry that the check after deleteAccount expects to be gone.
  run(m.setBiometricUnlock(true));
  EXPECT_TRUE(keyringHas(kLuk, "local-unlock-key"));

  // Signed in and synced with the device key, every signature checked by the server.
  ASSERT_TRUE(run(m.saveServer(syncServer.base_url(), {}))) << m.errorMessage().value_or("");
  ASSERT_TRUE(run(m.registerAccount(nb_kit::SecretString(syncServer.setup_token()), "",
                                    nb_kit::SecretString(kMaster))))
      << m.errorMessage().value_or("");
  run(m.sync().sync(nb_kit_flows::SyncController::Trigger::manual));
  EXPECT_FALSE(m.sync().lastError()) << m.sync().lastError().value_or("");
  // Counted because the loop alone would also pass with no requests or only unsigned ones. With
  // one signed request among three the count is 1 and the test fails; it takes two.
  int signedRequests = 0;
  for (const auto& r : syncServer.requests()) {
    EXPECT_TRUE(r.rejection.empty()) << r.target << ": " << r.rejection;
    if (r.has("signature")) ++signedRequests;
  }
  EXPECT_GT(signedRequests, 1);

  // Here nullopt means success, while from createAccount above it meant refusal.
  EXPECT_EQ(run(m.deleteAccount(nb_kit::SecretString(kMaster))), std::nullopt);
  EXPECT_FALSE(m.hasAccount());
  EXPECT_FALSE(keyringHas(kSecret, "secret-key"));
  EXPECT_FALSE(keyringHas(kLuk, "local-unlock-key"));
  EXPECT_EQ(recheck.wanted(), std::nullopt);
  // The saved server address and pins must go with the account, and they read back as empty
  // values.
  EXPECT_EQ(defaults->string(AppModel::kServerURLKey), "");
  EXPECT_EQ(defaults->stringList(AppModel::kServerPinsKey), std::vector<std::string>{});
  (void)nb_kit_platform::KeychainDeviceKey::deleteKey(kDevice, std::nullopt, *keyring);
}

}  // namespace
}  // namespace nb_app::test
