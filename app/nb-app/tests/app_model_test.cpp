// AppModel over the in-memory vault service, in-memory stores and a scheduler moved by hand:
// its settings and start-up, lock and unlock, auto-lock, items and removal, onboarding, server
// and device actions, and the synced theme.
#include "nb_app/app_model.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include "nb_app_test/model_test.hpp"
#include "nb_kit_flows/onboarding.hpp"
#include "nb_test/temp_dir.hpp"

namespace nb_app::test {
namespace {

using Timeout = AutoLockPolicy::IdleTimeout;

// ---- settings and start-up ----

TEST_F(ModelTest, FreshDefaultsGiveTenMinutesAndLockOnBackgroundAndWriteNothing) {
  // The defaults are worked out and not stored, so reading them leaves the store untouched. A
  // model without an account also reports itself locked, so callers have to ask hasAccount()
  // before isLocked().
  auto& m = make();
  EXPECT_EQ(m.policy(), (AutoLockPolicy{Timeout::tenMinutes, true}));
  EXPECT_EQ(m.serverURL(), "");
  EXPECT_TRUE(m.serverPins().empty());
  EXPECT_TRUE(defaults->writes.empty());
  EXPECT_FALSE(m.hasAccount());
  EXPECT_TRUE(m.isLocked());
}

// Each row stores raw values and compares the policy that a new model reads from them. 120 is an
// integer but no offered time-out, and "60" is a string, so both give ten minutes. An integer 0
// for the switch is not a boolean and gives true, while the valid 60 beside it still counts: each
// setting falls back on its own.
TEST_F(ModelTest, StoredSettingsOfTheWrongKindCountAsAbsent) {
  using V = nb_kit::Defaults::Value;
  const struct {
    std::optional<V> seconds;
    std::optional<V> background;
    AutoLockPolicy policy;
  } cases[] = {
      {V(std::int64_t{0}), V(false), {Timeout::never, false}},
      {V(std::int64_t{3600}), std::nullopt, {Timeout::oneHour, true}},
      {V(std::int64_t{120}), V(true), {Timeout::tenMinutes, true}},
      {V(std::string("60")), V(std::string("no")), {Timeout::tenMinutes, true}},
      {V(std::int64_t{60}), V(std::int64_t{0}), {Timeout::oneMinute, true}},
  };
  for (const auto& c : cases) {
    // A new store for each row, so that a value left out in one row is really absent and not left
    // over from the row before.
    defaults = std::make_shared<CountingDefaults>();
    if (c.seconds) defaults->inner.set(AppModel::kIdleSecondsKey, *c.seconds);
    if (c.background) defaults->inner.set(AppModel::kLockOnBackgroundKey, *c.background);
    // An integer where a string belongs: the server address reads as empty.
    defaults->inner.set(AppModel::kServerURLKey, std::int64_t{5});
    EXPECT_EQ(make().policy(), c.policy);
    EXPECT_EQ(model->serverURL(), "");
  }
}

// Two equal assignments show the difference between storing and notifying: the signal comes once,
// the write happens twice. The time-out is stored in seconds, with never as 0.
TEST_F(ModelTest, ThePersistedSettingsAreWrittenOnEveryAssignmentAndNotifyOnChange) {
  auto& m = make();
  QSignalSpy policy(&m, &AppModel::policyChanged);
  m.setPolicy({Timeout::never, false});
  m.setPolicy({Timeout::never, false});
  EXPECT_EQ(policy.count(), 1);
  EXPECT_EQ(defaults->written(AppModel::kIdleSecondsKey), 2);
  EXPECT_EQ(defaults->integer(AppModel::kIdleSecondsKey), 0);
  EXPECT_EQ(defaults->boolean(AppModel::kLockOnBackgroundKey), false);

  QSignalSpy url(&m, &AppModel::serverURLChanged);
  m.setServerURL("https://a.example");
  m.setServerURL("https://a.example");
  EXPECT_EQ(url.count(), 1);
  EXPECT_EQ(defaults->written(AppModel::kServerURLKey), 2);
}

// The vault holds the configured server and the settings hold a copy. Loading the state with an
// equal copy writes nothing.
TEST_F(ModelTest, TheConfiguredServerIsMirroredOnlyWhenItDiffers) {
  server = nb_kit_memory::MockSyncServer::create("setup-token");
  auto& m = make(true);
  run(m.saveServer("https://sync.example.org", {kPinA}));
  const int urls = defaults->written(AppModel::kServerURLKey);
  run(m.loadState());
  EXPECT_EQ(defaults->written(AppModel::kServerURLKey), urls);

  // Changes the pins in the store behind the model's back. A new model over the same vault then
  // takes the vault's pins again. The address is written too, although it was equal, because the
  // two are mirrored together.
  defaults->inner.set(AppModel::kServerPinsKey, std::vector<std::string>{kPinB});
  model.reset();
  start(environment());
  EXPECT_EQ(model->serverPins(), std::vector<std::string>{kPinA});
  EXPECT_EQ(defaults->written(AppModel::kServerURLKey), urls + 1);
}

// At the first start no wish is stored, so the model records the service's state, which is off.
// Later the service is on while the wish is set to false by hand, and loading the state leaves
// that wish alone.
TEST_F(ModelTest, TheBiometricWishIsRecordedOnceFromTheServiceState) {
  auto& m = make(true);
  EXPECT_EQ(recheck.wanted(), false);
  run(m.setBiometricUnlock(true));
  ASSERT_TRUE(m.biometricUnlockEnabled());
  recheck.setWanted(false);
  run(m.loadState());
  EXPECT_EQ(recheck.wanted(), false);
}

TEST_F(ModelTest, AVaultOpenAtStartUpIsTreatedAsAFreshUnlock) {
  auto& m = make(true);
  EXPECT_FALSE(m.isLocked());
  // The list is fetched after start-up, so the test has to wait for the two items.
  ASSERT_TRUE(waitFor([&] { return m.items().size() == 2; }));
  EXPECT_TRUE(m.idleLoopRunning());
  // The device key was loaded first and registered under this computer's name.
  EXPECT_EQ(m.deviceKey(), deviceKey);
  EXPECT_EQ(run(vault->deviceKeyFingerprint()), nb_kit::fingerprint(*deviceKey));
}

TEST_F(ModelTest, TheStateIsKnownWhileTheKeyringIsStillAsked) {
  // The keyring answers when the test lets it (at the latest when the test ends).
  struct Gate {
    std::promise<void> opened;
    std::shared_future<void> open = opened.get_future().share();
    bool done = false;
    // A promise may be fulfilled once; a second set_value() would throw. The exchange makes a
    // further release(), such as the one in the destructor, do nothing.
    void release() {
      if (!std::exchange(done, true)) opened.set_value();
    }
    // A failed ASSERT leaves the test early. The gate then still opens, and the loads that wait on
    // it can end.
    ~Gate() { release(); }
  } keyring;
  // Only load() waits. Saving passes straight through, so the test can store a key while the gate
  // is still closed.
  struct GatedKeys final : nb_kit_platform::SecretKeyStoring {
    std::expected<void, nb_kit::StoreError> save(std::string_view key) override {
      return inner.save(key);
    }
    std::optional<nb_kit::SecretString> load() override {
      open.wait();
      return inner.load();
    }
    void deleteKey() override { inner.deleteKey(); }
    // A shared future, because the key store and the device key loader both wait for the same
    // gate.
    std::shared_future<void> open;
    nb_kit_platform::InMemorySecretKeyStore inner;
  };
  const auto keys = std::make_shared<GatedKeys>();
  keys->open = keyring.open;
  (void)keys->save(kSecretKey);
  secretKeys = keys;
  mock = std::make_shared<nb_kit_memory::MockVaultService>(true, localKeys, server);
  vault = std::make_shared<nb_kit_test::ControlledVault>(mock);
  auto e = environment();
  e.loadDeviceKey = [this, open = keyring.open]()
      -> std::expected<std::shared_ptr<nb_kit::DeviceKey>, nb_kit::DeviceKeyError> {
    open.wait();
    return deviceKey;
  };
  model = std::make_unique<AppModel>(vault, secretKeys, recheck, defaults, std::move(e));
  AppModel& m = *model;
  // Two stages are told apart here. stateKnown() comes from the vault alone and is enough to
  // choose a page; started() also needs the answers that are still held back.
  ASSERT_TRUE(waitFor([&] { return m.stateKnown(); }));
  EXPECT_TRUE(m.hasAccount());
  EXPECT_FALSE(m.isLocked());
  EXPECT_FALSE(m.secretKeyChecked());
  // The open vault counts as unlocked (its sync may sign) only once its device key is there.
  EXPECT_FALSE(m.started());
  EXPECT_EQ(m.deviceKey(), nullptr);
  EXPECT_FALSE(m.idleLoopRunning());
  keyring.release();
  ASSERT_TRUE(waitFor([&] { return m.started(); }));
  EXPECT_TRUE(m.secretKeyChecked());
  EXPECT_TRUE(m.hasStoredSecretKey());
  EXPECT_EQ(m.deviceKey(), deviceKey);
  EXPECT_TRUE(m.idleLoopRunning());
}

TEST_F(ModelTest, WhetherTheSecretKeyIsKeptIsReadOffTheMainThreadAndFollowsTheModelsWrites) {
  // A store that counts the reads made on the main thread (the keyring's answer can take long).
  struct WatchedKeys final : nb_kit_platform::SecretKeyStoring {
    std::expected<void, nb_kit::StoreError> save(std::string_view key) override {
      return inner.save(key);
    }
    std::optional<nb_kit::SecretString> load() override {
      // The application object lives in the main thread, so a match means that a read would have
      // held up the windows.
      if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++mainThreadReads;
      return inner.load();
    }
    void deleteKey() override { inner.deleteKey(); }
    nb_kit_platform::InMemorySecretKeyStore inner;
    // Atomic, because load() may run on another thread than the one that checks the count.
    std::atomic<int> mainThreadReads{0};
  };
  const auto keys = std::make_shared<WatchedKeys>();
  secretKeys = keys;
  (void)keys->save(kSecretKey);
  auto& m = make(true);
  EXPECT_TRUE(m.hasStoredSecretKey());
  EXPECT_EQ(keys->mainThreadReads, 0);
  // The model remembers whether a key is kept and updates that itself when it removes or saves
  // one. The answers below change while the count of main thread reads stays 0.
  run(m.didRemoveAccount());
  EXPECT_FALSE(m.hasStoredSecretKey());

  model.reset();
  // The store outlives the first model, so it is emptied to let the second one begin without a
  // key.
  keys->deleteKey();
  auto& fresh = make();
  EXPECT_FALSE(fresh.hasStoredSecretKey());
  ASSERT_TRUE(run(fresh.createAccount(nb_kit::SecretString("a long master password"))));
  EXPECT_TRUE(fresh.hasStoredSecretKey());
  EXPECT_EQ(keys->mainThreadReads, 0);
}

// The vault service itself has an account, yet the model reports none and stays locked, because
// the error from opening counts first. The browser part exists but has no bridge and names no
// problem of its own, which leaves the storage error as the one message.
TEST_F(ModelTest, AVaultThatCouldNotBeOpenedShowsWhyAndStartsNoBridge) {
  openError = nb_ffi::CoreError::internal("disk I/O error");
  ScriptedPrompter prompter;
  mock = std::make_shared<nb_kit_memory::MockVaultService>(true, localKeys, server);
  vault = std::make_shared<nb_kit_test::ControlledVault>(mock);
  auto e = environment();
  e.prompter = &prompter;
  auto& m = start(std::move(e));
  EXPECT_TRUE(m.stateKnown());  // the windows show why
  EXPECT_EQ(*m.storageError(),
            "Nimbrale could not open your vault on this device (Internal error.). Your data has "
            "not been changed. Restart the app or free up storage, then try again.");
  EXPECT_FALSE(m.hasAccount());
  EXPECT_TRUE(m.isLocked());
  ASSERT_NE(m.browser(), nullptr);
  EXPECT_FALSE(m.browser()->bridge());
  EXPECT_FALSE(m.browser()->problem());
}

// Only exact values count: 120 is not rounded to a neighbour, and -60 is not taken for never. The
// caller gets nullopt and can fall back to its default.
TEST_F(ModelTest, IdleTimeoutsMapTheStoredSeconds) {
  const std::pair<int, std::optional<Timeout>> cases[] = {{0, Timeout::never},
                                                          {60, Timeout::oneMinute},
                                                          {300, Timeout::fiveMinutes},
                                                          {600, Timeout::tenMinutes},
                                                          {1800, Timeout::thirtyMinutes},
                                                          {3600, Timeout::oneHour},
                                                          {120, std::nullopt},
                                                          {-60, std::nullopt}};
  for (const auto& [seconds, timeout] : cases)
    EXPECT_EQ(AppModel::idleTimeout(seconds), timeout);
}

// ---- lock and unlock ----

TEST_F(ModelTest, CreatingAnAccountKeepsItsSecretKey) {
  auto& m = make();
  // Five characters are fewer than the ten required, so no key comes back and the reason is in the
  // error message.
  EXPECT_EQ(run(m.createAccount(nb_kit::SecretString("short"))), std::nullopt);
  EXPECT_EQ(m.errorMessage(), "Master password must be at least 10 characters.");
  const auto key = run(m.createAccount(nb_kit::SecretString("a long master password")));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->view(), kNewKey);
  EXPECT_EQ(secretKeys->load(), *key);
  EXPECT_FALSE(m.hasAccount());  // until the screen asks for the state
  run(m.loadState());
  EXPECT_TRUE(m.hasAccount());
  // A second account would replace the first (the in-memory service would make it): refused,
  // and the key kept stays the first one's.
  EXPECT_EQ(run(m.createAccount(nb_kit::SecretString("another long password"))), std::nullopt);
  EXPECT_EQ(m.errorMessage(), "An account already exists on this device.");
  EXPECT_EQ(secretKeys->load(), *key);
}

// The store refuses the key, but the account has been made. The result is then the user's one
// chance to see the key, so the call returns it and sets a warning beside it instead of failing.
TEST_F(ModelTest, ASecretKeyThatCannotBeKeptIsStillShown) {
  secretKeys = std::make_shared<BrokenSecretKeys>();
  auto& m = make();
  const auto key = run(m.createAccount(nb_kit::SecretString("a long master password")));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->view(), kNewKey);
  EXPECT_EQ(m.errorMessage(),
            "Nimbrale could not keep your Secret Key on this computer (no keyring is running). "
            "Save your Emergency Kit now: you need the key to unlock.");
}

