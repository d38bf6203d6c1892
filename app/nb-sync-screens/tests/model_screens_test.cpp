// The sync screens over the application model, offscreen: registration in setup mode, the
// server screen's refusal, signing in with an approval from a second device, syncing and the
// integrity alarm, the alerts over the window, what leaving the Sync section cancels, and the
// sign-out confirmation.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "model_fixture.hpp"
#include "nb_design/controls.hpp"
#include "nb_design/text.hpp"
#include "nb_screens/onboarding.hpp"
#include "nb_sync_screens/app_screens.hpp"
#include "nb_sync_screens/devices.hpp"
#include "nb_vault/app_windows.hpp"
#include "nb_vault/settings_window.hpp"

namespace nb_sync_screens {
namespace {

// Shared by the tests that save a server address, by the second device and by the sign-in screens,
// so they all reach the same in-memory server. The section shows this value without its scheme.
const std::string kURL = "https://vault.example.org";
const std::string kPassword = "quietly lemon parsnip";
// Goes into this device's key store and is also given to the second device and typed on the
// welcome page, so the sign-ins are for one account. A login with another value would not match
// the account registered().
const std::string kSecretKey = "N1-T7PX2M-9QHRC-W4NDB-6ZHVS-E3YJA-5";

// The tests click and type in real widgets, let the event loop run until the model has answered,
// then compare the screen with the model. registered() and secondDevice() prepare the account on
// the server; settings() opens the window afterwards when a test needs the section to start from
// that state.
class ModelScreensTest : public ModelFixture {
 protected:
  // The base constructor has already put the model and host name into screenContext, so this copy
  // is complete. Later changes to screenContext do not reach screens.
  ModelScreensTest() { screens.screenContext = screenContext; }
  // The Settings window with the sync screens' sections in it.
  SyncSettingsSection* settings() {
    nb_vault::SettingsWindowOptions options;
    // Preferences held in memory start empty for each window, so one test's settings cannot carry
    // over into the next.
    options.sharedDefaults = std::make_shared<nb_kit::MemoryDefaults>();
    options.syncSection = syncSectionBuilder(screens);
    options.importExportSection = importExportSectionBuilder(screens);
    auto* settingsWindow = nb_vault::makeSettingsWindow(*model, options);
    // Kept for the tests, which read the stack's top and depth to see which screen is showing. It
    // belongs to the window opened here and is replaced if settings() is called again.
    stack = settingsWindow->stack();
    window(settingsWindow, nb_design::Scheme::light, {700, 900});
    settle();
    return only<SyncSettingsSection>(settingsWindow);
  }
  // The one widget of this type.
  template <class W>
  static W* only(QWidget* in) {
    const auto found = in->findChildren<W*>();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
    // With no match, value(0) below gives null instead of reading past the list.
    EXPECT_EQ(found.size(), 1);
    return found.value(0);
  }
  template <class W>
  static W* find(QObject* in, const char* name) {
    // Searches the whole tree below the given object by Qt object name. A name that is missing, or
    // that belongs to another widget type, gives null.
    return in->findChild<W*>(name);
  }
  // The account registered on the server from this device, signed in.
  void registered() {
    // The address has to be stored before the account can be registered on it. A failed ASSERT
    // here leaves this helper, not the test that called it.
    ASSERT_TRUE(run(model->saveServer(kURL, {})));
    (void)secretKeys->save(kSecretKey);
    // The secret key is not an argument of this call, which is why it was put in the key store
    // first.
    ASSERT_TRUE(run(model->registerAccount(nb_kit::SecretString("NB-SETUP-1"), "me@example.org",
                                           nb_kit::SecretString(kPassword))));
    settle();
  }

