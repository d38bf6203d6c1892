// The Settings window's decisions as a table: what the lock, the biometry and the server enable.
#include <gtest/gtest.h>

#include "nb_vault/settings.hpp"

namespace nb_vault {
namespace {

// Hands plain values to settingsControls and compares the returned flags and texts with fixed
// expectations, so no window, model or event loop takes part. The first test walks a table of
// inputs and the second checks the wording for a vault with a server and for one without.
TEST(SettingsControlsTest, EnablingByLockBiometryAndServer) {
  struct Case {
    bool locked, available, enabled, server;
    // syncTheme, autoLock, lockOnSleep, biometric, recheckShown, recheckEnabled, signOutShown,
    // signOutEnabled, deleteAccount, lockNow
    std::array<bool, 10> expected;
  };
  // Shown and enabled are separate answers. In the third row biometry is enabled but unavailable:
  // its switch is off (0) while the recheck row still shows (1). Sign-out there is hidden for want
  // of a server, yet its enabled flag stays 1 because the vault is open.
  const Case cases[] = {
      {false, true, true, true, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {true, true, true, true, {0, 0, 0, 0, 1, 0, 1, 0, 0, 0}},
      {false, false, true, false, {1, 1, 1, 0, 1, 1, 0, 1, 1, 1}},
      {false, false, false, false, {1, 1, 1, 0, 0, 1, 0, 1, 1, 1}},
      {true, false, false, true, {0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto s =
        settingsControls({c.locked, c.available, "system authentication", c.enabled, c.server});
    // The order must match the list above expected, since the arrays are compared by position.
    const std::array<bool, 10> got = {s.syncThemeEnabled, s.autoLockEnabled, s.lockOnSleepEnabled,
                                      s.biometricEnabled, s.recheckShown,    s.recheckEnabled,
                                      s.signOutShown,     s.signOutEnabled,  s.deleteAccountEnabled,
                                      s.lockNowEnabled};
    // The inputs print as bare digits, so a failure in the last row reads 1001.
    EXPECT_EQ(got, c.expected) << c.locked << c.available << c.enabled << c.server;
  }
}

TEST(SettingsControlsTest, Texts) {
  const auto on = settingsControls({false, true, "system authentication", true, true});
  EXPECT_EQ(on.biometricTitle, "Unlock with system authentication");
  EXPECT_EQ(on.securityFooter,
            "System authentication also unlocks AutoFill. Your master password is needed on this "
            "schedule and after you change your enrolled faces or fingers.");
  EXPECT_TRUE(on.accountFooter.startsWith("Signing out removes your vault from this computer;"));
  const auto off = settingsControls({false, false, "system authentication", false, false});
  EXPECT_EQ(off.accountFooter,
            "This vault is only on this computer. Delete Account removes it permanently.");
  EXPECT_EQ(signOutProblem("The server did not answer.").message,
            "The server did not answer. Changes made on this computer that haven't synced yet "
            "will be lost.");
  EXPECT_EQ(signOutQuestion().title, "Sign out of Nimbrale on this computer?");
}

}  // namespace
}  // namespace nb_vault
