// The real screens over the real application model on the real core: vaults in SQLite files,
// their keys in a real gnome-keyring (the ctest entry nb_app_screens.gnome_keyring runs these in a
// private session), accounts on the loopback sync server.
#include <cstdlib>

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>

#include "nb_app/qr_code_reader.hpp"
#include "nb_app_screens/app_screen_model.hpp"
#include "nb_app_test/model_test.hpp"
#include "nb_app_test/screen_fixture.hpp"
#include "nb_design/display.hpp"
#include "nb_design/text.hpp"
#include "nb_ffi/exported.hpp"
#include "nb_kit_core/core_vault_service.hpp"
#include "nb_kit_platform/device_keys.hpp"
#include "nb_kit_platform/key_stores.hpp"
#include "nb_screens/create_account.hpp"
#include "nb_screens/device_link.hpp"
#include "nb_screens/emergency_kit_controls.hpp"
#include "nb_screens/onboarding.hpp"
#include "nb_screens/root_view.hpp"
#include "nb_screens/server_fields.hpp"
#include "nb_screens/sign_in.hpp"
#include "nb_screens/unlock_view.hpp"
#include "nb_test/temp_dir.hpp"
#include "sync_server.hpp"

namespace nb_app_screens {
namespace {

using namespace std::chrono_literals;
using nb_app::AppModel;
using nb_app::test::waitFor;
using nb_kit::SecretString;
using nb_screens::RootScreen;
using nb_screens::RootView;

constexpr const char* kMaster = "correct horse battery staple";

// One computer: its vault file, its keys in the keyring under names of its own, the model and
// the screens' model over it.
class Computer {
 public:
  // Builds everything one computer needs and returns once the model's start-up has ended. The
  // scheduler and the clock belong to the caller and must outlive this object.
  Computer(const std::string& name, nb_kit_platform::Scheduler& scheduler,
           nb_kit_platform::WallClock clock)
      : name_(name) {
    core_ = std::move(**nb_ffi::exported::open((dir_ / "vault.sqlite").string()));
    // All computers of a test use the same keyring, so each store gets a service name that holds
    // the computer's name. Without it, a second computer would find the keys of the first.
    auto luk = std::make_shared<nb_kit_platform::LocalUnlockKeyStore>(service("luk"), std::nullopt,
                                                                      keyring_, authentication_);
    vault_ = std::make_shared<nb_kit_core::CoreVaultService>(core_, luk, false);
    secretKeys_ = std::make_shared<nb_kit_platform::SecretKeyStore>(service("secret-key"),
                                                                    std::nullopt, keyring_);
    AppModel::Environment e;
    e.scheduler = &scheduler;
    e.clock = std::move(clock);
    e.sharedDefaults = std::make_shared<nb_kit::MemoryDefaults>();
    // Captures `this`, so the model that holds the function must go before the members it uses,
    // which the destructor sees to.
    e.loadDeviceKey =
        [this]() -> std::expected<std::shared_ptr<nb_kit::DeviceKey>, nb_kit::DeviceKeyError> {
      auto key = nb_kit_platform::KeychainDeviceKey::loadOrCreate(service("device-key"),
                                                                  std::nullopt, keyring_);
      if (!key) return std::unexpected(key.error());
      // The model wants the DeviceKey interface, so the loaded key is moved into a shared pointer
      // to its base type.
      return std::shared_ptr<nb_kit::DeviceKey>(std::move(*key));
    };
    e.deviceName = [this] { return name_; };
    e.authentication = authentication_;
    // No connection has this name, so both objects are disconnected. Sleep or screen lock on the
    // machine that runs the tests cannot lock the model in the middle of a test.
    e.systemBus = QDBusConnection(QString("no bus"));
    e.sessionBus = QDBusConnection(QString("no bus"));
    model_ = std::make_unique<AppModel>(vault_, secretKeys_, recheck_,
                                        std::make_shared<nb_kit::MemoryDefaults>(), std::move(e));
    // The owner's consent is given at once, so saving the Kit does not stop at a system prompt.
    screens_ = std::make_unique<AppScreenModel>(
        *model_, [](std::string) -> nb_kit::Task<bool> { co_return true; });
    // Start-up loads the device key and the state in a task. The tests need both, so the
    // constructor waits for the end of it.
    EXPECT_TRUE(waitFor([&] { return model_->started(); }));
  }
  ~Computer() {
    // The screens' model refers to the AppModel, so it goes first.
    screens_.reset();
    model_.reset();
    // The tasks the model and the screens left running end first: none may outlive the vault.
    EXPECT_TRUE(waitFor([&] { return vault_.use_count() == 1; })) << "a task never ended";
    (void)nb_kit_platform::KeychainDeviceKey::deleteKey(service("device-key"), std::nullopt,
                                                        *keyring_);
    // The keyring outlives this object, so the device key and the Secret Key are removed.
    // Otherwise the next computer of this name would start with them.
    secretKeys_->deleteKey();
  }

