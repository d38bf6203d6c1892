// When the application syncs: on unlock, on coming to the foreground, a save delay after local
// changes, on a timer and on request, never two passes at once. It publishes the sync status,
// keeps the last sync time and any integrity alarm in the defaults, and holds the devices that
// wait for approval. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

// moc cannot read these headers (it need not: it sees only this class).
#ifndef Q_MOC_RUN
#include "nb_kit/defaults.hpp"
#include "nb_kit/vault_service.hpp"
#include "nb_kit_flows/integrity_alarm.hpp"
#include "nb_kit_platform/clock.hpp"
#endif

namespace nb_kit_flows {

class SyncController : public QObject {
  Q_OBJECT

 public:
  enum class Trigger { unlock, foreground, localChange, timer, manual };
  using Duration = std::chrono::nanoseconds;
  using OnSynced = std::function<nb_kit::Task<void>(nb_kit::SyncReport)>;
  using OnDeviceRevoked = std::function<nb_kit::Task<void>()>;

  static constexpr const char* kLastSyncedAtKey = "sync.lastSyncedAt";
  static constexpr const char* kIntegrityAlarmKey = "sync.integrityAlarm";

  // Restores the last sync time and any alarm from the defaults; starts nothing.
  SyncController(std::shared_ptr<nb_kit::VaultService> vault,
                 std::shared_ptr<nb_kit::Defaults> defaults, Duration saveDelay, Duration interval,
                 OnSynced onSynced, nb_kit_platform::Scheduler& scheduler,
                 nb_kit_platform::WallClock clock = nb_kit_platform::systemWallClock(),
                 QObject* parent = nullptr);
  // Wakes the sleeping timers, which then end: no task of the controller outlives it.
  ~SyncController() override;

  bool isSyncing() const { return isSyncing_; }
  bool isLoggedIn() const { return isLoggedIn_; }
  const std::optional<nb_kit::Date>& lastSyncedAt() const { return lastSyncedAt_; }
  const std::optional<nb_kit::SyncReport>& lastReport() const { return lastReport_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  // The failure that paused automatic syncing; only manual syncs pass it.
  const std::optional<nb_kit::VaultError>& pausedBy() const { return pausedBy_; }
  // Once recorded, no pass runs on this device again.
  const std::optional<IntegrityAlarm>& integrityAlarm() const { return integrityAlarm_; }
  bool integrityAlertPresented() const { return integrityAlertPresented_; }
  void setIntegrityAlertPresented(bool presented);
  const std::vector<nb_kit::DeviceInfo>& pendingDevices() const { return pendingDevices_; }
  std::int64_t restoredItemCount() const { return restoredItemCount_; }
  void setRestoredItemCount(std::int64_t count);
  void setOnSynced(OnSynced onSynced) { onSynced_ = std::move(onSynced); }
  void setOnDeviceRevoked(OnDeviceRevoked onDeviceRevoked) {
    onDeviceRevoked_ = std::move(onDeviceRevoked);
  }

  nb_kit::Task<void> refreshLoginState();
  void vaultDidUnlock();
  void vaultDidLock();
  // Syncs one save delay after the last of a burst of changes.
  void localChangeDidHappen();
  // Starts a sync for the trigger and returns at once.
  void request(Trigger trigger);
  // Runs passes for the trigger; requests that come while one runs make one more pass.
  nb_kit::Task<void> sync(Trigger trigger);
  bool canSync(Trigger trigger) const;
  nb_kit::Task<void> didSignIn();
  void didSignOut();
  // Hides the integrity alert; the alarm stays.
  void acknowledgeIntegrityAlarm();

  // The devices waiting for approval, from the server; unchanged when it cannot be asked.
  nb_kit::Task<void> refreshPendingDevices();
  nb_kit::Task<nb_kit::Result<void>> approve(nb_kit::DeviceInfo device);
  nb_kit::Task<nb_kit::Result<void>> deny(nb_kit::DeviceInfo device);
  // Hidden here for this controller's life; the server is not told.
  void dismiss(const nb_kit::DeviceInfo& device);

 Q_SIGNALS:
  void isSyncingChanged();
  void isLoggedInChanged();
  void lastSyncedAtChanged();
  void lastReportChanged();
  void lastErrorChanged();
  void pausedByChanged();
  void integrityAlarmChanged();
  void integrityAlertPresentedChanged();
  void pendingDevicesChanged();
  void restoredItemCountChanged();

 private:
  nb_kit::Task<void> performSync();
  void recordIntegrityAlarm(std::string vaultID, std::string reason);
  void startTimer();
  void removePending(const std::string& id);

  void setSyncing(bool value);
  void setLoggedIn(bool value);
  void setLastError(std::optional<std::string> value);
  void setPausedBy(std::optional<nb_kit::VaultError> value);
  void setPendingDevices(std::vector<nb_kit::DeviceInfo> value);

  const std::shared_ptr<nb_kit::VaultService> vault_;
  const std::shared_ptr<nb_kit::Defaults> defaults_;
  const Duration saveDelay_;
  const Duration interval_;
  nb_kit_platform::Scheduler& scheduler_;
  const nb_kit_platform::WallClock clock_;
  OnSynced onSynced_;
  OnDeviceRevoked onDeviceRevoked_;

  bool isSyncing_ = false;
  bool isLoggedIn_ = false;
  std::optional<nb_kit::Date> lastSyncedAt_;
  std::optional<nb_kit::SyncReport> lastReport_;
  std::optional<std::string> lastError_;
  std::optional<nb_kit::VaultError> pausedBy_;
  std::optional<IntegrityAlarm> integrityAlarm_;
  bool integrityAlertPresented_ = false;
  std::vector<nb_kit::DeviceInfo> pendingDevices_;
  std::int64_t restoredItemCount_ = 0;
  bool isUnlocked_ = false;
  bool syncAgain_ = false;
  std::optional<nb_kit_platform::CancelToken> debounceTask_;
  std::optional<nb_kit_platform::CancelToken> timerTask_;
  std::set<std::string> dismissedDeviceIDs_;
};

}  // namespace nb_kit_flows
