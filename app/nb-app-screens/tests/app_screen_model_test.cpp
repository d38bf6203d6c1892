// The screens' model over a real AppModel on the in-memory vault service: each change of the
// application model reaches the screens' reads with changed(), and each operation of the screens
// is the application model's.
#include <QSignalSpy>

#include "nb_app_screens/app_screen_model.hpp"
#include "nb_app_test/model_test.hpp"

namespace nb_app_screens {
namespace {

using nb_app::AppModel;
using nb_kit::SecretString;

// Puts the screens' model over the AppModel that the base fixture makes. The base's members are
// made public because the rows' lambdas and the start functions below are not members of the
// fixture. `screens` belongs to the derived class, so it is destroyed before anything the base
// holds.
class AdapterTest : public nb_app::test::ModelTest {
 public:
  // What the rows of a table set and read.
  using ModelTest::deviceKey;
  using ModelTest::lockedAccount;
  using ModelTest::make;
  using ModelTest::now;
  using ModelTest::openError;
  using ModelTest::run;
  using ModelTest::secretKeys;
  using ModelTest::vault;

  // Replaces the screens' model of an earlier call, so a reference returned before is then
  // dangling.
  AppScreenModel& adapt(AppModel& m) {
    screens = std::make_unique<AppScreenModel>(m, [this](std::string reason) -> Task<bool> {
      // Runs as a coroutine that reaches the fixture through the lambda's capture. The lambda
      // lives inside the screens' model, so a task from authenticate() has to end before `screens`
      // is replaced or destroyed.
      reasons.push_back(reason);
      co_return true;
    });
    return *screens;
  }
  std::unique_ptr<AppScreenModel> screens;
  std::vector<std::string> reasons;
};

// ---- state: a change of the model, read through the screens' model ----

struct StateRow {
  // Also becomes the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // The model the row starts from.
  std::function<AppModel&(AdapterTest&)> start;
  std::function<void(AdapterTest&, AppModel&)> change;
  // Gets the fixture as well, since some reads need its clock or its device key.
  std::function<std::string(AdapterTest&, AppScreenModel&)> read;
  std::string before;
  std::string after;
  // When false the signal is not checked at all; the row does not claim that changed() stays
  // silent.
  bool notifies = true;
};

// GoogleTest finds this by argument lookup and prints the row's name in a failure instead of the
// bytes of the struct.
void PrintTo(const StateRow& row, std::ostream* out) {
  *out << row.name;
}

class AdapterState : public AdapterTest, public testing::WithParamInterface<StateRow> {};

std::string text(bool value) {
  return value ? "true" : "false";
}
// An absent value reads "(none)", so a row can tell it from an empty string.
std::string text(const std::optional<std::string>& value) {
  return value.value_or("(none)");
}

AppModel& fresh(AdapterTest& t) {
  return t.make(false);
}
AppModel& unlocked(AdapterTest& t) {
  return t.make(true);
}
AppModel& locked(AdapterTest& t) {
  return t.lockedAccount();
}

const SecretString kMaster(nb_app::test::kPassword);

// Each row names a read, the state to start from, the change made on the AppModel itself, and the
// text expected before and after. For isLocked: an unlocked model reads "false", is locked behind
// the screens' back, and then reads "true".
const StateRow kStateRows[] = {
    {"hasAccount", fresh,
     [](auto& t, auto& m) {
       // A failed ASSERT leaves this lambda only; the test goes on and fails again on the value
       // after the change.
       ASSERT_TRUE(t.run(m.createAccount(kMaster)));
       t.run(m.loadState());
     },
     [](auto&, auto& s) { return text(s.hasAccount()); }, "false", "true"},
    {"isLocked", unlocked,
     [](auto& t, auto& m) {
       m.lock(false);
       // lock() returns before the vault's own lock has ended, so the row waits for it.
       t.run(m.waitForPendingLock());
     },
     [](auto&, auto& s) { return text(s.isLocked()); }, "false", "true"},
    {"errorMessage", fresh, [](auto&, auto& m) { m.setErrorMessage("It broke."); },
     [](auto&, auto& s) { return text(s.errorMessage()); }, "(none)", "It broke."},
    {"storageError", fresh,
     [](auto& t, auto& m) {
       // The detail "disk I/O error" does not appear in the expected message, which says just
       // "Internal error.".
       t.openError = nb_ffi::CoreError::internal("disk I/O error");
       t.run(m.loadState());
     },
     [](auto&, auto& s) { return text(s.storageError()); }, "(none)",
     "Nimbrale could not open your vault on this device (Internal error.). Your data has not "
     "been changed. Restart the app or free up storage, then try again."},
    {"biometricUnlockEnabled", unlocked,
     [](auto& t, auto& m) { t.run(m.setBiometricUnlock(true)); },
     [](auto&, auto& s) { return text(s.biometricUnlockEnabled()); }, "false", "true"},
    {"biometricPromptShown", locked, [](auto& t, auto& m) { t.run(m.unlockWithBiometrics()); },
     [](auto&, auto& s) { return text(s.biometricPromptShown()); }, "false", "true"},
    {"recheckIntervalDays", fresh,
     [](auto&, auto& m) {
       m.setPasswordRecheckInterval(nb_kit::PasswordRecheck::Interval::thirtyDays);
     },
     [](auto&, auto& s) { return std::to_string(s.recheckIntervalDays()); }, "14", "30"},
    {"passwordRequired", locked, [](auto& t, auto& m) { t.run(m.unlock(kMaster, std::nullopt)); },
     [](auto& t, auto& s) { return text(s.passwordRequired(t.now())); }, "true", "false"},
    {"serverURL", fresh, [](auto&, auto& m) { m.setServerURL("https://sync.example.org"); },
     [](auto&, auto& s) { return s.serverURL(); }, "", "https://sync.example.org"},
    {"deviceKeyFingerprint", fresh,
     [](auto& t, auto& m) {
       // The model has already loaded the fixture's first key. The fixture now offers a second
       // one, and the vault answers with a fingerprint that fits neither, which makes
       // checkDeviceKey() load again.
       t.deviceKey = std::make_shared<nb_kit_platform::EphemeralDeviceKey>(
           "0b6a1f52-3c44-4d2e-9f10-7a8b9c0d1e2f");
       t.vault->answerNext("deviceKeyFingerprint", std::string("another"));
       t.run(m.checkDeviceKey());
     },
     [](auto& t, auto& s) {
       // Which key's fingerprint it is, so that the row reads the same on every run.
       const auto shown = s.deviceKeyFingerprint();
       // Compares with the key the fixture holds at that moment: the first key before the change,
       // the second after it. Had the model kept the first key, the row would read "another" after
       // the change.
       if (!shown) return std::string("(none)");
       return *shown == nb_kit::fingerprint(*t.deviceKey) ? std::string("the loaded key's")
                                                          : std::string("another");
     },
     "the loaded key's", "the loaded key's"},
    {"hasStoredSecretKey", unlocked,
     [](auto& t, auto& m) {
       (void)t.secretKeys->save(nb_app::test::kSecretKey);
       // The model answers from what it last read, so a key saved straight to the store shows once
       // the state is loaded.
       t.run(m.loadState());
     },
     [](auto&, auto& s) { return text(s.hasStoredSecretKey()); }, "false", "true",
     // Read from the keyring with the state, for the unlock screen; nothing announces it.
     false},
};

TEST_P(AdapterState, ReadsTheModelAndAnnouncesItsChange) {
  const auto& row = GetParam();
  auto& m = row.start(*this);
  auto& s = adapt(m);
  EXPECT_EQ(row.read(*this, s), row.before);
  // Placed after the start state and the adapter are made, so that the signals of the set-up are
  // not counted.
  QSignalSpy changed(&s, &nb_screens::ScreenModel::changed);
  row.change(*this, m);
  EXPECT_EQ(row.read(*this, s), row.after);
  if (row.notifies) {
    // At least one, not exactly one: a single change may touch several fields, and each announces
    // itself.
    EXPECT_GE(changed.count(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Members, AdapterState, testing::ValuesIn(kStateRows),
                         [](const testing::TestParamInfo<StateRow>& row) {
                           return std::string(row.param.name);
                         });

// ---- operations: what the screens ask, done by the model ----

TEST_F(AdapterTest, SetsTheModelsErrorAndAnnouncesOnlyAChange) {
  auto& m = make();
  auto& s = adapt(m);
  QSignalSpy changed(&s, &nb_screens::ScreenModel::changed);
  s.setErrorMessage("It broke.");
  s.setErrorMessage("It broke.");
  EXPECT_EQ(m.errorMessage(), "It broke.");
  // Two equal calls, one signal: the second did not change the value. Clearing the message below
  // is a change again and makes it two.
  EXPECT_EQ(changed.count(), 1);
  s.setErrorMessage(std::nullopt);
  EXPECT_EQ(m.errorMessage(), std::nullopt);
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(AdapterTest, CreatesLocksAndUnlocksTheModelsVault) {
  auto& m = make();
  auto& s = adapt(m);
  EXPECT_EQ(s.vault(), m.vaultPointer());
  const auto key = run(s.createAccount(kMaster));
  ASSERT_TRUE(key) << m.errorMessage().value_or("");
  // True before loadState() has run, because the model also notes the key when it writes it.
  EXPECT_TRUE(s.hasStoredSecretKey());
  run(s.loadState());
  EXPECT_TRUE(m.hasAccount());
  EXPECT_FALSE(m.isLocked());
  // The model refuses a second account, whatever the service below does.
  EXPECT_EQ(run(s.createAccount(kMaster)), std::nullopt);
  EXPECT_EQ(s.errorMessage(), "An account already exists on this device.");
  // The refused attempt left the first account's key in the store.
  EXPECT_EQ(m.secretKeys().load()->view(), key->view());
  s.setErrorMessage(std::nullopt);

  // Without a key given, the Kit takes the stored one; with one given, as below, it takes that
  // instead.
  const auto kit = run(s.emergencyKit(std::nullopt));
  ASSERT_TRUE(kit);
  EXPECT_EQ(kit->secretKey.view(), key->view());
  EXPECT_EQ(run(s.emergencyKit(SecretString(nb_app::test::kNewKey)))->secretKey.view(),
            nb_app::test::kNewKey);

  m.lock(false);
  run(m.waitForPendingLock());
  run(s.unlock(SecretString("not the password"), std::nullopt));
  EXPECT_TRUE(m.isLocked());
  // A wrong password shows in two ways: the vault stays locked and there is a message to display.
  EXPECT_TRUE(s.errorMessage());
  // A pasted key keeps its line break; the model trims it.
  run(s.unlock(kMaster, SecretString(std::string(key->view()) + "\n")));
  EXPECT_FALSE(m.isLocked()) << m.errorMessage().value_or("");
}

TEST_F(AdapterTest, ReadsSetupCodesAsTheModelDoes) {
  auto& m = make();
  auto& s = adapt(m);
  EXPECT_EQ(s.parseSetupCode(SecretString("hello")), std::nullopt);
  // The message from the call through the screens is kept, cleared, and then compared with the one
  // the AppModel gives for the same text. Without the clearing, the second check could pass on the
  // old message.
  const auto refused = m.errorMessage();
  ASSERT_TRUE(refused);
  m.setErrorMessage(std::nullopt);
  EXPECT_EQ(m.parseSetupCode("hello"), std::nullopt);
  EXPECT_EQ(m.errorMessage(), refused);

  m.setErrorMessage(std::nullopt);
  EXPECT_EQ(run(s.readSetupCode("/nonexistent/kit.pdf")), std::nullopt);
  EXPECT_TRUE(s.errorMessage());
}

TEST_F(AdapterTest, AsksTheOwnerThroughTheGivenAuthority) {
  auto& s = adapt(make());
  EXPECT_TRUE(run(s.authenticate("Save the Emergency Kit, which contains your Secret Key")));
  // The reason arrived word for word, and the owner was asked once.
  EXPECT_EQ(reasons,
            std::vector<std::string>{"Save the Emergency Kit, which contains your Secret Key"});
}

}  // namespace
}  // namespace nb_app_screens