  AppModel& model() { return *model_; }
  AppScreenModel& screens() { return *screens_; }
  // Asks the keyring itself and not the model, to prove that the key really arrived there.
  bool keyringHolds(const std::string& what, const std::string& account) const {
    return keyring_->find(nb_kit_platform::genericPasswordQuery(service(what), account)) ==
           nb_kit_platform::status::success;
  }

 private:
  // For the computer "create" and the key "luk" this gives "org.nimbrale.test.screens.create.luk".
  std::string service(const std::string& what) const {
    return "org.nimbrale.test.screens." + name_ + "." + what;
  }

  const std::string name_;
  // Declared before the core, and so destroyed after it: the directory stays until the vault file
  // in it is no longer in use.
  nb_test::TempDir dir_;
  std::shared_ptr<nb_kit_platform::Keyring> keyring_ = nb_kit_platform::Keyring::secretService();
  std::shared_ptr<nb_app::test::Authentication> authentication_ =
      std::make_shared<nb_app::test::Authentication>();
  // The model keeps a reference to this, so it must be declared before `model_`.
  nb_kit::PasswordRecheck recheck_{std::make_shared<nb_kit::MemoryDefaults>()};
  nb_ffi::exported::Core core_;
  std::shared_ptr<nb_kit_core::CoreVaultService> vault_;
  std::shared_ptr<nb_kit_platform::SecretKeyStoring> secretKeys_;
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<AppScreenModel> screens_;
};

class ScreensOnGnomeKeyring : public nb_screens_test::ScreenTest {
 protected:
  void SetUp() override {
    // Checked in SetUp, where a skip also keeps the test's body from running. The members, the
    // sync server among them, are already made by then.
    if (!std::getenv("NB_TEST_KEYRING")) {
      GTEST_SKIP() << "needs gnome-keyring (the test runs under with_gnome_keyring.sh)";
    }
  }
  ~ScreensOnGnomeKeyring() override {
    // The windows' widgets point to the computers' models, so they go first. Both steps happen
    // here, while the scheduler of the base class and the sync server still exist.
    destroyWindows();
    computers_.clear();
  }
  Computer& computer(const std::string& name) {
    // Held by pointer, so a returned reference stays valid when a second computer makes the vector
    // grow. The clock reads the fixture's `now` at each call, so all computers share one time.
    return *computers_.emplace_back(
        std::make_unique<Computer>(name, scheduler, [this] { return now; }));
  }
  nb_screens::ScreenContext contextOf(Computer& c) { return {&c.screens(), files, "desk", {}, {}}; }
  RootView* rootOf(Computer& c) {
    // A plain label takes the place of the vault's screen: these tests check that the root reaches
    // it, not what it shows.
    auto* root = new RootView(contextOf(c), {[] { return new QLabel("vault"); }, {}});
    window(root, nb_design::Scheme::light, {900, 1000});
    return root;
  }
  // The page on top of the onboarding stack under the root.
  template <class Page>
  static Page* top(RootView* root) {
    // Null when the root is past onboarding or another page is on top, so a test can poll this
    // until the page it expects appears.
    auto* onboarding = dynamic_cast<nb_screens::OnboardingView*>(root->current());
    return onboarding ? dynamic_cast<Page*>(onboarding->top()) : nullptr;
  }
  static bool until(const std::function<bool()>& done) { return waitFor(done); }
  // A computer with an account registered on the server.
  Computer& signedUp(const std::string& name) {
    auto& c = computer(name);
    // EXPECT and not ASSERT, since this function returns a value and a fatal check needs a void
    // one. Callers therefore check HasFailure() before they go on.
    EXPECT_TRUE(QCoro::waitFor(c.model().createAccount(SecretString(kMaster))));
    // The order matters: the account must exist in the vault and the server must be known before
    // the account can be registered there.
    EXPECT_TRUE(QCoro::waitFor(c.model().saveServer(syncServer.base_url(), {})));
    EXPECT_TRUE(QCoro::waitFor(c.model().registerAccount(SecretString(syncServer.setup_token()), "",
                                                         SecretString(kMaster))))
        << c.model().errorMessage().value_or("");
    return c;
  }