// With no typed key and none stored, the model asks for one itself. The count of 0 shows that the
// password was not sent to the vault for an attempt that could not succeed.
TEST_F(ModelTest, UnlockWithoutAnyKeyAsksForItAndCallsNothing) {
  auto& m = lockedAccount();
  secretKeys->deleteKey();
  vault->hold("unlock");
  run(m.unlock(nb_kit::SecretString(kPassword), std::nullopt));
  EXPECT_EQ(m.errorMessage(), "Enter your Secret Key from your Emergency Kit.");
  EXPECT_EQ(vault->count("unlock"), 0);
}

TEST_F(ModelTest, ATypedSecretKeyIsTrimmedKeptAndTheUnlockStartsTheVault) {
  auto& m = lockedAccount();
  secretKeys->deleteKey();
  // The spaces and line ends stand for a key pasted from somewhere else. The store below holds the
  // trimmed key, so later unlocks work without typing it.
  run(m.unlock(nb_kit::SecretString(kPassword), nb_kit::SecretString(" " + kSecretKey + "\r\n")));
  EXPECT_FALSE(m.errorMessage());
  EXPECT_FALSE(m.isLocked());
  EXPECT_EQ(secretKeys->load(), nb_kit::SecretString(kSecretKey));
  EXPECT_EQ(recheck.lastPasswordUnlock(), now());
  EXPECT_TRUE(m.idleLoopRunning());
  EXPECT_TRUE(waitFor([&] { return m.items().size() == 2; }));

  m.lock(false);
  // No key is passed this time, so the stored one is used with a wrong password. The message names
  // both, password and key, since either could be the cause.
  run(m.unlock(nb_kit::SecretString("wrong password!"), std::nullopt));
  EXPECT_EQ(m.errorMessage(), "Wrong master password or Secret Key.");
  EXPECT_TRUE(m.isLocked());
}

