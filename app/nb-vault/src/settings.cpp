/*
 * Works out which settings controls are shown and enabled, and what the texts around them say,
 * without touching a widget. Every enabled flag requires an unlocked vault, while the shown flags
 * ignore the lock, so locking greys controls out and doesn't make them disappear. The remaining
 * functions supply the wording for signing out and deleting the account.
 */
#include "nb_vault/settings.hpp"

namespace nb_vault {

namespace {
// Used where the biometry name opens a sentence; in the switch title it stands in the middle and
// keeps its case. The empty check matters because text[0] needs a first character.
QString capitalised(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}
}  // namespace

SettingsControls settingsControls(const SettingsInput& in) {
  SettingsControls c;
  const bool unlocked = !in.locked;
  c.syncThemeEnabled = unlocked;
  c.autoLockEnabled = unlocked;
  c.lockOnSleepEnabled = unlocked;
  c.biometricTitle = QStringLiteral("Unlock with %1").arg(in.biometryName);
  c.biometricEnabled = unlocked && in.biometryAvailable;
  // Follows the biometric setting alone: with it on and the vault locked, the row is visible but
  // disabled.
  c.recheckShown = in.biometricUnlockEnabled;
  c.recheckEnabled = unlocked;
  c.securityFooter = in.biometryAvailable
                         ? QStringLiteral(
                               "%1 also unlocks AutoFill. Your master password is needed on this "
                               "schedule and after you change your enrolled faces or fingers.")
                               .arg(capitalised(in.biometryName))
                         : QStringLiteral(
                               "Set up system authentication on this computer to use it for "
                               "unlocking.");
  // Without a server this is the only copy of the vault, so sign-out is hidden and the footer
  // speaks only of deletion.
  c.signOutShown = in.serverConfigured;
  c.signOutEnabled = unlocked;
  c.deleteAccountEnabled = unlocked;
  c.accountFooter =
      in.serverConfigured
          ? QStringLiteral(
                "Signing out removes your vault from this computer; it stays on your "
                "server, and you sign in again with a setup QR or your Emergency Kit. "
                "Deleting the account removes it everywhere.")
          : QStringLiteral(
                "This vault is only on this computer. Delete Account removes it "
                "permanently.");
  c.lockNowEnabled = unlocked;
  return c;
}

SignOutTexts signOutQuestion() {
  return {QStringLiteral("Sign out of Nimbrale on this computer?"),
          QStringLiteral("Your vault is removed from this computer after a final sync. It stays on "
                         "your server: sign in again with a setup QR or your Emergency Kit."),
          QStringLiteral("Sign Out")};
}

// The problem becomes the first sentence of the message, so it should bring its own full stop: "No
// connection." is followed directly by "Changes made on this computer…".
SignOutTexts signOutProblem(const QString& problem) {
  return {QStringLiteral("Couldn't sync before signing out"),
          QStringLiteral("%1 Changes made on this computer that haven't synced yet will be lost.")
              .arg(problem),
          QStringLiteral("Sign Out Anyway")};
}

QString deleteAccountExplanation() {
  return QStringLiteral(
      "This deletes your Nimbrale account and everything in it: logins, passkeys, notes and "
      "cards. It is removed from your server and from this device, and your other devices are "
      "signed out. This can't be undone.");
}

QString deleteAccountExportHint() {
  return QStringLiteral("To keep a copy, cancel and use Settings \u203a Export first.");
}

}  // namespace nb_vault