  nb_test::SyncServer syncServer;
  nb_test::TempDir files_dir;
  // Declared after the server and the files, so the computers would go before them even without
  // the destructor above.
  std::vector<std::unique_ptr<Computer>> computers_;
};

TEST_F(ScreensOnGnomeKeyring, CreateAnAccountSaveItsKitLockAndUnlock) {
  auto& desk = computer("create");
  auto* root = rootOf(desk);
  ASSERT_EQ(root->screen(), RootScreen::onboarding);

  find<QAbstractButton>(root, "chooseCreate")->click();
  settle();
  auto* create = top<nb_screens::CreateAccountView>(root);
  ASSERT_NE(create, nullptr);
  create->serverFields()->setURL(QString::fromStdString(syncServer.base_url()));
  type(find<QWidget>(create, "setupCode"), QString::fromStdString(syncServer.setup_token()));
  type(find<QWidget>(create, "accountEmail"), "me@example.com");
  type(find<QWidget>(create, "newPassword"), kMaster);
  type(find<QWidget>(create, "confirmPassword"), kMaster);
  // The button is enabled by what was typed, so this also shows that the form accepts the input.
  ASSERT_TRUE(create->actionButton()->isEnabled());
  create->actionButton()->click();
  // Waits for the form to be left in either direction. A failed creation then shows at once below,
  // with the model's message, and not as a timeout.
  ASSERT_TRUE(until([&] { return create->stage() != nb_screens::CreateStage::form; }));
  ASSERT_EQ(create->stage(), nb_screens::CreateStage::done)
      << desk.model().errorMessage().value_or("");
  const std::string shownKey = create->kitSections()->secretKey()->text().toStdString();
  EXPECT_TRUE(shownKey.starts_with("N1-")) << shownKey;
  // The key is checked in three places: on the page, in the keyring itself, and through the
  // model's store.
  EXPECT_TRUE(desk.keyringHolds("secret-key", "secret-key"));
  EXPECT_EQ(desk.model().secretKeys().load()->view(), shownKey);

  // The Kit, saved through the dialog, holds the key and the setup code of this account.
  const auto pdf = files_dir / "kit.pdf";
  // The answer of the file dialog; it has to be set before the click that asks for it.
  files->save = pdf;
  create->kitSections()->saveButton()->button()->click();
  ASSERT_TRUE(until([&] { return std::filesystem::exists(pdf); }));
  EXPECT_EQ(desk.model().errorMessage(), std::nullopt);
  QFile saved(QString::fromStdString(pdf.string()));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  // Reads the code back out of the finished PDF, as another computer would, so the document itself
  // is tested and not the data it was made from.
  const auto codes = nb_app::QRCodeReader::payloads(saved.readAll());
  ASSERT_TRUE(codes) << codes.error().errorDescription();
  ASSERT_EQ(codes->size(), 1u);
  // The model's own parser, so the Kit is known to hold what the sign-in page can read.
  const auto setup = desk.model().parseSetupCode(codes->front());
  ASSERT_TRUE(setup) << desk.model().errorMessage().value_or("");
  EXPECT_EQ(setup->secretKey.view(), shownKey);
  EXPECT_EQ(setup->serverURL, syncServer.base_url());
  EXPECT_FALSE(setup->accountID.empty());

  create->kitSections()->continueButton()->click();
  ASSERT_TRUE(until([&] { return root->screen() == RootScreen::vault; }));

  // Locked: the key is in the keyring, so the password alone unlocks.
  desk.model().lock(true);
  ASSERT_TRUE(until([&] { return root->screen() == RootScreen::unlock; }));
  auto* unlock = dynamic_cast<nb_screens::UnlockView*>(root->current());
  ASSERT_NE(unlock, nullptr);
  EXPECT_FALSE(unlock->secretKeyField()->isVisible());
  type(unlock->passwordField(), "not the password");
  unlock->unlockButton()->click();
  // The refusal can be seen by its message alone, as the screen does not change. No message was
  // set before, so this one belongs to the attempt.
  ASSERT_TRUE(until([&] { return desk.model().errorMessage().has_value(); }));
  EXPECT_EQ(root->screen(), RootScreen::unlock);
  // Cleared so that a message printed by the next check can come only from the second attempt.
  desk.screens().setErrorMessage(std::nullopt);
  type(unlock->passwordField(), kMaster);
  unlock->unlockButton()->click();
  ASSERT_TRUE(until([&] { return root->screen() == RootScreen::vault; }))
      << desk.model().errorMessage().value_or("");
}

TEST_F(ScreensOnGnomeKeyring, AComputerJoinsAndTheSignedInOneApprovesIt) {
  auto& desk = signedUp("approver");
  // Stops here if the sign-up failed, because everything below depends on it.
  ASSERT_FALSE(HasFailure());

  // The new computer joins from its welcome page.
  auto& laptop = computer("joiner");
  // Joining needs the device key; without this check a keyring problem would show up later as a
  // timeout.
  ASSERT_TRUE(laptop.model().deviceKey()) << laptop.model().deviceKeyError().value_or("");
  auto* root = rootOf(laptop);
  find<QAbstractButton>(root, "chooseJoin")->click();
  settle();
  auto* join = top<nb_screens::JoinWithPhoneView>(root);
  ASSERT_NE(join, nullptr);
  join->urlField()->setText(QString::fromStdString(syncServer.base_url()));
  join->startButton()->click();
  ASSERT_TRUE(until([&] {
    return std::holds_alternative<nb_kit_flows::JoinFlow::Showing>(join->flow()->phase());
  }));
  const auto& showing = std::get<nb_kit_flows::JoinFlow::Showing>(join->flow()->phase());
  // Copied at once: `showing` refers into the flow's phase, which the next steps replace.
  const QString link = QString::fromUtf8(showing.qr.data(), showing.qr.size());

  nb_screens::ScreenContext deskContext = contextOf(desk);
  // Opened in a window of its own and not through the desk's root, on a stack with an empty page
  // beneath it.
  auto* approve = new nb_screens::ScanComputerCodeView(deskContext);
  auto* stack = new nb_design::NavStack(new nb_design::NavPage);
  window(stack, nb_design::Scheme::light, {700, 1000});
  stack->push(approve);
  settle();
  // The link is pasted, which takes the place of scanning the code with a camera.
  approve->pasteField()->setPlainText(link);
  approve->continueButton()->click();
  ASSERT_TRUE(until([&] {
    return std::holds_alternative<nb_kit_flows::ApproveJoinFlow::Confirm>(approve->flow()->phase());
  }));
  // The name went the whole way: from the laptop's environment through the server to the approver.
  EXPECT_EQ(
      std::get<nb_kit_flows::ApproveJoinFlow::Confirm>(approve->flow()->phase()).confirm.deviceName,
      "joiner");

  // The computer's next poll shows the code the approver shows.
  auto* joinCode = find<nb_design::ConfirmationCode>(join, "joinCode");
  auto* deskCode = find<nb_design::ConfirmationCode>(approve, "approveCode");
  // Moves the fixture's time on by one poll interval, so the test need not sit through it.
  advance(nb_screens::JoinWithPhoneView::kPollInterval);
  ASSERT_TRUE(until([&] { return joinCode->isVisible(); }));
  // Equal codes are what the two users compare to know that the right computer is joining.
  EXPECT_EQ(joinCode->shownText(), deskCode->shownText());

  approve->approveButton()->click();
  ASSERT_TRUE(until([&] {
    return std::holds_alternative<nb_kit_flows::ApproveJoinFlow::Sent>(approve->flow()->phase());
  })) << desk.model().errorMessage().value_or("");

  // The setup arrives; the master password alone signs the computer in.
  advance(nb_screens::JoinWithPhoneView::kPollInterval);
  // The sign-in part does not exist until the setup has arrived, so the test waits for the
  // pointer.
  ASSERT_TRUE(until([&] { return join->signIn() != nullptr; }));
  type(join->signIn()->password(), kMaster);
  join->signIn()->button()->click();
  ASSERT_TRUE(until([&] { return root->screen() == RootScreen::vault; }))
      << laptop.model().errorMessage().value_or("");
  EXPECT_TRUE(QCoro::waitFor(laptop.model().vault().isLoggedIn()));
  // The laptop was never given the key by hand, so an equal key shows that it came with the
  // approved setup.
  EXPECT_EQ(laptop.model().secretKeys().load()->view(), desk.model().secretKeys().load()->view());
}

TEST_F(ScreensOnGnomeKeyring, TheKitOpenedOnAnotherComputerSignsItInOnceApproved) {
  auto& desk = signedUp("owner");
  ASSERT_FALSE(HasFailure());
  const auto kit = QCoro::waitFor(desk.model().emergencyKit(std::nullopt));
  // The payload is optional in a Kit, and without it the PDF would have no code for the other
  // computer to read.
  ASSERT_TRUE(kit && kit->setupPayload);
  const auto pdf = files_dir / "kit.pdf";
  // Written directly, as the first test already covers saving through the dialog.
  ASSERT_TRUE(nb_kit_platform::EmergencyKitDocument{kit->pdfData()}.write(pdf));

  // "Open Emergency Kit…" on the new computer's welcome page reads the code from the PDF.
  auto& laptop = computer("reader");
  ASSERT_TRUE(laptop.model().deviceKey()) << laptop.model().deviceKeyError().value_or("");
  auto* root = rootOf(laptop);
  files->open = pdf;
  find<QAbstractButton>(root, "chooseKit")->click();
  // The PDF is read in a task, so the page appears some time after the click.
  ASSERT_TRUE(until([&] { return top<nb_screens::SetupSignInView>(root) != nullptr; }))
      << laptop.model().errorMessage().value_or("");
  auto* signIn = top<nb_screens::SetupSignInView>(root)->sections();

  // Signed in, it waits for approval, showing its own key's fingerprint to compare.
  type(signIn->password(), kMaster);
  signIn->button()->click();
  // Pending is the "true" outcome of signIn(): the password was accepted, but the device is not
  // yet approved.
  ASSERT_TRUE(until([&] { return signIn->pending(); }))
      << laptop.model().errorMessage().value_or("");
  const auto* fingerprint = find<nb_design::SelectableText>(root, "pendingFingerprint");
  EXPECT_EQ(fingerprint->text().toStdString(),
            nb_kit::DeviceFingerprint::formatted(nb_kit::fingerprint(*laptop.model().deviceKey())));

  // Approved through the desk's vault service, by the laptop's device ID, since this test is about
  // the screens of the laptop.
  ASSERT_TRUE(
      QCoro::waitFor(desk.model().vault().approveDevice(laptop.model().deviceKey()->deviceID())));
  // The same button asks again, with the password still in its field. This time the device is
  // approved and the sign-in completes.
  signIn->button()->click();
  ASSERT_TRUE(until([&] { return root->screen() == RootScreen::vault; }))
      << laptop.model().errorMessage().value_or("");
  // Both the key and the server address below came from the PDF; nothing but the password was
  // typed on this computer.
  EXPECT_EQ(laptop.model().secretKeys().load()->view(), kit->secretKey.view());
  EXPECT_EQ(laptop.model().serverURL(), syncServer.base_url());
}

}  // namespace
}  // namespace nb_app_screens