TEST_F(ModelTest, AnUnlockWaitsForTheLockBeforeIt) {
  auto& m = make(true);
  (void)secretKeys->save(kSecretKey);
  // Keeps the vault's lock call unfinished. The model nevertheless shows itself locked and drops
  // the items at once, without waiting for the vault.
  vault->hold("lock");
  m.lock(false);
  EXPECT_TRUE(m.isLocked());
  EXPECT_TRUE(m.items().empty());
  bool done = false;
  // Named, so that the coroutine's captures outlive its first suspension.
  const auto unlockThenMark = [&]() -> nb_kit::Task<void> {
    co_await m.unlock(nb_kit::SecretString(kPassword), std::nullopt);
    done = true;
  };
  auto unlocking = unlockThenMark();
  // Gives the unlock a chance to run. That the vault has still seen no unlock call shows that it
  // waits for the lock, and not that it merely has not started.
  QCoreApplication::processEvents();
  EXPECT_EQ(vault->count("unlock"), 0);
  vault->release("lock");
  ASSERT_TRUE(waitFor([&] { return done; }));
  const auto& calls = vault->calls();
  // The order in the vault is what counts: an unlock that overtook the lock would be undone by it,
  // and the model would show an open vault that is closed.
  EXPECT_LT(std::find(calls.begin(), calls.end(), "lock"),
            std::find(calls.begin(), calls.end(), "unlock"));
  EXPECT_FALSE(m.isLocked());
}

