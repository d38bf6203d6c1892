// The sync controller on a manual clock over the in-memory service, its calls held, failed and
// answered by the test.
#include "nb_kit_flows/sync_controller.hpp"

#include <gtest/gtest.h>

#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_kit_test/controlled_vault.hpp"

namespace nb_kit_flows {
namespace {

using namespace std::chrono_literals;
using nb_kit::VaultError;
using Trigger = SyncController::Trigger;
using Kind = VaultError::Kind;

// Without IDs this is an ordinary pass that restored nothing, and the controller then leaves its
// count of restored items as it was.
nb_kit::SyncReport report(std::vector<std::string> restored = {}) {
  nb_kit::SyncReport r;
  r.pulled = 1;
  r.restoredItemIDs = std::move(restored);
  return r;
}

// A device is waiting for approval when it is neither approved nor revoked; the tests below build
// each other kind by changing the flags.
nb_kit::DeviceInfo device(std::string id, bool approved, bool revoked, bool current) {
  nb_kit::DeviceInfo d;
  d.id = std::move(id);
  d.name = "Device " + d.id;
  d.approved = approved;
  d.revoked = revoked;
  d.current = current;
  return d;
}

class SyncControllerTest : public ::testing::Test {
 protected:
  // This body runs after the member initialisers, so sc_ already exists when the answers are set.
  // They matter from the first call that a test triggers.
  SyncControllerTest() {
    vault_->answerAlways("isLoggedIn", true);
    vault_->answerAlways("syncNow", report());
    vault_->answerAlways("listDevices", std::vector<nb_kit::DeviceInfo>{});
  }
  // Each call builds another controller over the same service, defaults and scheduler. Assigning
  // the result to sc_ plays an app restart: stored values are kept, while state held in memory is
  // lost. The save delay is 2 s and the timer interval 900 s.
  std::unique_ptr<SyncController> controller() {
    auto c = std::make_unique<SyncController>(
        vault_, defaults_, 2s, 900s,
        [this](nb_kit::SyncReport r) -> nb_kit::Task<void> {
          synced_.push_back(std::move(r));
          co_return;
        },
        scheduler_, [this] { return now_; });
    // Counts the calls and does nothing else, so a test sees how often the owner was told of the
    // revocation.
    c->setOnDeviceRevoked([this]() -> nb_kit::Task<void> {
      ++revoked_;
      co_return;
    });
    return c;
  }
  // Runs the trigger's sync to its end.
  void sync(Trigger t) { QCoro::waitFor(sc_->sync(t)); }
  // Counts the calls made to syncNow, whether they succeed or fail. The size of synced_ counts the
  // successful ones.
  int passes() const { return vault_->count("syncNow"); }

