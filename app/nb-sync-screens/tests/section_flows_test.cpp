// The Sync section over the application model, offscreen: what leaving the screen cancels, and
// the sign-out confirmation.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "model_fixture.hpp"
#include "nb_sync_screens/app_screens.hpp"
#include "nb_sync_screens/devices.hpp"
#include "nb_vault/app_windows.hpp"
#include "nb_vault/settings_window.hpp"

namespace nb_sync_screens {
namespace {

// Puts the Sync section into a real Settings window and works it by mouse and keyboard, then
// checks both the widgets and the service calls that result. A test first calls registered(),
// which leaves the model signed in on an in-memory server, and then settings(), which shows the
// window and fills in the navigation stack. Clicks find buttons by object name. The wrapped
// service can hold a call, queue its answer and count calls, so a test decides when the server
// replies.
const std::string kURL = "https://vault.example.org";
const std::string kPassword = "quietly lemon parsnip";
const std::string kSecretKey = "N1-T7PX2M-9QHRC-W4NDB-6ZHVS-E3YJA-5";

class SectionFlowsTest : public ModelFixture {
 protected:
  // Has to happen before settings(), which hands these screens to the section builder.
  SectionFlowsTest() { screens.screenContext = screenContext; }
  void registered() {
    // The server is saved before the account is registered on it. A failed ASSERT here ends
    // registered() alone; the calling test still runs on.
    ASSERT_TRUE(run(model->saveServer(kURL, {})));
    (void)secretKeys->save(kSecretKey);
    ASSERT_TRUE(run(model->registerAccount(nb_kit::SecretString("NB-SETUP-1"), "me@example.org",
                                           nb_kit::SecretString(kPassword))));
    settle();
  }
  // The Settings window with the Sync section in it, on screen.
  SyncSettingsSection* settings() {
    // Fresh in-memory defaults for the window, so no stored setting carries over from one test to
    // the next.
    nb_vault::SettingsWindowOptions options;
    options.sharedDefaults = std::make_shared<nb_kit::MemoryDefaults>();
    options.syncSection = syncSectionBuilder(screens);
    auto* settingsWindow = nb_vault::makeSettingsWindow(*model, options);
    stack = settingsWindow->stack();
    window(settingsWindow, nb_design::Scheme::light, {700, 900});
    settle();
    // The screens have no meta-object of their own.
    for (auto* w : settingsWindow->findChildren<QWidget*>()) {
      // Casts widget by widget, since a typed findChildren goes by the meta-object and could not
      // tell this class from its base.
      if (auto* section = dynamic_cast<SyncSettingsSection*>(w)) return section;
    }
    ADD_FAILURE() << "no Sync section";
    return nullptr;
  }
  // Looks the button up by object name at any depth below the given widget. The visibility check
  // makes a hidden button fail the test, where a synthetic click could otherwise reach something
  // no user can press.
  static void click(QWidget* in, const char* name) {
    auto* button = in->findChild<QAbstractButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(button->isVisible()) << name;
    QTest::mouseClick(button, Qt::LeftButton);
  }

  Screens screens;
  // Null until settings() has run; the window owns the stack.
  nb_design::NavStack* stack = nullptr;
};

TEST_F(SectionFlowsTest, LeavingTheScreenCancelsTheServerRefreshAndComingBackAsksAgain) {
  registered();
  const auto before = model->serverInfo();
  ASSERT_TRUE(before);
  // Differs from the current info in two fields, so comparing the model's info shows which of the
  // two answers it kept.
  nb_kit::ServerInfo later = *before;
  later.version = "9.9.9";
  later.multiUser = !later.multiUser;
  // The hold must be in place before settings() shows the section, because showing it sends the
  // refresh that has to be left waiting.
  vault->hold("serverInfo");
  vault->answerNext("serverInfo", later);
  // Taken after registration, so calls made while signing in do not count towards the checks
  // below.
  const int details = vault->count("accountDetails");
  auto* section = settings();
  ASSERT_EQ(vault->waiting("serverInfo"), 1u);

  // Devices over Settings: the section is off screen when the server answers.
  click(section, "devices");
  settle();
  ASSERT_NE(dynamic_cast<DevicesView*>(stack->top()), nullptr);
  ASSERT_FALSE(section->isVisible());
  vault->release("serverInfo");
  settle();
  EXPECT_EQ(model->serverInfo(), before);
  // The account details are asked for after the server info. An unchanged count shows that the
  // cancelled refresh stopped there and did not go on to its next call.
  EXPECT_EQ(vault->count("accountDetails"), details);

  // Back on screen it asks again, and keeps that answer.
  vault->answerNext("serverInfo", later);
  // Popping the devices screen makes the section visible again, and that starts the new refresh.
  stack->pop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->serverInfo() == std::optional(later); }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return vault->count("accountDetails") == details + 1; }));
}

TEST_F(SectionFlowsTest, SignOutAsksFirstAndOnlyTheConfirmationSignsOut) {
  registered();
  auto* section = settings();
  ASSERT_EQ(section->look().group, SyncSectionLook::Group::signedIn);

  click(section, "signOutServer");
  // QPointer turns null when the box is destroyed, so the waits on !box below see its deletion and
  // not merely its closing.
  QPointer<QMessageBox> box = section->signOutConfirmation();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Sign out of the server?");
  EXPECT_EQ(box->findChild<QPushButton*>("confirmSignOut")->text(), "Sign out");
  // A second click while it is open opens no second one.
  click(section, "signOutServer");
  // The same box as before: the second click neither replaced nor closed it.
  EXPECT_EQ(section->signOutConfirmation(), box);

  // Esc cancels, as "Cancel" does: nothing is sent, the session stays.
  QTest::keyClick(box, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !box; }));
  settle();
  EXPECT_EQ(vault->count("logout"), 0);
  EXPECT_TRUE(model->sync().isLoggedIn());
  click(section, "signOutServer");
  box = section->signOutConfirmation();
  ASSERT_NE(box, nullptr);
  QTest::mouseClick(box->findChild<QPushButton*>("cancelSignOut"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !box; }));
  settle();
  EXPECT_EQ(vault->count("logout"), 0);
  EXPECT_EQ(section->look().group, SyncSectionLook::Group::signedIn);

  click(section, "signOutServer");
  box = section->signOutConfirmation();
  ASSERT_NE(box, nullptr);
  QTest::mouseClick(box->findChild<QPushButton*>("confirmSignOut"), Qt::LeftButton);
  // Waits for the session to end, not for the box to close, because the logout is still running
  // when the click returns.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model->sync().isLoggedIn(); }));
  settle();
  // Exactly one call over the whole test: the two cancelled rounds added none.
  EXPECT_EQ(vault->count("logout"), 1);
  EXPECT_EQ(section->look().group, SyncSectionLook::Group::signIn);
  EXPECT_TRUE(section->findChild<QWidget*>("signInServer")->isVisible());
  // Signing out by choice leads to the plain sign-in group, without the notice for a removed
  // device.
  EXPECT_FALSE(section->findChild<QWidget*>("deviceRemoved")->isVisible());
  EXPECT_FALSE(model->errorMessage());
}

}  // namespace
}  // namespace nb_sync_screens