  // A second device of the account, approved by this one while it is signed in.
  std::shared_ptr<nb_kit_memory::MockVaultService> secondDevice() {
    // Call this after registered() and before this device signs out: the approval below is sent
    // through this device's own session.
    const nb_kit::SecretString password(kPassword);
    const nb_kit::SecretString key(kSecretKey);
    // The new service shares the server, and so the account, but has its own key store, so neither
    // device overwrites the other's keys.
    auto other = std::make_shared<nb_kit_memory::MockVaultService>(
        true, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), server);
    EXPECT_TRUE(run(other->configureServer(kURL, {})));
    EXPECT_TRUE(run(other->setDeviceKey(std::make_shared<nb_kit_platform::EphemeralDeviceKey>(
                                            "0d6f1d8e-5a3b-4c2d-9e1f-2a3b4c5d6e7f"),
                                        "desk", nb_kit::DevicePlatform::linux)));
    // The right password and secret key are not enough for an unknown device: its first login ends
    // as pending.
    EXPECT_EQ(run(other->login(password, key, std::nullopt)),
              nb_kit::Result<nb_kit::LoginOutcome>(nb_kit::LoginOutcome::pendingApproval));
    // The id is the one given to the device key above; approving another id would leave this
    // device pending.
    EXPECT_TRUE(run(memory->approveDevice("0d6f1d8e-5a3b-4c2d-9e1f-2a3b4c5d6e7f")));
    EXPECT_TRUE(run(other->login(password, key, std::nullopt)));
    return other;
  }
  // The other device approves the one waiting (this one).
  void approveThisDeviceFrom(nb_kit_memory::MockVaultService& other) {
    // Needs the other device to be signed in still. Every pending device is approved, which here
    // is one, as the second device was approved earlier.
    auto devices = run(other.listDevices());
    ASSERT_TRUE(devices);
    for (const auto& d : *devices) {
      if (d.isPending()) {
        ASSERT_TRUE(run(other.approveDevice(d.id)));
      }
    }
  }

  Screens screens;
  // Null until settings() has run. The welcome page test has no Settings window and does not use
  // it.
  nb_design::NavStack* stack = nullptr;
};

TEST_F(ModelScreensTest, RegistrationOnAServerInSetupMode) {
  ASSERT_TRUE(run(model->saveServer(kURL, {})));
  (void)secretKeys->save(kSecretKey);
  auto* section = settings();
  // The choice of group depends on the server's answer, which arrives after the window is shown.
  // Checking the look earlier would race with it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->serverInfo().has_value(); }));
  settle();
  EXPECT_EQ(section->look().group, SyncSectionLook::Group::registerOnly);
  EXPECT_EQ(section->look().serverValue, "vault.example.org");
  QTest::mouseClick(find<QAbstractButton>(section, "registerServer"), Qt::LeftButton);
  settle();
  // The cast gives null when another screen is on top, so the check below also proves that the
  // click pushed the registration screen.
  auto* view = dynamic_cast<RegisterServerView*>(stack->top());
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->button()->isEnabled());
  QTest::keyClicks(view->emailField(), "me@example.org");
  QTest::keyClicks(view->tokenField(), "NB-SETUP-1");
  QTest::keyClicks(view->passwordField(), QString::fromStdString(kPassword));
  ASSERT_TRUE(view->button()->isEnabled());
  QTest::mouseClick(view->button(), Qt::LeftButton);
  // Depth 1 means only the section's own page is left: the registration screen has popped itself.
  // From here on the test reads the section and no longer touches view.
  ASSERT_TRUE(QTest::qWaitFor([&] { return stack->depth() == 1; }));
  EXPECT_TRUE(model->sync().isLoggedIn());
  settle();
  EXPECT_EQ(section->look().group, SyncSectionLook::Group::signedIn);
  EXPECT_FALSE(model->errorMessage());
}

TEST_F(ModelScreensTest, TheServerScreenRefusesPlainHttpToARemoteHost) {
  auto* section = settings();
  EXPECT_EQ(section->look().serverValue, "Not set up");
  QTest::mouseClick(find<QAbstractButton>(section, "serverSettings"), Qt::LeftButton);
  settle();
  auto* view = dynamic_cast<ServerSettingsView*>(stack->top());
  ASSERT_NE(view, nullptr);
  QTest::keyClicks(view->fields()->urlField(), "http://vault.example.org");
  QTest::mouseClick(view->saveButton(), Qt::LeftButton);
  // Saving finishes later than the click, so the test waits for the error before it looks at the
  // stack.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->errorMessage().has_value(); }));
  EXPECT_EQ(*model->errorMessage(), "Server URL must use https.");
  // A refused save keeps the screen open with the typed address in it, so the user can correct it.
  EXPECT_EQ(stack->top(), view);
  EXPECT_EQ(view->fields()->url(), "http://vault.example.org");
}