// The second call finds the model locked and changes nothing, not even the prompt flag: lock(true)
// set it and lock(false) does not clear it.
TEST_F(ModelTest, LockingTwiceLocksOnce) {
  auto& m = make(true);
  m.lock(true);
  m.lock(false);
  EXPECT_TRUE(m.biometricPromptShown());
  // The model is locked at once, but the vault's call runs on its own, so the test waits before it
  // counts.
  run(m.waitForPendingLock());
  EXPECT_EQ(vault->count("lock"), 1);
  EXPECT_FALSE(m.idleLoopRunning());
}

// The prompt counts as shown although the vault was not asked, so the unlock page does not offer
// it again. There is no error either, as the password field is there anyway.
TEST_F(ModelTest, BiometricUnlockWhileThePasswordIsDueDoesNothing) {
  auto& m = lockedAccount();
  run(m.unlockWithBiometrics());
  EXPECT_TRUE(m.biometricPromptShown());
  EXPECT_TRUE(m.isLocked());
  EXPECT_EQ(vault->count("unlockWithBiometrics"), 0);
  EXPECT_FALSE(m.errorMessage());
}

TEST_F(ModelTest, BiometricUnlockAfterAPasswordUnlock) {
  auto& m = make(true);
  run(m.setBiometricUnlock(true));
  ASSERT_TRUE(m.biometricUnlockEnabled());
  EXPECT_EQ(recheck.wanted(), true);
  EXPECT_EQ(recheck.lastPasswordUnlock(), now());
  m.lock(false);
  // lock(false) leaves the prompt open to be offered, unlike the Lock button, which passes true.
  EXPECT_FALSE(m.biometricPromptShown());
  run(m.unlockWithBiometrics());
  EXPECT_FALSE(m.isLocked());
  // A cancelled prompt changes nothing; a key gone turns the switch off.
  m.lock(false);
  // Denies the next request alone. The switch stays on, because cancelling says nothing about
  // later unlocks.
  localKeys->setDenyNext(true);
  run(m.unlockWithBiometrics());
  EXPECT_TRUE(m.isLocked());
  EXPECT_TRUE(m.biometricUnlockEnabled());
  EXPECT_FALSE(m.errorMessage());
  (void)localKeys->deleteKey();
  // With the key deleted, no later attempt could succeed, so the model turns the switch off, again
  // without an error.
  run(m.unlockWithBiometrics());
  EXPECT_FALSE(m.biometricUnlockEnabled());
  EXPECT_FALSE(m.errorMessage());
}

// The switch comes back after a password unlock if it was wanted and the system offers
// authentication. Either one alone is not enough, and an absent wish counts as not wanted.
TEST_F(ModelTest, APasswordUnlockRestoresWantedBiometricUnlock) {
  const struct {
    std::optional<bool> wanted;
    bool available;
    bool enabled;
  } cases[] = {
      {true, true, true}, {true, false, false}, {false, true, false}, {std::nullopt, true, false}};
  for (const auto& c : cases) {
    auto& m = lockedAccount();
    recheck.setWanted(c.wanted);
    authentication->there = c.available;
    run(m.unlock(nb_kit::SecretString(kPassword), std::nullopt));
    EXPECT_EQ(m.biometricUnlockEnabled(), c.enabled) << c.wanted.value_or(false) << c.available;
    // Set back for the next row, whose lockedAccount() runs before that row sets its own value.
    authentication->there = true;
  }
}

TEST_F(ModelTest, TheBiometricSwitch) {
  auto& m = make(true);
  // A password entry from a day ago must keep its time: turning the switch on is no unlock and
  // must not postpone the next time the password is due.
  recheck.recordPasswordUnlock(base - 24h);
  run(m.setBiometricUnlock(true));
  EXPECT_EQ(recheck.lastPasswordUnlock(), base - 24h);
  run(m.setBiometricUnlock(false));
  EXPECT_EQ(recheck.wanted(), false);
  EXPECT_FALSE(m.biometricUnlockEnabled());
  // Without an authority the switch says why and stays off.
  authentication->there = false;
  run(m.setBiometricUnlock(true));
  EXPECT_EQ(m.errorMessage(), "System authentication is not available on this system.");
  EXPECT_FALSE(m.biometricUnlockEnabled());
  // The wish is kept although switching on failed, so a later password unlock can turn it on once
  // authentication is available.
  EXPECT_EQ(recheck.wanted(), true);
}

