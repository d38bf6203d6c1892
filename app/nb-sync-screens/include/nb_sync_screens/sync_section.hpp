// The settings section "Sync" with its alarm banner, and its last row, this device's key: what
// they show for the model's state.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QString>

#ifndef Q_MOC_RUN
#include "nb_kit/device_key.hpp"
#include "nb_kit/model.hpp"
#include "nb_kit/vault_error.hpp"
#include "nb_kit_flows/integrity_alarm.hpp"
#endif

namespace nb_sync_screens {

inline constexpr const char* kAlarmTitle = "Nimbrale stopped syncing this vault";
inline constexpr const char* kAlarmMessage =
    "Your server sent an older or altered copy of it. Your data on this device is unchanged. "
    "Check your server before syncing again.";

// "Detected <abbreviated date, short time>. Details: <reason>."
QString integrityAlarmText(const nb_kit_flows::IntegrityAlarm& alarm,
                           const std::string& locale = {});

// What the section reads of the model and its sync controller.
struct SyncSectionState {
  bool isLocked = false;
  std::string serverURL;
  std::optional<nb_kit::ServerInfo> serverInfo;
  std::optional<nb_kit::AccountDetails> accountDetails;
  bool isLoggedIn = false;
  bool isSyncing = false;
  bool alarm = false;
  std::optional<nb_kit::VaultError> pausedBy;
};

struct SyncSectionLook {
  // The rows between "Server" and the device key.
  enum class Group { none, signedIn, registerOnly, signIn };
  QString serverValue;  // "Not set up", the host, or the whole text
  Group group = Group::none;
  // signedIn
  std::optional<QString> signedInAs;  // the e-mail or "No email set"
  bool adminNote = false;
  bool syncNowEnabled = false;
  bool signInAgain = false;
  // signIn
  bool deviceRemoved = false;
  bool inviteRow = false;
  // The sign-in and register rows of registerOnly and signIn.
  bool actionsEnabled = false;
  friend bool operator==(const SyncSectionLook&, const SyncSectionLook&) = default;
};
SyncSectionLook describeSyncSection(const SyncSectionState& state);

inline constexpr const char* kAdminNote =
    "You administer this server. Invite people and manage accounts in the web vault's Admin page.";

// This device's key row.
struct DeviceKeyLook {
  enum class Kind { none, key, error };
  Kind kind = Kind::none;
  QString value;                   // "Software key" (or "Secure Enclave"); the error text
  std::optional<QString> warning;  // for a software key
  QString fingerprint;             // eight groups of four
  friend bool operator==(const DeviceKeyLook&, const DeviceKeyLook&) = default;
};
DeviceKeyLook describeDeviceKey(const nb_kit::DeviceKey* key,
                                const std::optional<std::string>& error);

inline constexpr const char* kSoftwareKeyWarning =
    "This device has no Secure Enclave (for example the Simulator), so its signing key is a "
    "software key in the keyring.";

}  // namespace nb_sync_screens