TEST_F(ModelScreensTest, ThreeStoredPinsShowTwoAndSaveLeavesTheScreen) {
  const std::string a = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  const std::string b = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA=";
  const std::string c = "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCA=";
  // Three pins go in, but the screen has two fields. It shows a and b; clearing b and saving
  // leaves {a}, so c, which was not shown, is dropped as well: the saved list comes from the
  // fields.
  ASSERT_TRUE(run(model->saveServer(kURL, {a, b, c})));
  auto* section = settings();
  QTest::mouseClick(find<QAbstractButton>(section, "serverSettings"), Qt::LeftButton);
  settle();
  auto* view = dynamic_cast<ServerSettingsView*>(stack->top());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->fields()->primaryPin().toStdString(), a);
  EXPECT_EQ(view->fields()->backupPin().toStdString(), b);
  view->fields()->setBackupPin("");
  QTest::mouseClick(view->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return stack->depth() == 1; }));
  EXPECT_EQ(model->serverPins(), std::vector<std::string>{a});
}

TEST_F(ModelScreensTest, SignInWaitsForApprovalFromASecondDeviceThenContinues) {
  registered();
  // This has to come before the sign-out below, while this device can still approve another one.
  auto other = secondDevice();
  // This device leaves and comes back as a new device.
  run(model->signOutOfServer());
  // With a new identity the server does not recognise this device, so the sign-in below stops at
  // pending instead of finishing.
  ASSERT_TRUE(run(memory->resetDeviceIdentity()));

  auto* section = settings();
  ASSERT_EQ(section->look().group, SyncSectionLook::Group::signIn);
  QTest::mouseClick(find<QAbstractButton>(section, "signInServer"), Qt::LeftButton);
  auto* sheet = dynamic_cast<SignInAgainView*>(section->signInSheet());
  ASSERT_NE(sheet, nullptr);
  QTest::keyClicks(sheet->passwordField(), QString::fromStdString(kPassword));
  sheet->button()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->pending(); }));
  EXPECT_EQ(sheet->button()->text(), "I approved it. Continue");

  // The other device approves it through its approval sheet.
  nb_kit_flows::SyncController otherSync(other, std::make_shared<nb_kit::MemoryDefaults>(),
                                         std::chrono::seconds(2), std::chrono::seconds(900),
                                         nullptr, scheduler);
  auto devices = run(other->listDevices());
  ASSERT_TRUE(devices);
  std::optional<nb_kit::DeviceInfo> waiting;
  for (const auto& d : *devices) {
    if (d.isPending()) waiting = d;
  }
  ASSERT_TRUE(waiting);
  // QPointer turns null when the sheet is deleted, which is how the wait below sees that the
  // approval went through and the sheet closed.
  QPointer<DeviceApprovalSheet> approval =
      new DeviceApprovalSheet(section->window(), otherSync, {}, *waiting);
  approval->open();
  approval->findChild<nb_design::NBButton*>("approveDevice")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !approval; }));

  // The sheet deletes itself on success, leaving the plain pointer dangling, so the wait reads
  // this guarded one.
  QPointer<SignInAgainView> open = sheet;
  sheet->button()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !open; }));
  EXPECT_TRUE(model->sync().isLoggedIn());
  EXPECT_FALSE(model->errorMessage());
}

TEST_F(ModelScreensTest, ATamperedVaultRaisesTheAlertAndTheBannerStaysAfterOK) {
  registered();
  auto* section = settings();
  auto* alerts = new SyncAlerts(section->window(), *model);
  model->didUnlock();
  // The unlock may have started a sync of its own. It must end before the tampering is switched
  // on, or it would use up the tampered answer meant for the click.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model->sync().isSyncing(); }));
  server->setTamperOnNextSync(true);
  QTest::mouseClick(find<QAbstractButton>(section, "syncNow"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return alerts->integrityAlert() != nullptr; }));
  EXPECT_TRUE(section->alarmSection()->isVisible());
  alerts->integrityAlert()->findChild<QPushButton*>("integrityOK")->click();
  settle();
  EXPECT_EQ(alerts->integrityAlert(), nullptr);
  // OK dismisses the alert alone. The alarm stays in the model, and with it the banner and the
  // disabled sync button.
  EXPECT_TRUE(model->sync().integrityAlarm().has_value());
  EXPECT_TRUE(section->alarmSection()->isVisible());
  EXPECT_FALSE(find<QAbstractButton>(section, "syncNow")->isEnabled());
}