  nb_kit::Date now_ = nb_kit::Date(std::chrono::hours(24 * 20000));
  nb_kit_platform::ManualScheduler scheduler_;
  std::shared_ptr<nb_kit::MemoryDefaults> defaults_ = std::make_shared<nb_kit::MemoryDefaults>();
  std::shared_ptr<nb_kit_test::ControlledVault> vault_ =
      std::make_shared<nb_kit_test::ControlledVault>(
          std::make_shared<nb_kit_memory::MockVaultService>(
              true, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), nullptr));
  std::vector<nb_kit::SyncReport> synced_;
  int revoked_ = 0;
  // Has to stay the last member. Its initialiser uses the service, defaults and scheduler above,
  // and its callbacks write to synced_ and revoked_. Being last, it is also destroyed first.
  std::unique_ptr<SyncController> sc_ = controller();
};

TEST_F(SyncControllerTest, RequestsDuringAPassMakeExactlyOneMorePass) {
  sc_->vaultDidUnlock();  // its own unlock sync: held
  // The unlock's pass has ended by now, so the hold catches the pass that the next request starts.
  vault_->hold("syncNow");
  sc_->request(Trigger::foreground);
  ASSERT_EQ(vault_->waiting("syncNow"), 1u);
  EXPECT_TRUE(sc_->isSyncing());
  // Four requests of different kinds arrive while one pass is running. They are merged into a
  // single follow-up pass, which still picks up any change made after the running pass began.
  for (auto t : {Trigger::manual, Trigger::localChange, Trigger::timer, Trigger::foreground}) {
    sc_->request(t);
  }
  vault_->release("syncNow");
  EXPECT_EQ(passes(), 3);  // the unlock's, the held one, one for all queued
  EXPECT_FALSE(sc_->isSyncing());
  EXPECT_EQ(synced_.size(), 3u);
}

TEST_F(SyncControllerTest, ABurstOfLocalChangesSyncsOnceASaveDelayAfterTheLast) {
  sc_->vaultDidUnlock();
  // The unlock syncs at once, so its pass is taken out of the comparison.
  const int afterUnlock = passes();
  sc_->localChangeDidHappen();
  scheduler_.advance(1s);
  sc_->localChangeDidHappen();
  scheduler_.advance(1s);
  sc_->localChangeDidHappen();
  // The changes came at 0, 1 and 2 s, and each restarted the 2 s delay, so the sync is due at 4 s.
  // This stops at 3.999 s, and the next millisecond brings it.
  scheduler_.advance(1999ms);
  EXPECT_EQ(passes(), afterUnlock);
  scheduler_.advance(1ms);
  EXPECT_EQ(passes(), afterUnlock + 1);
  // The delays of the first two changes were replaced, not just overtaken, so nothing more fires.
  scheduler_.advance(10s);
  EXPECT_EQ(passes(), afterUnlock + 1);
}

TEST_F(SyncControllerTest, LockingDuringTheSaveDelayCancelsItsSync) {
  sc_->vaultDidLock();  // nothing started yet: harmless
  sc_->vaultDidUnlock();
  sc_->localChangeDidHappen();
  sc_->vaultDidLock();
  // An hour covers the save delay and four intervals of the 900 s timer, so this shows that
  // locking stops both.
  scheduler_.advance(1h);
  EXPECT_EQ(passes(), 1);  // the unlock's only
  sc_->localChangeDidHappen();
  scheduler_.advance(2s);
  EXPECT_EQ(passes(), 1);  // locked: the gate refuses it
}

TEST_F(SyncControllerTest, APauseLetsOnlyManualSyncsThrough) {
  sc_->vaultDidUnlock();
  // Used up by one call; later passes get the standing answer from the constructor again.
  vault_->failNext("syncNow", VaultError(Kind::pinMismatch));
  sync(Trigger::manual);
  ASSERT_EQ(sc_->pausedBy(), VaultError(Kind::pinMismatch));
  const int before = passes();
  // Each trigger that comes without the user asking is refused before it reaches the service.
  // canSync() gives the same answer that sync() acts on.
  for (auto t : {Trigger::timer, Trigger::unlock, Trigger::foreground, Trigger::localChange}) {
    sync(t);
    EXPECT_FALSE(sc_->canSync(t));
  }
  EXPECT_EQ(passes(), before);
  // A manual sync is the way out of a pause: it goes through, and its success lifts the pause.
  sync(Trigger::manual);
  EXPECT_EQ(passes(), before + 1);
  // That pass succeeded: the pause and its text are gone, the time is kept.
  EXPECT_EQ(sc_->pausedBy(), std::nullopt);
  EXPECT_EQ(sc_->lastError(), std::nullopt);
  // The test never moves now_, so the time of the sync is exactly now_, both in memory and in the
  // defaults.
  EXPECT_EQ(sc_->lastSyncedAt(), now_);
  EXPECT_EQ(defaults_->date(SyncController::kLastSyncedAtKey), now_);
}

TEST_F(SyncControllerTest, AnIntegrityAlarmIsRecordedForGoodAndStopsEverything) {
  sc_->vaultDidUnlock();
  // Leaves a save delay waiting next to the unlock's timer, so that the check of the scheduler
  // below covers both.
  sc_->localChangeDidHappen();
  vault_->failNext("syncNow", VaultError::integrityAlarm("vault-7", "manifest rolled back"));
  sync(Trigger::manual);
  ASSERT_TRUE(sc_->integrityAlarm());
  EXPECT_EQ(sc_->integrityAlarm()->vaultID, "vault-7");
  EXPECT_EQ(sc_->integrityAlarm()->reason, "manifest rolled back");
  EXPECT_EQ(sc_->integrityAlarm()->detectedAt, now_);
  EXPECT_TRUE(sc_->integrityAlertPresented());
  // The expected text comes from an alarm with other values, so it must not depend on the vault ID
  // or the reason. Those details are kept in the alarm itself.
  EXPECT_EQ(sc_->lastError(), VaultError::integrityAlarm("x", "y").errorDescription());
  EXPECT_EQ(scheduler_.pending(), 0u);  // the save delay and the timer are cancelled
  // value() throws when nothing was stored, so a missing record fails the test here.
  const auto stored =
      IntegrityAlarm::decode(defaults_->data(SyncController::kIntegrityAlarmKey).value());
  EXPECT_EQ(stored, sc_->integrityAlarm());

  const int before = passes();
  // Acknowledging hides the alert and leaves the alarm in force. None of the syncs below reaches
  // the service, the manual one included, which sets an alarm apart from a pause.
  sc_->acknowledgeIntegrityAlarm();
  for (auto t : {Trigger::timer, Trigger::unlock, Trigger::foreground, Trigger::localChange}) {
    sync(t);
  }
  EXPECT_FALSE(sc_->integrityAlertPresented());  // other triggers leave it
  sync(Trigger::manual);
  EXPECT_TRUE(sc_->integrityAlertPresented());  // a manual sync shows it again
  EXPECT_EQ(passes(), before);

  // A new controller on the same defaults starts with the alarm, not showing it, and never
  // syncs.
  sc_ = controller();
  EXPECT_EQ(sc_->integrityAlarm(), stored);
  EXPECT_FALSE(sc_->integrityAlertPresented());
  // Unlocking, signing in and an hour of timer time are tried on the new controller. The count
  // still does not move, so the alarm outlives a restart.
  sc_->vaultDidUnlock();
  QCoro::waitFor(sc_->didSignIn());
  scheduler_.advance(1h);
  EXPECT_EQ(passes(), before);
}

TEST_F(SyncControllerTest, StoredValuesOfTheWrongKindAreIgnored) {
  // The stored values are read when a controller is built, so each pair of bad values needs a new
  // one. This pair is a text in place of a date, and JSON bytes that lack the alarm's fields.
  defaults_->set(SyncController::kLastSyncedAtKey, std::string("yesterday"));
  defaults_->set(SyncController::kIntegrityAlarmKey, nb_kit::Bytes{'{', '}'});
  sc_ = controller();
  EXPECT_EQ(sc_->lastSyncedAt(), std::nullopt);
  EXPECT_EQ(sc_->integrityAlarm(), std::nullopt);
  // A bare number is not taken for a date, and JSON kept as a string is not accepted where bytes
  // are expected.
  defaults_->set(SyncController::kLastSyncedAtKey, std::int64_t{5});
  defaults_->set(SyncController::kIntegrityAlarmKey, std::string("{}"));
  sc_ = controller();
  EXPECT_EQ(sc_->lastSyncedAt(), std::nullopt);
  EXPECT_EQ(sc_->integrityAlarm(), std::nullopt);
}

TEST_F(SyncControllerTest, TwoUnlocksLeaveOneTimerAndNeverTwoPassesAtOnce) {
  // Set before the first unlock, so that its pass is still running when the second unlock comes.
  vault_->hold("syncNow");
  sc_->vaultDidUnlock();
  sc_->vaultDidUnlock();
  EXPECT_EQ(vault_->waiting("syncNow"), 1u);  // the second is queued behind the first
  vault_->release("syncNow");
  EXPECT_EQ(passes(), 2);
  // 899 s and 1 s make one timer interval. If the second unlock had left the first timer running,
  // two syncs would come due here.
  scheduler_.advance(899s);
  EXPECT_EQ(passes(), 2);
  scheduler_.advance(1s);
  EXPECT_EQ(passes(), 3);  // one timer, one timer sync
  // The timer has set itself again for the next interval.
  EXPECT_EQ(scheduler_.pending(), 1u);
}

TEST_F(SyncControllerTest, AControllerGoneLeavesNoTimerAsleep) {
  sc_->vaultDidUnlock();
  sc_->localChangeDidHappen();
  // One is the 900 s timer, the other the save delay of the local change.
  EXPECT_EQ(scheduler_.pending(), 2u);
  sc_.reset();
  EXPECT_EQ(scheduler_.pending(), 0u);  // woken and ended, not left to sleep for ever
}

TEST_F(SyncControllerTest, AfterSignOutTheTimerStopsAtTheLoginCheck) {
  sc_->vaultDidUnlock();
  sc_->didSignOut();
  // Replaces the standing answer from the constructor, as a service without an account would
  // reply.
  vault_->answerAlways("isLoggedIn", false);
  scheduler_.advance(900s);
  // The unlock's sync asked once and the timer's asked again. The second answer was no, so the
  // timer's sync ended before syncNow and the passes stay at 1.
  EXPECT_EQ(vault_->count("isLoggedIn"), 2);
  EXPECT_EQ(passes(), 1);
  EXPECT_FALSE(sc_->isLoggedIn());
}

TEST_F(SyncControllerTest, FailuresAreSortedIntoTheirClasses) {
  sc_->vaultDidUnlock();
  vault_->answerNext("syncNow", report({"a", "b", "c"}));
  sync(Trigger::manual);
  EXPECT_EQ(sc_->restoredItemCount(), 3);
  sync(Trigger::manual);  // no restored items: the count stays
  EXPECT_EQ(sc_->restoredItemCount(), 3);
  int notified = 0;
  QObject context;
  QObject::connect(sc_.get(), &SyncController::restoredItemCountChanged, &context,
                   [&] { ++notified; });
  // Setting the value that is already there sends no signal, so a bound view is not refreshed for
  // nothing.
  sc_->setRestoredItemCount(3);
  EXPECT_EQ(notified, 0);

  // A network failure shows its text but does not pause, so later timer syncs may try again.
  vault_->failNext("syncNow", VaultError(Kind::network));
  sync(Trigger::timer);
  EXPECT_EQ(sc_->lastError(), "The server could not be reached.");
  EXPECT_EQ(sc_->pausedBy(), std::nullopt);
  const auto lastError = sc_->lastError();
  // A vault that locks during a pass is not an error for the user: the earlier text stays and the
  // account still counts as signed in.
  vault_->failNext("syncNow", VaultError(Kind::locked));
  sync(Trigger::timer);
  EXPECT_EQ(sc_->lastError(), lastError);
  EXPECT_TRUE(sc_->isLoggedIn());
  // A missing account changes the login state but leaves the error text alone.
  vault_->failNext("syncNow", VaultError(Kind::noAccount));
  sync(Trigger::timer);
  EXPECT_FALSE(sc_->isLoggedIn());
  EXPECT_EQ(sc_->lastError(), lastError);
  EXPECT_EQ(synced_.size(), 3u);  // the unlock's and the two above: failed passes call nothing

  // A revoked device: paused, signed out, no pending devices, the owner told once per pass.
  vault_->answerNext("listDevices", std::vector{device("w", false, false, false)});
  // The controller asks the service about the login again, so a manual sync works after the
  // noAccount failure. A successful pass also refreshes the list of waiting devices, which takes
  // the answer queued above.
  sync(Trigger::manual);
  ASSERT_EQ(sc_->pendingDevices().size(), 1u);
  vault_->failNext("syncNow", VaultError(Kind::deviceRevoked));
  sync(Trigger::manual);
  EXPECT_EQ(sc_->pausedBy(), VaultError(Kind::deviceRevoked));
  EXPECT_TRUE(sc_->pendingDevices().empty());
  EXPECT_FALSE(sc_->isLoggedIn());
  EXPECT_EQ(revoked_, 1);
  // The controller is paused by now, but a manual sync still goes through, fails in the same way
  // and tells the owner once more.
  vault_->failNext("syncNow", VaultError(Kind::deviceRevoked));
  sync(Trigger::manual);
  EXPECT_EQ(revoked_, 2);
}

TEST_F(SyncControllerTest, PendingDevicesAreThoseWaitingThatTheUserDidNotDismiss) {
  // Signed out: nothing is asked.
  QCoro::waitFor(sc_->refreshPendingDevices());
  EXPECT_EQ(vault_->count("listDevices"), 0);

  sc_->vaultDidUnlock();
  // Two of the four are approved and one is revoked, so just the one with neither flag is left.
  vault_->answerNext(
      "listDevices",
      std::vector{device("me", true, false, true), device("ok", true, false, false),
                  device("gone", false, true, false), device("new", false, false, false)});
  QCoro::waitFor(sc_->refreshPendingDevices());
  ASSERT_EQ(sc_->pendingDevices(), std::vector{device("new", false, false, false)});
  vault_->failNext("listDevices", VaultError(Kind::network));
  QCoro::waitFor(sc_->refreshPendingDevices());
  EXPECT_EQ(sc_->pendingDevices().size(), 1u);  // a failed listing keeps the list
  EXPECT_EQ(sc_->lastError(), std::nullopt);

  // The dismissal is remembered by the controller, so the device stays hidden although the next
  // listing still reports it as waiting.
  sc_->dismiss(device("new", false, false, false));
  vault_->answerNext("listDevices", std::vector{device("new", false, false, false)});
  QCoro::waitFor(sc_->refreshPendingDevices());
  EXPECT_TRUE(sc_->pendingDevices().empty());

  // The same ID appears twice. Approving it has to take both entries away and leave x alone.
  vault_->answerNext("listDevices", std::vector{device("twice", false, false, false),
                                                device("twice", false, false, false),
                                                device("x", false, false, false)});
  QCoro::waitFor(sc_->refreshPendingDevices());
  vault_->answerNext("approveDevice", true);
  ASSERT_TRUE(QCoro::waitFor(sc_->approve(device("twice", false, false, false))));
  EXPECT_EQ(sc_->pendingDevices(), std::vector{device("x", false, false, false)});
  // A device that is not in the list can be approved as well: the call is sent, and the list stays
  // as it is.
  vault_->answerNext("approveDevice", true);
  ASSERT_TRUE(QCoro::waitFor(sc_->approve(device("elsewhere", false, false, false))));
  EXPECT_EQ(vault_->count("approveDevice"), 2);
  EXPECT_EQ(sc_->pendingDevices().size(), 1u);
  // Denying a device goes through revokeDevice. When that fails, the caller gets the error and the
  // device stays in the list, so the user can try again.
  vault_->failNext("revokeDevice", VaultError::server(500));
  EXPECT_EQ(QCoro::waitFor(sc_->deny(device("x", false, false, false))).error(),
            VaultError::server(500));
  EXPECT_EQ(sc_->pendingDevices().size(), 1u);
}

}  // namespace
}  // namespace nb_kit_flows