// ---- auto-lock ----

TEST_F(ModelTest, TheIdleLockFallsBetweenTheTimeOutAndFiveSecondsAfter) {
  auto& m = make(true);
  // Locking on background is off, so that the idle time alone can lock here and in the tests that
  // follow.
  m.setPolicy({Timeout::oneMinute, false});
  run(m.unlock(nb_kit::SecretString(kPassword), nb_kit::SecretString(kSecretKey)));
  advance(59s);
  EXPECT_FALSE(m.isLocked());
  // 59 s and 6 s make 65 s, which is the one minute time-out plus the five seconds by which the
  // lock may come late.
  advance(6s);
  EXPECT_TRUE(m.isLocked());
  // An idle lock leaves the prompt unshown, so the unlock page may offer it when the user comes
  // back.
  EXPECT_FALSE(m.biometricPromptShown());
  EXPECT_FALSE(m.idleLoopRunning());
}

// Counted from the unlock, the key is pressed at 59 s. At 65 s the first minute is over but only 6
// s have passed since the key, so the vault stays open. The mouse move at 65 s does not restart
// the count, and at 125 s, 66 s after the key, it is locked.
TEST_F(ModelTest, AKeyPressPostponesTheIdleLockAMouseMoveDoesNot) {
  auto& m = make(true);
  m.setPolicy({Timeout::oneMinute, false});
  run(m.unlock(nb_kit::SecretString(kPassword), nb_kit::SecretString(kSecretKey)));
  QLineEdit field;
  field.show();
  advance(30s);
  QTest::mouseMove(&field, {5, 5});
  advance(29s);
  QTest::keyClick(&field, Qt::Key_A);
  advance(6s);
  EXPECT_FALSE(m.isLocked());
  QTest::mouseMove(&field, {9, 9});
  advance(54s);
  EXPECT_FALSE(m.isLocked());
  advance(6s);
  EXPECT_TRUE(m.isLocked());
  // Clicks and the wheel count too.
  run(m.unlock(nb_kit::SecretString(kPassword), std::nullopt));
  advance(50s);
  // The click at 50 s starts the count again: at 100 s just 50 s have passed, and the vault is
  // still open.
  QTest::mouseClick(&field, Qt::RightButton);
  advance(50s);
  EXPECT_FALSE(m.isLocked());
}

TEST_F(ModelTest, WithNeverTheLoopRunsAndNothingLocks) {
  auto& m = make(true);
  m.setPolicy({Timeout::never, false});
  run(m.unlock(nb_kit::SecretString(kPassword), nb_kit::SecretString(kSecretKey)));
  // Longer than the longest time-out on offer, one hour or 3600 s, so no other setting could pass
  // this test by being taken for never.
  advance(3700s);
  m.scenePhaseChanged(ScenePhase::background);
  advance(10s);
  m.scenePhaseChanged(ScenePhase::active);
  EXPECT_FALSE(m.isLocked());
  // The loop goes on although there is nothing to lock, so a time-out chosen later finds it
  // running.
  EXPECT_TRUE(m.idleLoopRunning());
}

TEST_F(ModelTest, TheBackgroundRules) {
  auto& m = make(true);
  m.setPolicy({Timeout::fiveMinutes, true});
  // With the switch on, going to the background locks at once, without any time passing.
  m.scenePhaseChanged(ScenePhase::background);
  EXPECT_TRUE(m.isLocked());

  m.setPolicy({Timeout::fiveMinutes, false});
  run(m.unlock(nb_kit::SecretString(kPassword), nb_kit::SecretString(kSecretKey)));
  m.scenePhaseChanged(ScenePhase::background);
  // One second short of the five minutes. Coming back finds the vault open and forgets the time at
  // which the window went away.
  advance(299s);
  m.scenePhaseChanged(ScenePhase::active);
  EXPECT_FALSE(m.isLocked());
  EXPECT_FALSE(m.backgroundedAt());
  m.scenePhaseChanged(ScenePhase::background);
  m.setPolicy({Timeout::fiveMinutes, false});
  const nb_kit::Date before = m.lastActivity();
  // Exactly five minutes: the limit itself already locks. The step to inactive decides nothing and
  // does not count as activity; the check is made when the window becomes active.
  advance(300s);
  m.scenePhaseChanged(ScenePhase::inactive);
  EXPECT_EQ(m.lastActivity(), before);
  EXPECT_FALSE(m.isLocked());  // the idle loop counts from the last activity
  m.scenePhaseChanged(ScenePhase::active);
  EXPECT_TRUE(m.isLocked());
}

// ---- items and removal ----

TEST_F(ModelTest, AListThatFindsTheVaultLockedLocksTheModelQuietly) {
  auto& m = make(true);
  ASSERT_TRUE(waitFor([&] { return m.items().size() == 2; }));
  // The vault was locked without the model knowing. The model follows it and clears its items, but
  // sends no lock call of its own, and shows no error because nothing the user did has failed.
  vault->failNext("listItems", VaultError(K::locked));
  run(m.reloadItems());
  EXPECT_TRUE(m.isLocked());
  EXPECT_TRUE(m.items().empty());
  EXPECT_FALSE(m.errorMessage());
  EXPECT_EQ(vault->count("lock"), 0);
}

