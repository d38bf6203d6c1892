// The Settings window offscreen over a stand-in model: the lock matrix, the theme push, the
// sign-out sequence and the error alert.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "nb_design/controls.hpp"
#include "nb_design/text.hpp"
#include "nb_vault/settings_window.hpp"
#include "vault_fixture.hpp"

namespace nb_vault {
namespace {

using nb_vault_test::until;
using nb_vault_test::wait;
using Interval = nb_kit::PasswordRecheck::Interval;

// Runs the Settings window over a SettingsSource whose callbacks read and write this fixture's
// members. A test either changes a member, calls refresh() and looks at the widgets, or works a
// widget and looks at the member. Theme, biometry and sign-out calls are coroutines, so their
// effects are awaited with until() or by processing events before they are checked.
class SettingsWindowTest : public nb_vault_test::VaultFixture {
 protected:
  // Members with initialisers are ready before this body runs, so source() can already hand over
  // both defaults stores.
  SettingsWindowTest() {
    settings = new SettingsWindow(source());
    root = window(settings, nb_design::Scheme::light, {460, 900});
  }
  // The callbacks capture this and therefore see later changes to the members. The two stores are
  // passed as shared pointers instead: write into them, because pointing standard or shared at a
  // new store would not reach the window.
  SettingsSource source() {
    return {
        .isLocked = [this] { return locked; },
        .biometricUnlockEnabled = [this] { return biometric; },
        .biometryAvailable = [this] { return available; },
        .biometryName = [] { return QStringLiteral("system authentication"); },
        .serverURL = [this] { return serverURL; },
        .policy = [this] { return policy; },
        .setPolicy = [this](nb_kit_flows::AutoLockPolicy p) { policy = p; },
        .recheckInterval = [this] { return interval; },
        .setRecheckInterval = [this](Interval i) { interval = i; },
        .errorMessage = [this] { return errorMessage; },
        .setErrorMessage = [this](std::optional<std::string> m) { errorMessage = std::move(m); },
        .standardDefaults = standard,
        .sharedDefaults = shared,
        .setThemeSync = [this](bool on) -> nb_kit::Task<void> {
          // This is the same key that pushThemeToVault reads below, so the switch decides whether
          // a later push gets through.
          shared->set("colorTheme.sync", on);
          co_return;
        },
        // The model's rule: only with theme sync on and the vault open.
        .pushThemeToVault = [this]() -> nb_kit::Task<void> {
          // Counted before the check, so pushes tells how often the window asked, and vaultTheme
          // tells whether anything arrived.
          ++pushes;
          if (!shared->boolean("colorTheme.sync").value_or(false) || locked) co_return;
          // The theme comes from the shared store and the appearance from the standard one; a
          // value written to the wrong store would be missing here.
          vaultTheme = {shared->string("colorTheme"), standard->string("appearance")};
        },
        .setBiometricUnlock = [this](bool) -> nb_kit::Task<void> {
          // Reports a failure and leaves biometric as it was, which gives the switch a state to
          // spring back to.
          errorMessage = "System authentication is not available.";
          co_return;
        },
        .lock = [this] { locked = true; },
        .signOutDevice = [this](bool discard) -> nb_kit::Task<std::optional<std::string>> {
          signOuts.push_back(discard);
          // The first attempt, with discard false, fails and leads to the problem box; with
          // discard true the sign-out succeeds.
          if (!discard) co_return std::string("The server could not be reached.");
          co_return std::nullopt;
        },
        .deleteAccount = {},
        .syncSection = {},
        .browserSection = {},
        .importExportSection = {},
        .emergencyKitSection = {},
    };
  }
  SettingsView* view() { return settings->view(); }

