// Biometric unlock over a real core and a scripted key store: the four states of the two halves,
// writable and read-only, and the failures that keep or drop them.
#include <gmock/gmock.h>
#include <sqlite3.h>

#include "service_fixture.hpp"

namespace nb_kit_core::test {
namespace {

struct Halves {
  bool core;
  bool store;
  friend bool operator==(const Halves&, const Halves&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Halves& h) {
    return out << "{core " << h.core << ", store " << h.store << "}";
  }
};

std::string outcome(const Result<void>& r) {
  if (r) return "ok";
  if (r.error().is(K::biometricsUnavailable)) return "unavailable";
  if (r.error().is(K::cancelled)) return "cancelled";
  return r.error().errorDescription();
}

class CoreBiometricTest : public CoreServiceNetworkTest {
 protected:
  void SetUp() override { secretKey = createAccount(); }

  // The halves as asked, on an unlocked vault: the core's record and, in the store, the key
  // that opens it.
  void arrange(Halves halves) {
    if (*ex::is_locked(core)) {
      ASSERT_EQ(outcome(wait(service->unlock(SecretString(kPassword), SecretString(secretKey)))),
                "ok");
    }
    (void)ex::disable_local_unlock(core);
    (void)keys->deleteKey();
    auto key = ex::enable_local_unlock(core);
    ASSERT_TRUE(key && *key);
    if (halves.store) keys->put(**key);
    if (!halves.core) (void)ex::disable_local_unlock(core);
    keys->reasons.clear();
  }
  Halves halves() { return {*ex::has_local_unlock(core), keys->holdsKey()}; }
};

TEST_F(CoreBiometricTest, FourStates) {
  const struct {
    Halves before;
    bool readOnly;
    bool enabled;
    Halves afterQuery;
    std::string unlock;
    Halves afterUnlock;
    bool prompted;
  } rows[] = {
      {{true, true}, false, true, {true, true}, "ok", {true, true}, true},
      {{true, true}, true, true, {true, true}, "ok", {true, true}, true},
      {{true, false}, false, false, {true, false}, "unavailable", {false, false}, true},
      {{true, false}, true, false, {true, false}, "unavailable", {true, false}, true},
      {{false, true}, false, false, {false, false}, "unavailable", {false, false}, false},
      {{false, true}, true, false, {false, true}, "unavailable", {false, false}, false},
      {{false, false}, false, false, {false, false}, "unavailable", {false, false}, false},
      {{false, false}, true, false, {false, false}, "unavailable", {false, false}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.before << (row.readOnly ? " read-only" : " writable"));
    auto s = makeService(row.readOnly);
    arrange(row.before);
    EXPECT_EQ(wait(s->isBiometricUnlockEnabled()), row.enabled);
    EXPECT_EQ(halves(), row.afterQuery);

    arrange(row.before);
    wait(s->lock());
    EXPECT_EQ(outcome(wait(s->unlockWithBiometrics())), row.unlock);
    EXPECT_EQ(halves(), row.afterUnlock);
    EXPECT_EQ(wait(s->isLocked()), row.unlock != "ok");
    ASSERT_EQ(keys->reasons.size(), row.prompted ? 1u : 0u);
    if (row.prompted) {
      EXPECT_EQ(keys->reasons.front(), "Unlock your Nimbrale vault");
    }
  }
}

TEST_F(CoreBiometricTest, StoreAndCoreFailures) {
  using StoreError = nb_kit::StoreError;
  const struct {
    const char* what;
    bool readOnly;
    std::function<void(RecordingKeyStore&)> script;
    std::string unlock;
    Halves after;
  } rows[] = {
      {"the user cancels",
       false,
       [](auto& k) { k.loadFailures.push_back(StoreError(StoreError::Kind::cancelled)); },
       "cancelled",
       {true, true}},
      {"the store fails",
       false,
       [](auto& k) { k.loadFailures.push_back(StoreError::keychain(-5)); },
       "cancelled",
       {true, true}},
      {"no authentication on this system",
       false,
       [](auto& k) { k.loadFailures.push_back(StoreError(StoreError::Kind::accessControl)); },
       "cancelled",
       {true, true}},
      {"a key the core refuses",
       false,
       [](auto& k) { k.put(SecretBytes(32, 9)); },
       "unavailable",
       {false, false}},
      {"a key the core refuses, read-only",
       true,
       [](auto& k) { k.put(SecretBytes(32, 9)); },
       "unavailable",
       {true, true}},
      {"a key of the wrong length",
       false,
       [](auto& k) { k.put(SecretBytes(31, 9)); },
       "unavailable",
       {false, false}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto s = makeService(row.readOnly);
    arrange({true, true});
    wait(s->lock());
    row.script(*keys);
    EXPECT_EQ(outcome(wait(s->unlockWithBiometrics("why"))), row.unlock);
    EXPECT_EQ(halves(), row.after);
  }
  // A cancelled prompt leaves biometric unlock on.
  arrange({true, true});
  keys->loadFailures.push_back(StoreError(StoreError::Kind::cancelled));
  EXPECT_EQ(outcome(wait(service->unlockWithBiometrics())), "cancelled");
  EXPECT_TRUE(wait(service->isBiometricUnlockEnabled()));
}

TEST_F(CoreBiometricTest, EnableAndDisable) {
  arrange({false, false});
  ASSERT_EQ(outcome(wait(service->enableBiometricUnlock())), "ok");
  EXPECT_EQ(halves(), (Halves{true, true}));
  EXPECT_TRUE(wait(service->isBiometricUnlockEnabled()));

  // Disabling on a read-only service changes nothing; on a writable one both halves go.
  wait(makeService(true)->disableBiometricUnlock());
  EXPECT_EQ(halves(), (Halves{true, true}));
  wait(service->disableBiometricUnlock());
  EXPECT_EQ(halves(), (Halves{false, false}));

  // A store that cannot keep the key: the core's half is taken back.
  keys->saveFails = true;
  EXPECT_EQ(outcome(wait(service->enableBiometricUnlock())), "unavailable");
  EXPECT_EQ(halves(), (Halves{false, false}));
  keys->saveFails = false;

  wait(service->lock());
  EXPECT_EQ(wait(service->enableBiometricUnlock()).error(), VaultError(K::locked));
  EXPECT_FALSE(keys->holdsKey());
}

// An internal error of the core (its vault unreadable for a moment) is no verdict on the key:
// both halves stay, so that the next attempt can succeed.
TEST_F(CoreBiometricTest, AnInternalErrorKeepsBothHalves) {
  ASSERT_EQ(failure(wait(service->configureServer(server.base_url(), {}))), "ok");
  ASSERT_EQ(
      failure(wait(service->setDeviceKey(deviceKey, "Laptop", nb_kit::DevicePlatform::linux))),
      "ok");
  ASSERT_EQ(failure(wait(service->registerAccount(SecretString(server.setup_token())))), "ok");
  ASSERT_EQ(failure(wait(service->syncNow())), "ok");  // the account has its primary vault now
  arrange({true, true});
  wait(service->lock());

  // Another program holds the vault row away: the core fails with Internal.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE kept AS SELECT * FROM vault; DELETE FROM vault;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(wait(service->unlockWithBiometrics()).error(), VaultError::invalid("internal error"));
  EXPECT_EQ(halves(), (Halves{true, true}));

  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO vault SELECT * FROM kept;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(outcome(wait(service->unlockWithBiometrics())), "ok");
}

}  // namespace
}  // namespace nb_kit_core::test