TEST_F(ModelTest, SavesAndDeletes) {
  auto& m = make(true);
  ASSERT_TRUE(waitFor([&] { return m.items().size() == 2; }));
  nb_kit::ItemDetail item;
  item.title = "Bank";
  item.username = "alice";
  EXPECT_TRUE(run(m.save(item)));
  EXPECT_EQ(m.items().size(), 3u);

  // The vault's reason is shown as a sentence, with a capital letter and a full stop, and the list
  // stays at three items.
  vault->failNext("save", VaultError::invalid("item is too large to save"));
  EXPECT_FALSE(run(m.save(item)));
  EXPECT_EQ(m.errorMessage(), "Item is too large to save.");
  EXPECT_EQ(m.items().size(), 3u);

  m.setErrorMessage(std::nullopt);
  // The list is read again even after a failed delete, since an item that is not found may mean
  // that the list shown is out of date.
  vault->failNext("deleteItem", VaultError(K::notFound));
  const int lists = vault->count("listItems");
  run(m.deleteItem(m.items()[0].id));
  EXPECT_EQ(m.errorMessage(), "Item not found.");
  EXPECT_EQ(vault->count("listItems"), lists + 1);
  // The failure before was injected, so the item is still there; this time it goes and three
  // become two.
  run(m.deleteItem(m.items()[0].id));
  EXPECT_EQ(m.items().size(), 2u);
}

// deleteAccount() returns its error as text and gives nullopt for success, so a caller can show
// the reason where the password was asked.
TEST_F(ModelTest, DeletingTheAccountWithAWrongPasswordSaysSoAndChangesNothing) {
  auto& m = make(true);
  ASSERT_TRUE(waitFor([&] { return m.items().size() == 2; }));
  EXPECT_EQ(run(m.deleteAccount(nb_kit::SecretString("not the password"))),
            "That isn't your master password.");
  EXPECT_FALSE(m.isLocked());
  EXPECT_EQ(m.items().size(), 2u);
  // The password is right this time, but the vault reports that there is no session with the
  // server. The text tells the user where to sign in, not just that the call failed.
  vault->failNext("deleteAccount", VaultError(K::notAuthenticated));
  EXPECT_EQ(run(m.deleteAccount(nb_kit::SecretString(kPassword))),
            "Sign in to your server first (Settings \u203a Sync), so the account is deleted there "
            "too.");
}

// Goes through the places where the account left something: key store, biometric wish, settings
// and local key. The server settings are written as empty values, while the wish goes back to
// absent, as on a fresh computer.
TEST_F(ModelTest, AfterTheAccountIsDeletedNothingOfItStays) {
  auto& m = make(true);
  (void)secretKeys->save(kSecretKey);
  run(m.setBiometricUnlock(true));
  m.setServerURL("https://sync.example.org");
  m.setServerPins({kPinA});
  EXPECT_EQ(run(m.deleteAccount(nb_kit::SecretString(kPassword))), std::nullopt);
  EXPECT_EQ(secretKeys->load(), std::nullopt);
  EXPECT_EQ(recheck.wanted(), std::nullopt);
  EXPECT_EQ(defaults->string(AppModel::kServerURLKey), "");
  EXPECT_EQ(defaults->stringList(AppModel::kServerPinsKey), std::vector<std::string>{});
  EXPECT_TRUE(m.isLocked());
  EXPECT_FALSE(m.hasAccount());
  // Counted as shown, so that no prompt appears for an account that is gone.
  EXPECT_TRUE(m.biometricPromptShown());
  EXPECT_FALSE(localKeys->exists());
}

// ---- onboarding ----

TEST_F(ModelTest, PastedCodes) {
  server = nb_kit_memory::MockSyncServer::create("setup-token");
  auto& m = make();
  // Both texts give nullopt; the message makes the difference. The first is a real code that
  // belongs to another step, so its message says so, while the second is no code at all.
  EXPECT_EQ(m.parseSetupCode("nimbrale://join/v1?r=abc"), std::nullopt);
  EXPECT_EQ(m.errorMessage(), std::string(nb_kit_flows::OnboardingMessages::joinCodeOnNewDevice));
  EXPECT_EQ(m.parseSetupCode("hello there"), std::nullopt);
  EXPECT_EQ(m.errorMessage(), "This is not a Nimbrale code.");
}

TEST_F(ModelTest, ASetupFileTooLargeIsNotRead) {
  auto& m = make();
  nb_test::TempDir dir;
  const auto file = dir / "huge.png";
  { std::ofstream(file) << "x"; }
  // Makes the file one byte too large without writing that much data. It had to exist first, as
  // resizing does not create it.
  std::filesystem::resize_file(file, AppModel::kMaxSetupFile + 1);
  EXPECT_EQ(run(m.readSetupCode(file)), std::nullopt);
  EXPECT_EQ(m.errorMessage(), "This file is too large to hold a setup code.");
  // 100 bytes pass the size limit, so this time the content is looked at. The name ends in .png,
  // but the content decides.
  std::filesystem::resize_file(file, 100);
  EXPECT_EQ(run(m.readSetupCode(file)), std::nullopt);
  EXPECT_EQ(m.errorMessage(), "This file is not an image or a PDF.");
  // A missing file is reported with the system's own reason, not as one that is too large or of
  // the wrong kind.
  EXPECT_EQ(run(m.readSetupCode(dir / "missing.pdf")), std::nullopt);
  EXPECT_EQ(m.errorMessage(), "This file could not be read (No such file or directory).");
}

