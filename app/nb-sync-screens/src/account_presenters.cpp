/*
 * Turns typed text and state flags into what the account screens draw, and converts pins between
 * the stored list and the two pin fields. The functions keep no state, so a screen can call them
 * on every edit and again on submit, and both apply the same rule.
 */
#include "nb_sync_screens/account_screens.hpp"
#include "nb_sync_screens/texts.hpp"

namespace nb_sync_screens {

// One stored pin fills the primary field and leaves the backup blank; entries past the second are
// ignored.
ServerPrefill serverPrefill(const std::string& url, const std::vector<std::string>& pins) {
  return {QString::fromStdString(url),
          pins.size() > 0 ? QString::fromStdString(pins[0]) : QString(),
          pins.size() > 1 ? QString::fromStdString(pins[1]) : QString()};
}

ServerSettingsLook describeServerSettings(const QString& url, bool saving, bool isLoggedIn) {
  // Saving blocks only the button, while being signed in locks the fields too and explains why.
  return {
      !isLoggedIn, !saving && !url.isEmpty() && !isLoggedIn, saving,
      isLoggedIn ? std::optional<QString>("Sign out of the server to change it.") : std::nullopt};
}

// Blank pins keep their place, so a lone backup "B" gives {"", "B"}.
std::vector<std::string> pinsArgument(const QString& primaryPin, const QString& backupPin) {
  return {primaryPin.toStdString(), backupPin.toStdString()};
}

ButtonLook describeRegister(const QString& email, const QString& password, bool busy) {
  return {"Register", !busy && email.contains('@') && !password.isEmpty(), busy};
}

ButtonLook describeSignInAgain(const QString& password, bool busy, bool pending) {
  return {pending ? "I approved it. Continue" : "Sign in", !busy && !password.isEmpty(), busy};
}

QString signInAgainFooter(const std::string& serverURL) {
  const QString host = hostOf(QString::fromStdString(serverURL)).value_or("your server");
  return "Signing in to " + host +
         " needs your master password. System authentication alone cannot start a server "
         "session.";
}

ButtonLook describeNewDeviceSignIn(const QString& url, const QString& password,
                                   const QString& secretKey, bool busy, bool pending) {
  return {pending ? "I approved it. Continue" : "Sign in",
          !busy && !url.isEmpty() && !password.isEmpty() && !secretKey.isEmpty(), busy};
}

}  // namespace nb_sync_screens
