// What the sync section, the device key row, the sync alerts and the devices list show, as
// tables.
#include <gtest/gtest.h>

#include "nb_kit_platform/device_keys.hpp"
#include "nb_sync_screens/devices.hpp"
#include "nb_sync_screens/sync_alerts.hpp"
#include "nb_sync_screens/sync_section.hpp"

namespace nb_sync_screens {
namespace {

using nb_kit::VaultError;
using Group = SyncSectionLook::Group;

// Checks the functions that turn plain state into what a widget shows, without creating a widget.
// The helpers state() and device() fill the common fields; a test then sets the rest and compares
// the resulting look as a whole, so a change in one field fails its row. The device list is the
// exception, as it keeps state: a load takes a ticket from startLoad() and hands it back to
// finish(), which decides whether the result may still be written.
SyncSectionState state(std::string url, bool loggedIn) {
  SyncSectionState s;
  s.serverURL = std::move(url);
  s.isLoggedIn = loggedIn;
  return s;
}

TEST(SyncSectionPresenter, RowsAndEnabledFlags) {
  const std::string url = "https://vault.example.org";
  // The three infos differ in their third and fifth values. The first has both set, the second
  // just the fifth, the third neither, so the first can show which of the two wins.
  const nb_kit::ServerInfo setup{"1", 1, true, "1", true, false};
  const nb_kit::ServerInfo multi{"1", 1, false, "1", true, false};
  const nb_kit::ServerInfo single{"1", 1, false, "1", false, false};
  struct Case {
    const char* name;
    SyncSectionState state;
    SyncSectionLook look;
  };
  std::vector<Case> cases;
  // The state says signed in, yet the group is none: an empty address outweighs the session.
  cases.push_back({"no server",
                   state("", true),
                   {"Not set up", Group::none, {}, false, false, false, false, false, false}});
  // The text has no scheme and so no host can be read from it; the row then shows the text as
  // typed.
  cases.push_back({"unparsable",
                   state("vault", false),
                   {"vault", Group::signIn, {}, false, false, false, false, false, true}});
  {
    // One state runs through the next four cases. push_back copies it, so later edits leave
    // earlier cases alone, but whatever a case sets stays set until it is undone.
    auto s = state(url, true);
    s.accountDetails = nb_kit::AccountDetails{std::nullopt, true};
    cases.push_back({"signed in, no e-mail, admin",
                     s,
                     {"vault.example.org", Group::signedIn, "No email set", true, true, false,
                      false, false, true}});
    // Locking switches off the second and the last flag; the group, the e-mail text and the first
    // flag stay as in the case above.
    s.isLocked = true;
    cases.push_back({"locked",
                     s,
                     {"vault.example.org", Group::signedIn, "No email set", true, false, false,
                      false, false, false}});
    // Undoes the lock first, which brings the last flag back. The second stays off, now because of
    // the alarm and the pause, and the alarm turns the third on.
    s.isLocked = false;
    s.alarm = true;
    s.pausedBy = VaultError(VaultError::Kind::notAuthenticated);
    cases.push_back({"alarm and paused for sign-in",
                     s,
                     {"vault.example.org", Group::signedIn, "No email set", true, false, true,
                      false, false, true}});
    // With the alarm cleared the third flag goes off again, and the new details replace the "No
    // email set" text with the address.
    s.alarm = false;
    s.isSyncing = true;
    s.accountDetails = nb_kit::AccountDetails{"me@example.org", false};
    s.pausedBy = VaultError(VaultError::Kind::network);
    cases.push_back({"syncing",
                     s,
                     {"vault.example.org", Group::signedIn, "me@example.org", false, false, false,
                      false, false, true}});
  }
  {
    auto s = state(url, false);
    cases.push_back(
        {"signed out, no info",
         s,
         {"vault.example.org", Group::signIn, {}, false, false, false, false, false, true}});
    // This info has the multi-user value set as well, and the group is still registerOnly.
    s.serverInfo = setup;
    cases.push_back(
        {"setup mode beats multi-user",
         s,
         {"vault.example.org", Group::registerOnly, {}, false, false, false, false, false, true}});
    // Three changes at once: the revoked device and the multi-user server turn on the fourth and
    // fifth flags, while the lock turns off the last.
    s.serverInfo = multi;
    s.isLocked = true;
    s.pausedBy = VaultError(VaultError::Kind::deviceRevoked);
    cases.push_back(
        {"removed, invite, locked",
         s,
         {"vault.example.org", Group::signIn, {}, false, false, false, true, true, false}});
    // Lock and pause must be undone here, or they would carry over from the case above. The look
    // then equals the one without any server info.
    s.serverInfo = single;
    s.isLocked = false;
    s.pausedBy.reset();
    cases.push_back(
        {"single user",
         s,
         {"vault.example.org", Group::signIn, {}, false, false, false, false, false, true}});
  }
  for (const auto& c : cases)
    EXPECT_EQ(describeSyncSection(c.state), c.look) << c.name;
}

TEST(SyncSectionPresenter, TheAlarmLineNamesTheDateAndTheReasonVerbatim) {
  // 1797206400 is midnight UTC on 14 December 2026 and 43200 seconds add twelve hours. From noon
  // UTC, a local offset of less than twelve hours either way cannot move the date.
  nb_kit_flows::IntegrityAlarm alarm{"v1", "manifest root mismatch",
                                     nb_kit::Date(std::chrono::seconds(1797206400 + 43200))};
  const QString text = integrityAlarmText(alarm, "en_US");
  // Only the start and the end are compared, since the time of day between them depends on the
  // zone and the locale data.
  EXPECT_TRUE(text.startsWith("Detected Dec 14, 2026")) << text.toStdString();
  EXPECT_TRUE(text.endsWith(". Details: manifest root mismatch.")) << text.toStdString();
}

TEST(DeviceKeyPresenter, TheKeyWinsOverTheErrorAndShowsEightGroups) {
  const nb_kit_platform::EphemeralDeviceKey key("d1");
  // Passes a key and an error together; the error text appears nowhere in the result.
  const auto look = describeDeviceKey(&key, std::string("keyring locked"));
  EXPECT_EQ(look.kind, DeviceKeyLook::Kind::key);
  EXPECT_EQ(look.value, "Software key");
  EXPECT_EQ(look.warning, QString(kSoftwareKeyWarning));
  // 32 hex digits in eight groups of four, plus seven spaces between them, make 39 characters.
  EXPECT_EQ(look.fingerprint.size(), 39);
  EXPECT_EQ(look.fingerprint.split(' ').size(), 8);
  // Without the spaces it is the key's own fingerprint again, so the grouping neither drops nor
  // reorders digits.
  EXPECT_EQ(QString(look.fingerprint).remove(' ').toStdString(), nb_kit::fingerprint(key));
  EXPECT_EQ(describeDeviceKey(nullptr, std::string("keyring locked")),
            (DeviceKeyLook{DeviceKeyLook::Kind::error, "keyring locked", {}, {}}));
  // With neither a key nor an error the look stays at its defaults.
  EXPECT_EQ(describeDeviceKey(nullptr, std::nullopt), DeviceKeyLook{});
}

nb_kit::DeviceInfo device(std::string id, bool approved, bool revoked, bool current,
                          nb_kit::DevicePlatform platform = nb_kit::DevicePlatform::linux) {
  nb_kit::DeviceInfo d;
  d.id = id;
  d.name = "Device " + id;
  d.platform = platform;
  d.approved = approved;
  d.revoked = revoked;
  d.current = current;
  // The same for every device, so the device rows can share one expected code.
  d.keyFingerprint = "0123456789abcdef0123456789abcdef";
  return d;
}

// At most one pending device is shown, the first in the list: a when both wait, b when it is
// alone. An alert hides it, and so does the lock, which is the first flag. The lock does not hide
// the alert itself: the fourth case has both flags on and still shows it. The last case has a
// device and the count of kept items side by side.
TEST(SyncAlertsPresenter, TheAlertComesFirstAndNothingWhileLocked) {
  const auto a = device("a", false, false, false);
  const auto b = device("b", false, false, false);
  const struct {
    SyncAlertsState state;
    SyncAlertsLook look;
  } cases[] = {
      {{false, true, {a, b}, 0}, {true, std::nullopt, std::nullopt}},
      {{false, false, {a, b}, 0}, {false, a, std::nullopt}},
      {{true, false, {a, b}, 0}, {false, std::nullopt, std::nullopt}},
      {{true, true, {}, 0}, {true, std::nullopt, std::nullopt}},
      {{false, false, {b}, 3},
       {false, b,
        QString("3 item(s) deleted on another device were kept, because they were edited here "
                "after the delete.")}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describeSyncAlerts(c.state), c.look);
}

TEST(DevicesPresenter, RowsMarkThisDevicePendingAndRevoked) {
  const QString code = "0123 4567 89ab cdef 0123 4567 89ab cdef";
  const struct {
    nb_kit::DeviceInfo device;
    // Of the two flags after the code, the first is on while the device is not approved, the
    // second for a device that is neither revoked nor this one. Device 2 has both, device 3
    // neither, and being revoked also lowers its last value to 0.5.
    DeviceRowLook look;
  } cases[] = {
      {device("1", true, false, true),
       {"Device 1", true, false, false, "Linux", code, false, false, 1}},
      {device("2", false, false, false, nb_kit::DevicePlatform::ios),
       {"Device 2", false, true, false, "iOS", code, true, true, 1}},
      {device("3", true, true, false),
       {"Device 3", false, false, true, "Linux", code, false, false, 0.5}},
      // Pending and this device: "Review…", never "Revoke".
      {device("4", false, false, true, nb_kit::DevicePlatform::macos),
       {"Device 4", true, true, false, "macOS", code, true, false, 1}},
      {device("5", true, false, false, nb_kit::DevicePlatform::android),
       {"Device 5", false, false, false, "Android", code, false, true, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describeDeviceRow(c.device), c.look) << c.device.id;
  EXPECT_EQ(revokeActionTitle(device("x", true, false, false)), "Revoke Device x");
}

TEST(DevicesPresenter, OnlyTheNewestLoadWrites) {
  DeviceList list;
  // Both loads are under way at once, and they finish below in the opposite order.
  const auto older = list.startLoad();
  const auto newer = list.startLoad();
  const std::vector<nb_kit::DeviceInfo> fresh{device("new", true, false, true)};
  const std::vector<nb_kit::DeviceInfo> stale{device("old", true, false, true)};
  EXPECT_TRUE(list.finish(newer, fresh));
  // The late result is refused by its ticket, and false tells the caller that nothing was written.
  EXPECT_FALSE(list.finish(older, stale));
  EXPECT_EQ(list.devices(), fresh);
  // An older failure does not show either; a newer one keeps the rows under its text.
  const auto third = list.startLoad();
  // Starting the fourth load is what makes the third one old, even though neither has finished.
  const auto fourth = list.startLoad();
  EXPECT_FALSE(list.finish(third, std::unexpected(VaultError(VaultError::Kind::network))));
  EXPECT_FALSE(list.error());
  EXPECT_TRUE(list.finish(fourth, std::unexpected(VaultError(VaultError::Kind::network))));
  EXPECT_EQ(list.error(), QString("The server could not be reached."));
  EXPECT_EQ(list.devices(), fresh);
  // This ticket is the newest, so the rows are accepted whatever they hold; a success also clears
  // the error left by the fourth load.
  EXPECT_TRUE(list.finish(list.startLoad(), stale));
  EXPECT_FALSE(list.error());
}

}  // namespace
}  // namespace nb_sync_screens