TEST_F(ModelScreensTest, TheRestoredItemsAlertClearsTheCount) {
  auto* section = settings();
  auto* alerts = new SyncAlerts(section->window(), *model);
  // Setting the count directly stands in for a sync that restored three items; the number appears
  // at the start of the alert's text.
  model->sync().setRestoredItemCount(3);
  settle();
  ASSERT_NE(alerts->restoredAlert(), nullptr);
  EXPECT_TRUE(alerts->restoredAlert()->informativeText().startsWith("3 item(s) deleted"));
  alerts->restoredAlert()->findChild<QPushButton*>("restoredOK")->click();
  settle();
  // OK also sets the count back to zero, so the same items are not announced again.
  EXPECT_EQ(model->sync().restoredItemCount(), 0);
  EXPECT_EQ(alerts->restoredAlert(), nullptr);
}

TEST_F(ModelScreensTest, ANewComputerSignsInByHandFromTheWelcomePageOnceApproved) {
  registered();
  auto other = secondDevice();
  // This computer is new to the account (and its server setting is gone).
  run(model->signOutOfServer());
  ASSERT_TRUE(run(memory->resetDeviceIdentity()));
  // A copy, so the fixture's context stays as it was. The page itself reads the scripted model,
  // while the sign-in maker added next works on the real one.
  auto context = screenContext;
  context.manualSignIn = manualSignInMaker(*model, screens);
  auto* onboarding = new nb_screens::OnboardingView(context);
  window(onboarding, nb_design::Scheme::light, {700, 900});
  QTest::mouseClick(find<QAbstractButton>(onboarding, "signInExisting"), Qt::LeftButton);
  settle();
  auto* view = dynamic_cast<NewDeviceSignInView*>(onboarding->top());
  ASSERT_NE(view, nullptr);
  // The address saved before the sign-out is already filled in, so the test types only the other
  // three fields.
  EXPECT_EQ(view->fields()->url().toStdString(), kURL);
  EXPECT_FALSE(view->button()->isEnabled());
  // An e-mail with spaces around it is the model's to trim.
  QTest::keyClicks(view->emailField(), " me@example.org ");
  QTest::keyClicks(view->passwordField(), QString::fromStdString(kPassword));
  QTest::keyClicks(view->secretKeyField(), QString::fromStdString(kSecretKey));
  ASSERT_TRUE(view->button()->isEnabled());
  QTest::mouseClick(view->button(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->pending(); }));
  // The streamed message is evaluated only when the check fails, so an empty optional is not read
  // here.
  ASSERT_FALSE(model->errorMessage()) << *model->errorMessage();
  EXPECT_EQ(view->button()->text(), "I approved it. Continue");
  EXPECT_FALSE(view->fields()->urlField()->isVisible());
  EXPECT_TRUE(find<QWidget>(view, "pendingFingerprint")->isVisible());

  approveThisDeviceFrom(*other);
  QTest::mouseClick(view->button(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->sync().isLoggedIn(); }));
  // The fields are cleared after the login is complete, so this is a separate wait. The password
  // and secret key go; the e-mail stays exactly as typed, spaces included.
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->passwordField()->text().isEmpty(); }));
  EXPECT_TRUE(view->secretKeyField()->text().isEmpty());
  EXPECT_EQ(view->emailField()->text(), " me@example.org ");
  EXPECT_FALSE(model->errorMessage());
}

TEST_F(ModelScreensTest, TheImportAndExportLinksPushTheirScreensOnTheSettingsStack) {
  auto* section = settings();
  auto* links = only<ImportExportSection>(section->window());
  ASSERT_FALSE(model->isLocked());
  ASSERT_TRUE(links->section()->isEnabled());
  model->lock(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->isLocked(); }));
  // A locked vault disables both links; the unlock below has to finish before they can be clicked.
  EXPECT_FALSE(links->section()->isEnabled());
  run(model->unlock(nb_kit::SecretString(kPassword), nb_kit::SecretString(kSecretKey)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isLocked(); }));
  ASSERT_TRUE(links->section()->isEnabled());
  QTest::mouseClick(find<QAbstractButton>(links, "importItems"), Qt::LeftButton);
  ASSERT_NE(dynamic_cast<ImportView*>(stack->top()), nullptr);
  // Back to the section's page, so the export link is on screen for the next click.
  stack->pop();
  QAbstractButton* exportLink = nullptr;
  for (auto* b : links->findChildren<QAbstractButton*>()) {
    // This link is picked by its accessible name, so changing that text breaks the test.
    if (b->accessibleName() == "Export encrypted backup") exportLink = b;
  }
  ASSERT_NE(exportLink, nullptr);
  QTest::mouseClick(exportLink, Qt::LeftButton);
  EXPECT_NE(dynamic_cast<ExportView*>(stack->top()), nullptr);
}