TEST_F(ModelTest, TheEmergencyKit) {
  auto& m = make(true);
  // Without a key passed in, the stored one is used. Here there is none yet, so no kit can be
  // made.
  EXPECT_EQ(run(m.emergencyKit(std::nullopt)), std::nullopt);
  (void)secretKeys->save(kSecretKey);
  const auto kit = run(m.emergencyKit(std::nullopt));
  ASSERT_TRUE(kit);
  EXPECT_EQ(kit->secretKey.view(), kSecretKey);
  EXPECT_EQ(kit->serverURL, "");
  EXPECT_FALSE(kit->setupPayload);
  EXPECT_EQ(kit->createdAt, now());
  // With no server configured there is nothing for a new device to join, so the vault is not asked
  // for a set-up code.
  EXPECT_EQ(vault->count("setupPayloadForKit"), 0);
}

// ---- server and device ----

TEST_F(ModelTest, SavingAServerTrimsItAndDropsEmptyPins) {
  server = nb_kit_memory::MockSyncServer::create("setup-token");
  auto& m = make(true);
  // Spaces and line ends go from the address and the pins, and pins with nothing left are dropped:
  // of three entries one remains. The vault and the model must hold the same cleaned values.
  EXPECT_TRUE(run(m.saveServer(" https://sync.example.org \n", {" " + kPinA + " ", "", "   "})));
  EXPECT_EQ(m.serverURL(), "https://sync.example.org");
  EXPECT_EQ(m.serverPins(), std::vector<std::string>{kPinA});
  EXPECT_EQ(run(vault->configuredServer()),
            (nb_kit::ServerConfiguration{"https://sync.example.org", {kPinA}}));
  EXPECT_TRUE(m.serverInfo());

  // A refused address must not disturb the working one, so the old address and the information
  // about its server are still there afterwards.
  EXPECT_FALSE(run(m.saveServer("http://plain.example.org", {})));
  EXPECT_TRUE(m.errorMessage());
  EXPECT_EQ(m.serverURL(), "https://sync.example.org");
  EXPECT_TRUE(m.serverInfo());
}

TEST_F(ModelTest, ASingleUserServerWithAnAccountTakesNoOther) {
  server = nb_kit_memory::MockSyncServer::create("setup-token");
  auto& m = make(true);
  EXPECT_TRUE(run(m.prepareServerForNewAccount("https://sync.example.org", {})));
  (void)secretKeys->save(kSecretKey);
  // The token is passed with spaces around it and the name holds nothing but spaces; the
  // registration still succeeds.
  EXPECT_TRUE(run(m.registerAccount(nb_kit::SecretString(" setup-token "), "  ",
                                    nb_kit::SecretString(kPassword))))
      << m.errorMessage().value_or("");
  EXPECT_TRUE(m.sync().isLoggedIn());
  EXPECT_FALSE(run(m.prepareServerForNewAccount("https://sync.example.org", {})));
  EXPECT_EQ(m.errorMessage(),
            "This server already has an account. Go back and choose \u201cScan Setup QR\u201d or "
            "\u201cPaste Setup Code\u201d to sign in to it.");
  // The refusal still leaves the server's answer in the model, and it now says that set-up is
  // closed.
  ASSERT_TRUE(m.serverInfo());
  EXPECT_FALSE(m.serverInfo()->setupOpen);
}

TEST_F(ModelTest, RegisteringWhenTheSessionIsGone) {
  server = nb_kit_memory::MockSyncServer::create("setup-token");
  auto& m = make(true);
  vault->failNext("registerAccount", VaultError(K::notAuthenticated));
  // The vault reports a missing session. Getting a new one takes an unlock with the Secret Key,
  // and none is stored, so the model stops there and says what to do.
  EXPECT_FALSE(run(
      m.registerAccount(nb_kit::SecretString("setup-token"), "", nb_kit::SecretString(kPassword))));
  EXPECT_EQ(m.errorMessage(),
            "No Secret Key is stored on this device. Lock the vault and unlock it with your Secret "
            "Key first.");
  EXPECT_EQ(vault->count("unlock"), 0);

  (void)secretKeys->save(kSecretKey);
  // Two failures wait in line. The first call finds no session, the model unlocks once and tries
  // again, and that second try meets the network error. With the one call from before that makes
  // three registrations and one unlock, so there is no further retry.
  vault->failNext("registerAccount", VaultError(K::notAuthenticated));
  vault->failNext("registerAccount", VaultError(K::network));
  EXPECT_FALSE(run(
      m.registerAccount(nb_kit::SecretString("setup-token"), "", nb_kit::SecretString(kPassword))));
  EXPECT_EQ(m.errorMessage(), "The server could not be reached.");
  EXPECT_EQ(vault->count("unlock"), 1);
  EXPECT_EQ(vault->count("registerAccount"), 3);
}

