// Biometric unlock over the real stores: the local unlock key in gnome-keyring, released by a
// stand-in polkit Authority on a private bus (the ctest entry nb_kit_core.gnome_keyring runs these
// in a private session with an unlocked keyring).
#include <cstdlib>

#include "nb_kit_platform/key_stores.hpp"
#include "nb_kit_platform/keyring.hpp"
#include "nb_kit_platform/polkit.hpp"
#include "nb_test/polkit_authority.hpp"
#include "nb_test/private_bus.hpp"
#include "service_fixture.hpp"

namespace nb_kit_core::test {
namespace {

using Answer = nb_test::PolkitAuthority::Answer;

// One bus for the program: QtDBus keeps a named connection for the process.
const nb_test::PrivateBus& bus() {
  static nb_test::PrivateBus b;
  return b;
}

class BiometricOnGnomeKeyring : public CoreServiceTest {
 protected:
  void SetUp() override {
    if (!std::getenv("NB_TEST_KEYRING")) {
      GTEST_SKIP() << "needs gnome-keyring (the test runs under with_gnome_keyring.sh)";
    }
    store = std::make_shared<nb_kit_platform::LocalUnlockKeyStore>(
        "org.nimbrale.test.core.luk", std::nullopt, nb_kit_platform::Keyring::secretService(),
        std::make_shared<nb_kit_platform::PolkitAuthentication>(bus().connect("service")));
    (void)store->deleteKey();
    service = std::make_unique<CoreVaultService>(core, store, false);
    secretKey = createAccount();
  }
  void TearDown() override {
    if (store) (void)store->deleteKey();
  }

  std::shared_ptr<nb_kit_platform::LocalUnlockKeyStore> store;
  std::string secretKey;
};

TEST_F(BiometricOnGnomeKeyring, TheOwnerAnswersThePrompt) {
  nb_test::PolkitAuthority authority(bus().address(), {"org.nimbrale.authenticate"});
  ASSERT_EQ(failure(wait(service->enableBiometricUnlock())), "ok");
  EXPECT_TRUE(wait(service->isBiometricUnlockEnabled()));
  EXPECT_TRUE(store->exists());

  const struct {
    Answer answer;
    std::string outcome;
  } rows[] = {
      {Answer::no, VaultError(K::cancelled).errorDescription()},
      {Answer::dismissed, VaultError(K::cancelled).errorDescription()},
      {Answer::yes, "ok"},
  };
  for (const auto& row : rows) {
    wait(service->lock());
    authority.answer(row.answer);
    EXPECT_EQ(failure(wait(service->unlockWithBiometrics())), row.outcome);
    EXPECT_TRUE(wait(service->isBiometricUnlockEnabled()));  // both halves stay
  }
  EXPECT_FALSE(wait(service->isLocked()));
}

TEST_F(BiometricOnGnomeKeyring, WithoutPolkit) {
  // No authority on the bus: the key cannot be guarded, so it is not kept.
  EXPECT_EQ(wait(service->enableBiometricUnlock()).error(), VaultError(K::biometricsUnavailable));
  EXPECT_FALSE(*ex::has_local_unlock(core));
  EXPECT_FALSE(store->exists());
}

TEST_F(BiometricOnGnomeKeyring, AKeyGoneFromTheKeyring) {
  nb_test::PolkitAuthority authority(bus().address(), {"org.nimbrale.authenticate"});
  ASSERT_EQ(failure(wait(service->enableBiometricUnlock())), "ok");
  wait(service->lock());
  ASSERT_TRUE(store->deleteKey());
  EXPECT_EQ(wait(service->unlockWithBiometrics()).error(), VaultError(K::biometricsUnavailable));
  EXPECT_FALSE(*ex::has_local_unlock(core));  // the core's half went too
}

}  // namespace
}  // namespace nb_kit_core::test