TEST_F(ModelScreensTest, LeavingTheScreenCancelsTheServerRefreshAndComingBackAsksAgain) {
  registered();
  const auto before = model->serverInfo();
  ASSERT_TRUE(before);
  nb_kit::ServerInfo later = *before;
  // Two fields differ from the first answer, so the comparisons below can tell whether the new one
  // was kept or dropped.
  later.version = "9.9.9";
  later.multiUser = !later.multiUser;
  // Must be set before settings(): showing the section sends the request, which then waits here
  // until the test releases it.
  vault->hold("serverInfo");
  vault->answerNext("serverInfo", later);
  const int details = vault->count("accountDetails");
  auto* section = settings();
  ASSERT_EQ(vault->waiting("serverInfo"), 1u);

  // Devices over Settings: the section is off screen when the server answers.
  QTest::mouseClick(find<QAbstractButton>(section, "devices"), Qt::LeftButton);
  settle();
  ASSERT_NE(dynamic_cast<DevicesView*>(stack->top()), nullptr);
  ASSERT_FALSE(section->isVisible());
  vault->release("serverInfo");
  settle();
  // The answer came while the section was hidden, so the model keeps the old value, and the
  // account details that would follow are not requested.
  EXPECT_EQ(model->serverInfo(), before);
  EXPECT_EQ(vault->count("accountDetails"), details);

  // Back on screen it asks again, and keeps that answer.
  vault->answerNext("serverInfo", later);
  stack->pop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->serverInfo() == std::optional(later); }));
  // If the count was 1 before the window opened, it stayed 1 through the cancelled refresh and is
  // 2 now.
  ASSERT_TRUE(QTest::qWaitFor([&] { return vault->count("accountDetails") == details + 1; }));
}

TEST_F(ModelScreensTest, SignOutAsksFirstAndOnlyTheConfirmationSignsOut) {
  registered();
  auto* section = settings();
  ASSERT_EQ(section->look().group, SyncSectionLook::Group::signedIn);

  QTest::mouseClick(find<QAbstractButton>(section, "signOutServer"), Qt::LeftButton);
  // The box deletes itself when it closes, so the guarded pointer turning null marks the end of
  // each round below.
  QPointer<QMessageBox> box = section->signOutConfirmation();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Sign out of the server?");
  EXPECT_EQ(box->findChild<QPushButton*>("confirmSignOut")->text(), "Sign out");
  // A second click while it is open opens no second one.
  QTest::mouseClick(find<QAbstractButton>(section, "signOutServer"), Qt::LeftButton);
  EXPECT_EQ(section->signOutConfirmation(), box);

  // Esc cancels, as "Cancel" does: nothing is sent, the session stays.
  QTest::keyClick(box, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !box; }));
  settle();
  // Counted at the service after the event loop has settled, so a logout sent late would show up
  // here too.
  EXPECT_EQ(vault->count("logout"), 0);
  EXPECT_TRUE(model->sync().isLoggedIn());
  QTest::mouseClick(find<QAbstractButton>(section, "signOutServer"), Qt::LeftButton);
  box = section->signOutConfirmation();
  ASSERT_NE(box, nullptr);
  QTest::mouseClick(box->findChild<QPushButton*>("cancelSignOut"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !box; }));
  settle();
  EXPECT_EQ(vault->count("logout"), 0);
  EXPECT_EQ(section->look().group, SyncSectionLook::Group::signedIn);

  QTest::mouseClick(find<QAbstractButton>(section, "signOutServer"), Qt::LeftButton);
  box = section->signOutConfirmation();
  ASSERT_NE(box, nullptr);
  QTest::mouseClick(box->findChild<QPushButton*>("confirmSignOut"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model->sync().isLoggedIn(); }));
  settle();
  // The box was opened three times, and only the confirmed round reached the service.
  EXPECT_EQ(vault->count("logout"), 1);
  // The server already has an account, so the section offers signing in rather than registering.
  // The notice for a removed device stays hidden, since the user asked for this sign-out.
  EXPECT_EQ(section->look().group, SyncSectionLook::Group::signIn);
  EXPECT_TRUE(section->findChild<QWidget*>("signInServer")->isVisible());
  EXPECT_FALSE(section->findChild<QWidget*>("deviceRemoved")->isVisible());
  EXPECT_FALSE(model->errorMessage());
}

}  // namespace
}  // namespace nb_sync_screens
