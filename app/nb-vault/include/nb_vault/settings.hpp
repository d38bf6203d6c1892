// The Settings window's decisions, display-free: which controls are enabled by the lock, the
// biometry and the server, the Security footer, the account section's rows and texts, and the
// texts of the sign-out and delete-account dialogs.
#pragma once

#include <QString>

namespace nb_vault {

struct SettingsInput {
  bool locked = false;
  bool biometryAvailable = false;
  QString biometryName;  // "system authentication"
  bool biometricUnlockEnabled = false;
  bool serverConfigured = false;
};

struct SettingsControls {
  // Appearance: swatches and the appearance picker are always usable.
  bool syncThemeEnabled = false;
  // Security. While locked nobody may weaken the lock: auto-lock, lock-on-sleep and the password
  // recheck are disabled then.
  bool autoLockEnabled = false;
  bool lockOnSleepEnabled = false;
  QString biometricTitle;
  bool biometricEnabled = false;
  bool recheckShown = false;
  bool recheckEnabled = false;
  QString securityFooter;
  // Account.
  bool signOutShown = false;
  bool signOutEnabled = false;  // "Sign Out Anyway" drops unsynced changes: not while locked
  bool deleteAccountEnabled = false;
  QString accountFooter;
  // The last section.
  bool lockNowEnabled = false;
  friend bool operator==(const SettingsControls&, const SettingsControls&) = default;
};

SettingsControls settingsControls(const SettingsInput& input);

struct SignOutTexts {
  QString title;
  QString message;
  QString confirm;
};
SignOutTexts signOutQuestion();
// After a failed final sync: the second chance.
SignOutTexts signOutProblem(const QString& problem);

// The delete-account sheet's texts.
QString deleteAccountExplanation();
QString deleteAccountExportHint();

}  // namespace nb_vault