TEST_F(ModelTest, SigningInAndOut) {
  server = nb_kit_memory::MockSyncServer::create("setup-token");
  auto& m = make(true);
  // Signing in needs the Secret Key as well as the password. Without it the model gives up before
  // it calls login.
  EXPECT_EQ(run(m.signInToServer(nb_kit::SecretString(kPassword))), std::nullopt);
  EXPECT_EQ(m.errorMessage(), "No Secret Key is stored on this device.");
  EXPECT_EQ(vault->count("login"), 0);

  ASSERT_TRUE(run(m.prepareServerForNewAccount("https://sync.example.org", {})));
  (void)secretKeys->save(kSecretKey);  // the first registration proves the password with it
  ASSERT_TRUE(run(
      m.registerAccount(nb_kit::SecretString("setup-token"), "", nb_kit::SecretString(kPassword))))
      << m.errorMessage().value_or("");
  ASSERT_TRUE(m.sync().isLoggedIn());
  // The server cannot be told, but signing out still takes effect on this computer: the error is
  // shown and the session is gone.
  vault->failNext("logout", VaultError(K::network));
  run(m.signOutOfServer());
  EXPECT_EQ(m.errorMessage(), "The server could not be reached.");
  EXPECT_FALSE(m.sync().isLoggedIn());
}

TEST_F(ModelTest, TheDeviceKeyIsLoadedAgainOnlyWhenTheVaultHoldsAnother) {
  deviceName = "";
  auto& m = make(true);
  EXPECT_EQ(keyLoads, 1);
  // The fingerprint in the vault matches the loaded key, so the key is not read a second time.
  run(m.checkDeviceKey());
  EXPECT_EQ(keyLoads, 1);
  // Lets the vault name a different key once. The model takes its own as out of date and loads it
  // again, which raises the count to two.
  vault->answerNext("deviceKeyFingerprint", std::string("another"));
  run(m.checkDeviceKey());
  EXPECT_EQ(keyLoads, 2);

  deviceKey = nullptr;
  auto failing = environment();
  failing.loadDeviceKey =
      []() -> std::expected<std::shared_ptr<nb_kit::DeviceKey>, nb_kit::DeviceKeyError> {
    return std::unexpected(nb_kit::DeviceKeyError::keychain(-25291));
  };
  model.reset();
  start(std::move(failing));
  // A loader that fails leaves an error and no key, but the model itself still starts.
  EXPECT_TRUE(model->deviceKeyError());
  EXPECT_FALSE(model->deviceKey());
}

// ---- theme ----

TEST_F(ModelTest, TheVaultsThemeWinsWhileSyncIsOn) {
  auto& m = make(true);
  run(vault->setAppTheme({"ocean", std::nullopt}));
  run(m.reloadItems());
  EXPECT_EQ(shared->written(AppModel::kColorThemeKey), 0);  // the switch is off

  run(m.setThemeSync(true));
  // The vault's colour theme is taken over at once. It holds no appearance, so nothing is written
  // for that: an absent value does not overwrite the local one.
  EXPECT_EQ(shared->string(AppModel::kColorThemeKey), "ocean");
  EXPECT_EQ(defaults->written(AppModel::kAppearanceKey), 0);

  // The rows build on each other, and each half is judged by itself. The unknown "tartan" leaves
  // "ocean" in place while "dark" is taken; the unknown "sepia" leaves "dark" while "spruce" is
  // taken; an absent theme leaves "spruce" while "system" is taken.
  const struct {
    nb_kit::SyncedTheme vault;
    std::optional<std::string> theme;
    std::optional<std::string> appearance;
  } cases[] = {
      {{"tartan", "dark"}, "ocean", "dark"},
      {{"spruce", "sepia"}, "spruce", "dark"},
      {{std::nullopt, "system"}, "spruce", "system"},
  };
  for (const auto& c : cases) {
    run(vault->setAppTheme(c.vault));
    run(m.reloadItems());
    EXPECT_EQ(shared->string(AppModel::kColorThemeKey), c.theme);
    EXPECT_EQ(defaults->string(AppModel::kAppearanceKey), c.appearance);
  }
}

TEST_F(ModelTest, AbsentLocalValuesAreWrittenOnlyWhenTheyChangeSomething) {
  auto& m = make(true);
  // Set directly in the store, so that setThemeSync() does not run and seed or apply a theme
  // before the call under test.
  shared->inner.set(AppModel::kThemeSyncKey, true);
  run(vault->setAppTheme({"spruce", "system"}));
  run(m.applySyncedTheme());
  // An absent colour theme already counts as "spruce", so storing it would change nothing. The
  // appearance, on the other hand, ends up stored.
  EXPECT_EQ(shared->written(AppModel::kColorThemeKey), 0);
  EXPECT_EQ(defaults->string(AppModel::kAppearanceKey), "system");
}

TEST_F(ModelTest, TurningSyncOnSeedsAnEmptyVault) {
  auto& m = make(true);
  // The vault has no theme yet, so it receives the local one, here the defaults.
  run(m.setThemeSync(true));
  EXPECT_EQ(run(vault->appTheme()), (nb_kit::SyncedTheme{"spruce", "system"}));

  m.lock(false);
  // While the vault is locked the switch can still be turned off and on; its value is kept in the
  // local settings.
  run(m.setThemeSync(false));
  run(m.setThemeSync(true));
  EXPECT_EQ(shared->boolean(AppModel::kThemeSyncKey), true);
  vault->failNext("setAppTheme", VaultError(K::locked));
  run(m.unlock(nb_kit::SecretString(kPassword), nb_kit::SecretString(kSecretKey)));
  shared->inner.set(AppModel::kColorThemeKey, std::string("rose"));
  // The push fails, and the vault's reason is shown. The local choice "rose" stays, so a failed
  // sync does not take back what the user picked.
  run(m.pushThemeToVault());
  EXPECT_EQ(m.errorMessage(), "The vault is locked.");
  EXPECT_EQ(shared->string(AppModel::kColorThemeKey), "rose");
}

}  // namespace
}  // namespace nb_app::test