  bool locked = false;
  bool biometric = true;
  bool available = true;
  std::string serverURL = "https://sync.example.com";
  // Differs from what the tests choose later (ten minutes against never), so the new value proves
  // that the choice arrived.
  nb_kit_flows::AutoLockPolicy policy{nb_kit_flows::AutoLockPolicy::IdleTimeout::tenMinutes, true};
  Interval interval = Interval::fourteenDays;
  std::optional<std::string> errorMessage;
  std::shared_ptr<nb_kit::MemoryDefaults> standard = std::make_shared<nb_kit::MemoryDefaults>();
  std::shared_ptr<nb_kit::MemoryDefaults> shared = std::make_shared<nb_kit::MemoryDefaults>();
  int pushes = 0;
  nb_kit::SyncedTheme vaultTheme;
  std::vector<bool> signOuts;
  SettingsWindow* settings;
  QWidget* root;
};

TEST_F(SettingsWindowTest, LockedDisablesWhatWouldWeakenTheLock) {
  struct Row {
    QWidget* widget;
    bool unlocked;
    bool whileLocked;
  };
  // Built anew on each call, so the widgets are looked up again after the refresh.
  const auto rows = [&] {
    return std::vector<Row>{
        {view()->swatches(), true, true},
        {view()->appearance(), true, true},
        {view()->syncTheme(), true, false},
        {view()->autoLock(), true, false},
        {view()->lockOnSleep(), true, false},
        {view()->biometric(), true, false},
        {view()->recheck(), true, false},
        {view()->signOutButton(), true, false},
        {view()->deleteAccountButton(), true, false},
        {view()->lockNowButton(), true, false},
    };
  };
  for (const auto& r : rows())
    EXPECT_EQ(r.widget->isEnabled(), r.unlocked) << r.widget->objectName().toStdString();
  view()->lockNowButton()->click();
  EXPECT_TRUE(locked);
  // Clicking the button merely set the fixture's flag; refresh() makes the view read it again.
  view()->refresh();
  for (const auto& r : rows())
    EXPECT_EQ(r.widget->isEnabled(), r.whileLocked) << r.widget->objectName().toStdString();
  // Neither the question nor "Sign Out Anyway" can be reached while locked.
  view()->askToSignOut();
  // The method is called directly, past the disabled button, so this shows that askToSignOut()
  // checks the lock itself.
  EXPECT_EQ(view()->signOutQuestionBox(), nullptr);
}

TEST_F(SettingsWindowTest, BiometryAndServerShapeTheSections) {
  EXPECT_EQ(view()->biometric()->text(), "Unlock with system authentication");
  EXPECT_TRUE(view()->recheckRow()->isVisible());
  EXPECT_EQ(view()->recheck()->currentText(), "Every 14 days");
  available = false;
  // An empty address stands for a vault without a server, which hides sign-out and changes the
  // footer.
  serverURL.clear();
  view()->refresh();
  EXPECT_FALSE(view()->biometric()->isEnabled());
  EXPECT_TRUE(view()->recheckRow()->isVisible());  // the model still has it on
  EXPECT_FALSE(view()->signOutButton()->isVisible());
  EXPECT_EQ(view()->accountSection()->footer()->text(),
            "This vault is only on this computer. Delete Account removes it permanently.");
  // A failed switch springs back to the model's state, and the error shows.
  available = true;
  view()->refresh();
  view()->biometric()->click();
  // The click flips the switch and starts the coroutine. Its error has to be in errorMessage
  // before refresh() puts the switch back to biometric, still true, and shows the alert.
  QApplication::processEvents();
  view()->refresh();
  EXPECT_TRUE(view()->biometric()->isChecked());
  EXPECT_EQ(view()->errorAlert()->shownText(), "System authentication is not available.");
  // OK clears the model's message.
  view()->errorAlert()->dialog()->accept();
  QApplication::processEvents();
  EXPECT_EQ(errorMessage, std::nullopt);
  // Choices reach the model.
  view()->autoLock()->setCurrentIndex(5);
  // QComboBox emits activated for a user's choice but not for setCurrentIndex(), so the test sends
  // the signal itself.
  Q_EMIT view()->autoLock()->activated(5);
  EXPECT_EQ(policy.idleTimeout_, nb_kit_flows::AutoLockPolicy::IdleTimeout::never);
  view()->lockOnSleep()->click();
  EXPECT_FALSE(policy.lockOnBackground);
}

TEST_F(SettingsWindowTest, TheVersionIsTheProgramsOrElseThisBuilds) {
  // The check below needs an unset version, and the value is shared by the whole process.
  ASSERT_TRUE(QCoreApplication::applicationVersion().isEmpty());
  EXPECT_EQ(view()->version()->text(), NB_VERSION);
  QCoreApplication::setApplicationVersion("2.4.1");
  SettingsWindow other(source());
  // Reset before the check, so the text must have been taken when the window was built, and later
  // tests find the version empty again.
  QCoreApplication::setApplicationVersion({});
  EXPECT_EQ(other.view()->version()->text(), "2.4.1");
}

TEST_F(SettingsWindowTest, ASwatchWritesTheThemeAndThePushReachesTheVaultOnlyWithSyncOn) {
  QTest::mouseClick(view()->swatches()->swatch(nb_design::NBColorTheme::crimson), Qt::LeftButton);
  until([&] { return pushes == 1; });
  EXPECT_EQ(shared->string("colorTheme"), "crimson");
  // With sync off the choice is stored on this computer and a push is asked for, but it stops at
  // the sync check.
  EXPECT_EQ(vaultTheme.theme, std::nullopt);
  // The same swatch again is no change.
  QTest::mouseClick(view()->swatches()->swatch(nb_design::NBColorTheme::crimson), Qt::LeftButton);
  // Gives an unwanted second push the chance to run before the count is checked.
  QApplication::processEvents();
  EXPECT_EQ(pushes, 1);
  view()->syncTheme()->click();
  QApplication::processEvents();
  view()->refresh();
  EXPECT_TRUE(view()->syncTheme()->isChecked());
  QTest::mouseClick(view()->swatches()->swatch(nb_design::NBColorTheme::ocean), Qt::LeftButton);
  until([&] { return vaultTheme.theme == "ocean"; });
  EXPECT_EQ(vaultTheme.theme, "ocean");
  // Index 2 is the dark appearance. It travels in the same push as the theme but is stored in the
  // standard defaults.
  view()->appearance()->setSelected(2);
  until([&] { return vaultTheme.appearance == "dark"; });
  EXPECT_EQ(standard->string("appearance"), "dark");
}

TEST_F(SettingsWindowTest, SignOutAsksThenOffersASecondChanceAfterAFailedFinalSync) {
  view()->signOutButton()->click();
  QMessageBox* box = view()->signOutQuestionBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Sign out of Nimbrale on this computer?");
  box->findChild<QPushButton*>("confirmSignOut")->click();
  // The problem box appears once the coroutine has returned its error, so it can't be expected
  // straight after the click.
  until([&] { return view()->signOutProblemBox() != nullptr; });
  QMessageBox* problem = view()->signOutProblemBox();
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->text(), "Couldn't sync before signing out");
  EXPECT_EQ(problem->informativeText(),
            "The server could not be reached. Changes made on this computer that haven't synced "
            "yet will be lost.");
  problem->findChild<QPushButton*>("signOutAnyway")->click();
  until([&] { return signOuts.size() == 2; });
  // Checks the order as well as the values: a normal sign-out first, and discarding changes after
  // the second confirmation.
  EXPECT_EQ(signOuts, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace nb_vault
