// The server settings, registration, sign-in-again and new-computer sign-in screens: what they
// show and pass on for their fields.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>

namespace nb_sync_screens {

// ---- server settings ----

struct ServerPrefill {
  QString url;
  QString primaryPin;
  QString backupPin;
  friend bool operator==(const ServerPrefill&, const ServerPrefill&) = default;
};
// The stored address and the first two stored pins; further ones are not shown.
ServerPrefill serverPrefill(const std::string& url, const std::vector<std::string>& pins);

struct ServerSettingsLook {
  bool fieldsEnabled = false;
  bool saveEnabled = false;
  bool saveBusy = false;
  std::optional<QString> footer;  // "Sign out of the server to change it." while signed in
  friend bool operator==(const ServerSettingsLook&, const ServerSettingsLook&) = default;
};
ServerSettingsLook describeServerSettings(const QString& url, bool saving, bool isLoggedIn);

// The pins as the model takes them: both, in order, untrimmed.
std::vector<std::string> pinsArgument(const QString& primaryPin, const QString& backupPin);

// ---- registration ----

struct ButtonLook {
  QString title;
  bool enabled = false;
  bool busy = false;
  friend bool operator==(const ButtonLook&, const ButtonLook&) = default;
};
// Enabled with an "@" in the e-mail and a password; the code may be empty (open sign-up).
ButtonLook describeRegister(const QString& email, const QString& password, bool busy);

inline constexpr const char* kRegisterFooter =
    "The code is NB_SETUP_CODE from the server's .env for its first account, or an invite from "
    "its admin (empty with open sign-up). After this, add your other devices from Settings → "
    "Devices.";

// ---- signing in again ----

ButtonLook describeSignInAgain(const QString& password, bool busy, bool pending);
// "Signing in to <host> needs your master password. …", "your server" without a host.
QString signInAgainFooter(const std::string& serverURL);

// ---- a new computer's sign-in ----

// Enabled with a URL, a password and a Secret Key as typed (a URL of spaces counts); the e-mail
// may be empty.
ButtonLook describeNewDeviceSignIn(const QString& url, const QString& password,
                                   const QString& secretKey, bool busy, bool pending);

inline constexpr const char* kNewDeviceAccountFooter =
    "The email you created the account with (leave it empty if you're the only person on the "
    "server). The Secret Key is on your Emergency Kit. Your password and key never leave this "
    "device.";

}  // namespace nb_sync_screens
