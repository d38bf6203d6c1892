/*
 * Turns plain state into what the sync section and the device key row display, without touching a
 * widget. The server address is looked at first, then the login, then what the server has said
 * about itself. Values that do not apply keep the defaults of the look.
 */
#include "nb_sync_screens/sync_section.hpp"
#include "nb_sync_screens/texts.hpp"

namespace nb_sync_screens {

using nb_kit::VaultError;

QString integrityAlarmText(const nb_kit_flows::IntegrityAlarm& alarm, const std::string& locale) {
  return "Detected " + dateAndTime(alarm.detectedAt, locale) +
         ". Details: " + QString::fromStdString(alarm.reason) + ".";
}

namespace {

// False while nothing pauses syncing.
bool pausedFor(const SyncSectionState& s, VaultError::Kind kind) {
  return s.pausedBy && s.pausedBy->is(kind);
}

}  // namespace

SyncSectionLook describeSyncSection(const SyncSectionState& s) {
  SyncSectionLook look;
  const QString url = QString::fromStdString(s.serverURL);
  // Shows just the host, without scheme, port or path. Text from which no host can be read is
  // shown as it is.
  look.serverValue = url.isEmpty() ? QString("Not set up") : hostOf(url).value_or(url);
  // Without an address no action makes sense, so actionsEnabled is never raised.
  if (url.isEmpty()) return look;
  look.actionsEnabled = !s.isLocked;
  if (s.isLoggedIn) {
    look.group = SyncSectionLook::Group::signedIn;
    if (s.accountDetails) {
      look.signedInAs = s.accountDetails->email ? QString::fromStdString(*s.accountDetails->email)
                                                : QString("No email set");
      look.adminNote = s.accountDetails->isAdmin;
    }
    // A running sync, a locked vault or a recorded alarm each disable the button.
    look.syncNowEnabled = !s.isLocked && !s.isSyncing && !s.alarm;
    look.signInAgain = pausedFor(s, VaultError::Kind::notAuthenticated);
  } else if (s.serverInfo && s.serverInfo->setupOpen) {
    // An open setup wins over signing in, so the removed-device note and the invite row are not
    // considered.
    look.group = SyncSectionLook::Group::registerOnly;
  } else {
    look.group = SyncSectionLook::Group::signIn;
    look.deviceRemoved = pausedFor(s, VaultError::Kind::deviceRevoked);
    // Missing server info counts as no, so the row waits for an answer from the server.
    look.inviteRow = s.serverInfo && s.serverInfo->multiUser;
  }
  return look;
}

// A key wins over an error. With neither, the default look is returned. Only a software key
// carries a warning.
DeviceKeyLook describeDeviceKey(const nb_kit::DeviceKey* key,
                                const std::optional<std::string>& error) {
  if (key) {
    const bool hardware = key->isHardwareBacked();
    return {
        DeviceKeyLook::Kind::key, hardware ? "Secure Enclave" : "Software key",
        hardware ? std::nullopt : std::optional<QString>(kSoftwareKeyWarning),
        QString::fromStdString(nb_kit::DeviceFingerprint::formatted(nb_kit::fingerprint(*key)))};
  }
  if (error) return {DeviceKeyLook::Kind::error, QString::fromStdString(*error), {}, {}};
  return {};
}

}  // namespace nb_sync_screens
