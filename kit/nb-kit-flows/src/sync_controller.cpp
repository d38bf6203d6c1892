/*
 * Decides when the vault is synced and turns each outcome into observable state. Unlocking, local
 * changes, a repeating timer and manual requests all lead to sync(), which checks the gates, lets
 * one pass run at a time and folds requests made meanwhile into a further pass. performSync() then
 * sorts the result into success, a pause, a sign-out or a lasting integrity alarm. Coroutines here
 * may outlive the controller, so they keep a QPointer to it and a copy of the service pointer, and
 * test the QPointer after a suspension before touching members.
 */
#include "nb_kit_flows/sync_controller.hpp"

#include <algorithm>

#include <QPointer>

#include "assign.hpp"

namespace nb_kit_flows {

using nb_kit::VaultError;
using nb_kit_platform::CancelToken;
using Kind = VaultError::Kind;

namespace {

// The tasks hold the controller weakly: each ends at its next wake-up once it is gone.
nb_kit::Task<void> debounce(QPointer<SyncController> self, CancelToken token,
                            nb_kit_platform::Scheduler& scheduler, SyncController::Duration delay) {
  const bool elapsed = co_await scheduler.sleep(delay, token);
  // A newer local change or a lock cancels the token, so a superseded wait ends here without
  // syncing. Once sync() has begun, the token no longer stops it.
  if (!elapsed || token.cancelled() || !self) co_return;
  co_await self->sync(SyncController::Trigger::localChange);
}

nb_kit::Task<void> timerLoop(QPointer<SyncController> self, CancelToken token,
                             nb_kit_platform::Scheduler& scheduler,
                             SyncController::Duration interval) {
  while (!token.cancelled()) {
    const bool elapsed = co_await scheduler.sleep(interval, token);
    if (!elapsed || token.cancelled() || !self) co_return;
    // The loop waits for the sync before it sleeps again, so the interval counts from the end of
    // one sync to the start of the next, and a slow sync can't pile up timer calls.
    co_await self->sync(SyncController::Trigger::timer);
  }
}

}  // namespace

SyncController::SyncController(std::shared_ptr<nb_kit::VaultService> vault,
                               std::shared_ptr<nb_kit::Defaults> defaults, Duration saveDelay,
                               Duration interval, OnSynced onSynced,
                               nb_kit_platform::Scheduler& scheduler,
                               nb_kit_platform::WallClock clock, QObject* parent)
    : QObject(parent),
      vault_(std::move(vault)),
      defaults_(std::move(defaults)),
      saveDelay_(saveDelay),
      interval_(interval),
      scheduler_(scheduler),
      clock_(std::move(clock)),
      onSynced_(std::move(onSynced)) {
  // Reading the alarm back keeps canSync() false after a restart, until the stored value is gone.
  lastSyncedAt_ = defaults_->date(kLastSyncedAtKey);
  if (const auto data = defaults_->data(kIntegrityAlarmKey)) {
    integrityAlarm_ = IntegrityAlarm::decode(*data);
  }
}

SyncController::~SyncController() {
  if (debounceTask_) debounceTask_->cancel();
  if (timerTask_) timerTask_->cancel();
}

void SyncController::setIntegrityAlertPresented(bool presented) {
  // The signal goes out only when assign() returns true; the setters below follow the same
  // pattern, so callers may set a value without comparing it first.
  if (assign(integrityAlertPresented_, presented)) Q_EMIT integrityAlertPresentedChanged();
}

void SyncController::setRestoredItemCount(std::int64_t count) {
  if (assign(restoredItemCount_, count)) Q_EMIT restoredItemCountChanged();
}

void SyncController::setSyncing(bool value) {
  if (assign(isSyncing_, value)) Q_EMIT isSyncingChanged();
}
void SyncController::setLoggedIn(bool value) {
  if (assign(isLoggedIn_, value)) Q_EMIT isLoggedInChanged();
}
void SyncController::setLastError(std::optional<std::string> value) {
  if (assign(lastError_, std::move(value))) Q_EMIT lastErrorChanged();
}
void SyncController::setPausedBy(std::optional<VaultError> value) {
  if (assign(pausedBy_, std::move(value))) Q_EMIT pausedByChanged();
}
void SyncController::setPendingDevices(std::vector<nb_kit::DeviceInfo> value) {
  if (assign(pendingDevices_, std::move(value))) Q_EMIT pendingDevicesChanged();
}

nb_kit::Task<void> SyncController::refreshLoginState() {
  QPointer<SyncController> self(this);
  // The local copy keeps the service alive through the suspension even if the controller is
  // destroyed meanwhile.
  const auto vault = vault_;
  const bool loggedIn = co_await vault->isLoggedIn();
  if (self) setLoggedIn(loggedIn);
}

void SyncController::vaultDidUnlock() {
  isUnlocked_ = true;
  startTimer();
  request(Trigger::unlock);
}

// Stops the waiting triggers, but not a pass that is already running. The last error, the pause
// and the login state stay as they are.
void SyncController::vaultDidLock() {
  isUnlocked_ = false;
  if (debounceTask_) debounceTask_->cancel();
  if (timerTask_) timerTask_->cancel();
  setPendingDevices({});
}

void SyncController::localChangeDidHappen() {
  // Each change restarts the wait, so the delay counts from the last one: with a delay of 2 s,
  // changes at 0 s and 1.5 s give one sync at 3.5 s.
  if (debounceTask_) debounceTask_->cancel();
  debounceTask_ = CancelToken();
  debounce(QPointer<SyncController>(this), *debounceTask_, scheduler_, saveDelay_);
}

void SyncController::startTimer() {
  // Without this cancel, a second unlock or a sign-in while unlocked would leave two loops running
  // side by side.
  if (timerTask_) timerTask_->cancel();
  timerTask_ = CancelToken();
  timerLoop(QPointer<SyncController>(this), *timerTask_, scheduler_, interval_);
}

void SyncController::request(Trigger trigger) {
  sync(trigger);  // runs on; nobody waits for it
}

bool SyncController::canSync(Trigger trigger) const {
  // An alarm blocks even a manual sync, while a pause blocks only the automatic triggers, so the
  // user can retry by hand and a successful pass lifts the pause.
  return isUnlocked_ && !integrityAlarm_ && (trigger == Trigger::manual || !pausedBy_);
}

nb_kit::Task<void> SyncController::sync(Trigger trigger) {
  QPointer<SyncController> self(this);
  // A manual request under an alarm brings the alert back, even after it was acknowledged, and
  // then ends at the gate below.
  if (integrityAlarm_ && trigger == Trigger::manual) setIntegrityAlertPresented(true);
  if (!canSync(trigger)) co_return;
  const auto vault = vault_;
  const bool loggedIn = co_await vault->isLoggedIn();
  if (!self) co_return;
  setLoggedIn(loggedIn);
  if (!loggedIn) co_return;
  // From here to the pass nothing suspends: of two callers, exactly one runs it.
  if (isSyncing_) {
    // A flag and not a counter: three requests during one pass lead to a single further pass.
    syncAgain_ = true;
    co_return;
  }
  setSyncing(true);
  syncAgain_ = false;
  co_await performSync();
  if (!self) co_return;
  // Everything that came meanwhile makes one more pass, under the rules of a local change.
  while (syncAgain_ && canSync(Trigger::localChange)) {
    syncAgain_ = false;
    co_await performSync();
    if (!self) co_return;
  }
  // Stays true across the extra passes and the callbacks they await, so observers see one
  // continuous sync.
  setSyncing(false);
}

nb_kit::Task<void> SyncController::performSync() {
  QPointer<SyncController> self(this);
  const auto vault = vault_;
  // Runs one pass. sync() awaits it with isSyncing_ set, which keeps a second pass from
  // overlapping it.
  auto result = co_await vault->syncNow();
  if (!self) co_return;
  if (result) {
    if (assign(lastReport_, std::optional<nb_kit::SyncReport>(*result))) Q_EMIT lastReportChanged();
    const nb_kit::Date now = clock_();
    if (assign(lastSyncedAt_, std::optional<nb_kit::Date>(now))) Q_EMIT lastSyncedAtChanged();
    defaults_->set(kLastSyncedAtKey, now);
    setLastError(std::nullopt);
    setPausedBy(std::nullopt);
    // A pass that restored nothing leaves the earlier count standing, so the notice isn't wiped by
    // the next timer sync.
    if (!result->restoredItemIDs.empty()) {
      setRestoredItemCount(static_cast<std::int64_t>(result->restoredItemIDs.size()));
    }
    if (onSynced_) {
      // The callback is copied to the coroutine's frame, since a suspended callback still needs
      // its captures if the controller goes away.
      const auto onSynced = onSynced_;
      co_await onSynced(*result);
      if (!self) co_return;
    }
    co_await refreshPendingDevices();
    co_return;
  }
  const VaultError& error = result.error();
  switch (error.kind()) {
    case Kind::integrityAlarm:
      recordIntegrityAlarm(error.vaultID(), error.reason());
      break;
    // The vault was locked before or during the pass; this is no failure to show, and the next
    // unlock requests a sync again.
    case Kind::locked:
      break;
    case Kind::noAccount:
    case Kind::notConfigured:
      setLoggedIn(false);
      break;
    case Kind::notAuthenticated:
    case Kind::pendingApproval:
    case Kind::pinMismatch:
      // These errors would repeat on every automatic trigger, so they pause syncing until a pass
      // succeeds or the user signs in or out.
      setPausedBy(error);
      setLastError(error.errorDescription());
      break;
    case Kind::deviceRevoked:
      setPausedBy(error);
      setLastError(error.errorDescription());
      setLoggedIn(false);
      setPendingDevices({});
      if (onDeviceRevoked_) {
        const auto onDeviceRevoked = onDeviceRevoked_;
        // The state is set before this await, so the owner's handler sees the device paused and
        // signed out. Nothing touches the controller afterwards, which is why no check of self
        // follows.
        co_await onDeviceRevoked();
      }
      break;
    default:
      setLastError(error.errorDescription());
      break;
  }
}

void SyncController::recordIntegrityAlarm(std::string vaultID, std::string reason) {
  IntegrityAlarm alarm{std::move(vaultID), std::move(reason), clock_()};
  if (!defaults_->set(kIntegrityAlarmKey, alarm.encode())) defaults_->remove(kIntegrityAlarmKey);
  // The text is built before the alarm is moved into the member below; afterwards its strings
  // could no longer be relied on.
  const std::string text =
      VaultError::integrityAlarm(alarm.vaultID, alarm.reason).errorDescription();
  if (assign(integrityAlarm_, std::optional<IntegrityAlarm>(std::move(alarm)))) {
    Q_EMIT integrityAlarmChanged();
  }
  setLastError(text);
  setIntegrityAlertPresented(true);
  if (debounceTask_) debounceTask_->cancel();
  // When the timer loop itself started this pass, it finds its token cancelled after sync()
  // returns and ends.
  if (timerTask_) timerTask_->cancel();
}

nb_kit::Task<void> SyncController::didSignIn() {
  setLoggedIn(true);
  // The pause must go before the timer starts, or its automatic syncs would be turned away by
  // canSync().
  setPausedBy(std::nullopt);
  setLastError(std::nullopt);
  if (isUnlocked_) startTimer();
  co_await sync(Trigger::manual);
}

void SyncController::didSignOut() {
  setLoggedIn(false);
  setPausedBy(std::nullopt);
  setLastError(std::nullopt);
  setPendingDevices({});
  // The timer is left running; its calls end in sync() while the vault reports no login, and go on
  // working after a later sign-in.
  if (debounceTask_) debounceTask_->cancel();
}

void SyncController::acknowledgeIntegrityAlarm() {
  setIntegrityAlertPresented(false);
}

nb_kit::Task<void> SyncController::refreshPendingDevices() {
  if (!isLoggedIn_) co_return;
  QPointer<SyncController> self(this);
  const auto vault = vault_;
  auto devices = co_await vault->listDevices();
  // A failed listing keeps the previous devices and reports no error, so it doesn't spoil a sync
  // that has succeeded.
  if (!self || !devices) co_return;
  std::vector<nb_kit::DeviceInfo> waiting;
  for (auto& d : *devices) {
    // Leaves devices that still need an answer: not approved, not revoked, not this device itself,
    // and not dismissed here before.
    if (!d.approved && !d.revoked && !d.current && !dismissedDeviceIDs_.contains(d.id)) {
      waiting.push_back(std::move(d));
    }
  }
  setPendingDevices(std::move(waiting));
}

void SyncController::removePending(const std::string& id) {
  auto left = pendingDevices_;
  std::erase_if(left, [&](const nb_kit::DeviceInfo& d) { return d.id == id; });
  setPendingDevices(std::move(left));
}

// The device is taken by value because the coroutine still reads its id after the suspension, when
// a caller's object may be gone. On failure it stays in the list, so the user can try again;
// deny() works the same way.
nb_kit::Task<nb_kit::Result<void>> SyncController::approve(nb_kit::DeviceInfo device) {
  QPointer<SyncController> self(this);
  const auto vault = vault_;
  auto result = co_await vault->approveDevice(device.id);
  if (result && self) removePending(device.id);
  co_return result;
}

nb_kit::Task<nb_kit::Result<void>> SyncController::deny(nb_kit::DeviceInfo device) {
  QPointer<SyncController> self(this);
  const auto vault = vault_;
  auto result = co_await vault->revokeDevice(device.id);
  if (result && self) removePending(device.id);
  co_return result;
}

void SyncController::dismiss(const nb_kit::DeviceInfo& device) {
  // The id is remembered because the next refresh would otherwise list the device again; the
  // server isn't told anything.
  dismissedDeviceIDs_.insert(device.id);
  removePending(device.id);
}

}  // namespace nb_kit_flows
