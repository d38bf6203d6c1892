// The device-link screens on in-memory services: joining with a phone and approving the
// computer on two devices over one in-memory server, adding a device, the Emergency Kit saved
// and shown, and the cover of setup codes while the application is inactive.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QClipboard>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "nb_app_test/screen_fixture.hpp"
#include "nb_base/uuid.hpp"
#include "nb_design/display.hpp"
#include "nb_design/text.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_kit_platform/device_keys.hpp"
#include "nb_kit_test/controlled_vault.hpp"
#include "nb_screens/device_link.hpp"
#include "nb_screens/emergency_kit_controls.hpp"
#include "nb_screens/inactive_cover.hpp"
#include "nb_screens/sign_in.hpp"

namespace nb_screens {
namespace {

using namespace nb_design;
using namespace std::chrono_literals;
using nb_kit::SecretString;
using nb_screens_test::ScreenTest;

// A software key in memory, for the in-memory service.
std::shared_ptr<nb_kit::DeviceKey> plainDeviceKey() {
  // Passes a new random UUID on each call, so two devices in one test do not share it.
  return std::make_shared<nb_kit_platform::EphemeralDeviceKey>(nb_base::Uuid::v4().to_string());
}

// Blocks the test but keeps an event loop running until the task is done, so tasks that depend on
// timers or posted events can finish.
template <class T>
T wait(nb_kit::Task<T>&& task) {
  return QCoro::waitFor(std::move(task));
}

// Devices made by this fixture have separate local key stores but share one server object, which
// is how a phone and a computer meet in a test. They also share the fixture's clock.
class DeviceLink : public ScreenTest {
 protected:
  static constexpr const char* kURL = "https://sync.example.test";
  static constexpr const char* kPassword = "correct horse battery staple";

  // Replaces only the clock of the system environment. The lambda reads the fixture's now at each
  // call, so later changes to it are seen; it captures this, so the environment must not be used
  // after the fixture is gone.
  nb_kit_memory::MockEnvironment environment() {
    auto e = nb_kit_memory::MockEnvironment::system();
    e.now = [this] { return now; };
    return e;
  }
  // Each call makes a device with an empty key store and no account, attached to the common
  // server.
  std::shared_ptr<nb_kit_memory::MockVaultService> device() {
    return std::make_shared<nb_kit_memory::MockVaultService>(
        false, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), server,
        nb_kit_memory::MockVaultSettings::demonstration(), environment());
  }
  // A device with an account registered on the server.
  std::shared_ptr<nb_kit_memory::MockVaultService> signedIn() {
    // The steps go from local to remote: the account, the server address, the device key, then the
    // registration with the token that the server was created with. The checks are EXPECT because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    auto service = device();
    EXPECT_TRUE(wait(service->createAccount(SecretString(kPassword))));
    EXPECT_TRUE(wait(service->configureServer(kURL, {})));
    EXPECT_TRUE(
        wait(service->setDeviceKey(plainDeviceKey(), "desk", nb_kit::DevicePlatform::linux)));
    EXPECT_TRUE(wait(service->registerAccount(SecretString("setup-token"))));
    return service;
  }
  // Puts the page above an empty NavPage, so that pop() on the stack leaves the page as a user
  // would. The newest stack is stacks_.back(), which the tests use for leaving.
  template <class Page>
  Page* onStack(Page* page) {
    auto* stack = new NavStack(new NavPage);
    stacks_.push_back(stack);
    window(stack, Scheme::light, {700, 1000});
    stack->push(page);
    settle();
    return page;
  }

  // environment() captures this while the fixture is still being built. That works because now
  // belongs to the base class, which is complete before this member is initialised.
  std::shared_ptr<nb_kit_memory::MockSyncServer> server =
      nb_kit_memory::MockSyncServer::create("setup-token", environment());
  std::vector<NavStack*> stacks_;
};

TEST_F(DeviceLink, JoinWithAPhoneAndApproveTheComputer) {
  // The approving device, signed in.
  nb_screens_test::ScriptedModel approver;
  // The approver has a model of its own, so the two screens share nothing but the server and the
  // file services.
  approver.vaultService = signedIn();
  // The new computer: a device key, no account.
  auto fresh = device();
  ASSERT_TRUE(wait(fresh->setDeviceKey(plainDeviceKey(), "laptop", nb_kit::DevicePlatform::linux)));
  model.vaultService = fresh;
  model.forwardSignIn = true;

  auto* join = onStack(new JoinWithPhoneView(context()));
  // The scheme alone does not count as an address, so the start button stays disabled until a host
  // follows.
  EXPECT_EQ(join->urlField()->text(), "https://");
  EXPECT_FALSE(join->startButton()->isEnabled());
  join->urlField()->setText(kURL);
  EXPECT_TRUE(join->startButton()->isEnabled());
  // The join starts from the field here; the next test starts it with the button.
  press(join->urlField());
  settle();
  // get_if points into the flow's current phase, so the pointer is good only until the phase
  // changes. The link is copied out below, before the join moves on.
  const auto* showing = std::get_if<nb_kit_flows::JoinFlow::Showing>(&join->flow()->phase());
  ASSERT_NE(showing, nullptr);
  EXPECT_EQ(join->countdown()->text(), "Expires in 5:00");
  // The code is valid for 300 seconds; after one second 299 are left, which is 4 minutes and 59
  // seconds.
  advance(1s);
  EXPECT_EQ(join->countdown()->text(), "Expires in 4:59");
  const QString link = QString::fromUtf8(showing->qr.data(), showing->qr.size());

  nb_screens::ScreenContext approverContext{&approver, files, "desk", {}, {}};
  auto* approve = onStack(new ScanComputerCodeView(approverContext));
  EXPECT_FALSE(approve->continueButton()->isEnabled());
  // The added spaces and line break stand for a careless paste, and the link must still be
  // accepted. The field is then emptied, so the link does not stay on the screen.
  approve->pasteField()->setPlainText("  " + link + "\n");
  approve->continueButton()->click();
  settle();
  EXPECT_TRUE(approve->pasteField()->toPlainText().isEmpty());
  const auto* confirm =
      std::get_if<nb_kit_flows::ApproveJoinFlow::Confirm>(&approve->flow()->phase());
  ASSERT_NE(confirm, nullptr);
  // The name comes from the setDeviceKey() call of the new computer, so it has travelled through
  // the server.
  EXPECT_EQ(confirm->confirm.deviceName, "laptop");
  auto* approverCode = find<ConfirmationCode>(approve, "approveCode");

  // The computer's next poll shows the same code.
  advance(2s);
  settle();
  auto* joinCode = find<ConfirmationCode>(join, "joinCode");
  ASSERT_TRUE(joinCode->isVisible());
  // Comparing these two codes is what the user does on the real screens, so both sides must derive
  // the same text.
  EXPECT_EQ(joinCode->shownText(), approverCode->shownText());

  approve->approveButton()->click();
  settle();
  ASSERT_TRUE(
      std::holds_alternative<nb_kit_flows::ApproveJoinFlow::Sent>(approve->flow()->phase()));
  EXPECT_EQ(find<QWidget>(approve, "joinSent")->accessibleName(), "Sent to laptop");

  // The setup arrives: the computer signs in with the master password alone.
  advance(2s);
  settle();
  // There is no sign-in form before the setup has arrived, so this also proves that the poll
  // picked it up.
  ASSERT_NE(join->signIn(), nullptr);
  EXPECT_EQ(join->window()->focusWidget(), join->signIn()->password());  // its window is behind
  type(join->signIn()->password(), kPassword);
  join->signIn()->button()->click();
  settle();
  EXPECT_EQ(model.error, std::nullopt);
  // Asks the service itself and not the screen: fresh is the object that the model used for
  // signing in.
  EXPECT_TRUE(wait(fresh->isLoggedIn()));
  EXPECT_TRUE(join->signIn()->password()->text().isEmpty());
}

TEST_F(DeviceLink, LeavingTheJoinScreenCancelsTheJoin) {
  auto fresh = device();
  ASSERT_TRUE(wait(fresh->setDeviceKey(plainDeviceKey(), "laptop", nb_kit::DevicePlatform::linux)));
  // Wraps the real device so that calls can be counted while they still reach it.
  auto controlled = std::make_shared<nb_kit_test::ControlledVault>(fresh);
  model.vaultService = controlled;
  model.server = kURL;
  auto* join = onStack(new JoinWithPhoneView(context()));
  EXPECT_EQ(join->urlField()->text(), kURL);
  join->startButton()->click();
  settle();
  ASSERT_TRUE(std::holds_alternative<nb_kit_flows::JoinFlow::Showing>(join->flow()->phase()));
  // The count is taken just before leaving, so that only a cancel caused by pop() can raise it.
  const int cancels = controlled->count("joinCancel");
  stacks_.back()->pop();
  settle();
  EXPECT_GT(controlled->count("joinCancel"), cancels);
}

// Runs the add-device screen on a signed-in device whose payloads are scripted. That gives each
// test a known ticket and expiry to check against.
class AddDevice : public DeviceLink {
 protected:
  nb_kit::AddDevicePayload payload(const char* ticket, std::chrono::seconds valid) {
    return {SecretString(std::string("nimbrale://setup/v1?t=") + ticket), ticket, now + valid};
  }
  void SetUp() override {
    vault = std::make_shared<nb_kit_test::ControlledVault>(signedIn());
    // The tickets are made up here and were not issued by the server, so the revocation is
    // stubbed.
    vault->stub("revokeEnrollmentTicket");
    model.vaultService = vault;
  }
  std::shared_ptr<nb_kit_test::ControlledVault> vault;
};

TEST_F(AddDevice, ShowsTheCodeCountsDownAndExpires) {
  // The answer has to be queued before the view exists, because the view asks for its payload
  // without a click.
  vault->answerNext("addDevicePayload", payload("t1", 300s));
  auto* view = onStack(new AddDeviceView(context()));
  ASSERT_NE(view->qrCover(), nullptr);
  EXPECT_TRUE(view->qrCover()->contentShown());
  EXPECT_EQ(view->countdown()->text(), "Expires in 5:00");
  advance(1s);
  EXPECT_EQ(view->countdown()->text(), "Expires in 4:59");
  // Together with the second above this makes exactly 300, so the moment of expiry already counts
  // as expired.
  advance(299s);
  settle();
  EXPECT_TRUE(std::holds_alternative<nb_kit_flows::AddDeviceFlow::Expired>(view->flow()->phase()));
  EXPECT_TRUE(view->newCodeButton()->isVisible());
  // Leaving after the expiry revokes nothing.
  stacks_.back()->pop();
  settle();
  EXPECT_TRUE(vault->revokedTickets.empty());
}

TEST_F(AddDevice, TheCopiedCodeLeavesTheClipboardAfterNinetySecondsUnlessReplaced) {
  vault->answerNext("addDevicePayload", payload("t1", 300s));
  auto* view = onStack(new AddDeviceView(context()));
  view->copyButton()->click();
  EXPECT_EQ(QApplication::clipboard()->text(), "nimbrale://setup/v1?t=t1");
  advance(90s);
  EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
  // The second round replaces the copy at once, so the clearing has to compare the clipboard with
  // its own text first. Both rounds take 180 of the code's 300 seconds, so an expiry cannot be
  // what cleared the clipboard.
  view->copyButton()->click();
  QApplication::clipboard()->setText("mine");
  advance(90s);
  EXPECT_EQ(QApplication::clipboard()->text(), "mine");
}

TEST_F(AddDevice, CancelRevokesClearsOurCopyAndGoes) {
  vault->answerNext("addDevicePayload", payload("t1", 300s));
  auto* view = onStack(new AddDeviceView(context()));
  // Becomes null when the view is deleted; the plain pointer must not be used after that.
  QPointer<AddDeviceView> alive(view);
  view->copyButton()->click();
  view->cancelButton()->click();
  settle();
  // deleteLater() only posts a DeferredDelete event, which normal processing can leave for an
  // outer event loop. Sending it here makes the deletion happen before alive is checked.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(vault->revokedTickets, std::vector<std::string>{"t1"});
  EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
  EXPECT_FALSE(alive);  // dismissed
}

TEST_F(AddDevice, LeavingRevokesButLeavesAnotherCopyAlone) {
  vault->answerNext("addDevicePayload", payload("t1", 300s));
  auto* view = onStack(new AddDeviceView(context()));
  view->copyButton()->click();
  // Whatever replaces the copy belongs to the user, so leaving may revoke the ticket but must not
  // clear the clipboard.
  QApplication::clipboard()->setText("someone else's");
  stacks_.back()->pop();
  settle();
  EXPECT_EQ(vault->revokedTickets, std::vector<std::string>{"t1"});
  EXPECT_EQ(QApplication::clipboard()->text(), "someone else's");
}

TEST_F(AddDevice, AFailedRevocationSaysTheCodeStillWorks) {
  vault->answerNext("addDevicePayload", payload("t1", 300s));
  auto* view = onStack(new AddDeviceView(context()));
  // Queued after the code is shown, so it hits the revocation that cancel() makes below.
  vault->failNext("revokeEnrollmentTicket", nb_kit::VaultError(nb_kit::VaultError::Kind::network));
  // Cancelled while shown, the screen stays to say what happened (the stack keeps it here).
  QCoro::waitFor(view->flow()->cancel());
  settle();
  // The middle part is taken from the error itself, so the test pins the sentence around it and
  // not the wording of a network error.
  EXPECT_EQ(view->cancelledText()->text(),
            "The code could not be revoked: " +
                QString::fromStdString(
                    nb_kit::VaultError(nb_kit::VaultError::Kind::network).errorDescription()) +
                " It stops working when it expires.");
}

TEST_F(AddDevice, ACodeThatArrivesAfterLeavingIsRevoked) {
  // Keeps the request open so that the view can be left before its answer comes.
  vault->hold("addDevicePayload");
  vault->answerNext("addDevicePayload", payload("late", 300s));
  auto* view = onStack(new AddDeviceView(context()));
  // Without a payload there is no expiry to count down to, so the row must not be visible.
  EXPECT_TRUE(find<QWidget>(view, "addDeviceExpiry")->isHidden() ||
              !find<QWidget>(view, "addDeviceExpiry")->isVisible());
  stacks_.back()->pop();
  settle();
  // The payload arrives only now, when the screen has been left. A code that nobody saw would
  // otherwise stay usable until its expiry, so its ticket has to be revoked.
  vault->release("addDevicePayload");
  settle();
  EXPECT_EQ(vault->revokedTickets, std::vector<std::string>{"late"});
}

TEST_F(AddDevice, AFailureOffersTryAgain) {
  // 429 is the HTTP status for too many requests, and the screen has a message of its own for it.
  vault->failNext("addDevicePayload", nb_kit::VaultError::server(429));
  auto* view = onStack(new AddDeviceView(context()));
  EXPECT_EQ(view->failure().message->text(), "Too many attempts. Wait a minute, then try again.");
  // The first answer was used up by the failure, so the retry needs another one before the click.
  vault->answerNext("addDevicePayload", payload("t2", 300s));
  view->failure().retry->click();
  settle();
  EXPECT_NE(view->qrCover(), nullptr);
}

// ---- the inactive cover ----

TEST_F(DeviceLink, AnInactiveAppPaintsNoModuleAndHidesTheCodeFromAccessibility) {
  // Set before the cover is built, so this checks that it starts covered and not only that it
  // reacts to a change.
  env().overrideAppActive(false);
  auto* cover = new HiddenWhenInactive(new QRCard(SecretString("nimbrale://setup/v1?k"), "Setup"));
  auto* root = window(cover, Scheme::light);
  const QSize shownSize = cover->size();
  EXPECT_FALSE(cover->contentShown());
  EXPECT_TRUE(cover->notice()->isVisible());
  // Not painted: no black pixel anywhere in the card's place.
  const QImage image = root->grab().toImage();
  // Lightness runs from 0 to 255, and a black module of the code would fall below 40. The scan
  // covers the whole window, so the notice must not be that dark either; the light scheme keeps
  // the background well above the limit. Both loops stop at the first dark pixel.
  bool dark = false;
  for (int y = 0; y < image.height() && !dark; ++y)
    for (int x = 0; x < image.width() && !dark; ++x)
      dark = image.pixelColor(x, y).lightness() < 40;
  EXPECT_FALSE(dark);
  // Not in the accessibility tree.
  auto* card = cover->content();
  // The card still exists and has an interface, so hiding shows in its invisible state and in its
  // absence from the cover's children, checked next.
  QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(card);
  ASSERT_NE(interface, nullptr);
  EXPECT_TRUE(interface->state().invisible);
  QAccessibleInterface* coverInterface = QAccessible::queryAccessibleInterface(cover);
  for (int i = 0; i < coverInterface->childCount(); ++i) {
    EXPECT_NE(coverInterface->child(i)->object(), card);
  }
  env().overrideAppActive(true);
  EXPECT_TRUE(cover->contentShown());
  EXPECT_FALSE(cover->notice()->isVisible());
  EXPECT_EQ(cover->size(), shownSize);  // the place keeps its size
  // A minimised window hides it too.
  root->showMinimized();
  settle();
  EXPECT_FALSE(cover->contentShown());
}

// ---- the Emergency Kit ----

class KitFiles : public ScreenTest {
 protected:
  // Builds an equal kit on each call as long as now does not move, so a test can compare a saved
  // file with a newly drawn one.
  EmergencyKit kit() {
    return EmergencyKit{SecretString("N1-ABCDEF-GHJKM-NPQRS-TVWXY-Z0123-4"),
                        "https://sync.example.com", SecretString("nimbrale://setup/v1?kit=1"), now};
  }
  // Deletes the directory and the saved kits in it when the test ends.
  QTemporaryDir dir;
  // Returns what the program printed, waiting at most 30 seconds. If the program cannot be started
  // the result is empty, so the checks on its contents fail and do not hang.
  static QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
  }
};

TEST_F(KitFiles, TheButtonSavesThePdfOwnerOnly) {
  const std::string path = dir.filePath("kit.pdf").toStdString();
  // The answer of the scripted file dialog. Left unset, as in the next test, it acts as a cancel.
  files->save = path;
  auto* button = new EmergencyKitButton(context(), kit(), false);
  window(button);
  button->button()->click();
  settle();
  EXPECT_EQ(files->proposed, std::vector<std::string>{"Nimbrale Emergency Kit"});
  QFile file(QString::fromStdString(path));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray saved = file.readAll();
  EXPECT_FALSE(saved.isEmpty());
  // The bytes of pdfData(), but for the time and the document id that each drawing stamps.
  const auto stamped = [](QByteArray pdf) {
    const QString text = QString::fromLatin1(pdf);
    QString out = text;
    out.replace(QRegularExpression(R"(/CreationDate \(D:[^)]*\))"), "/CreationDate ()");
    out.replace(QRegularExpression(R"(/ID \[<[0-9a-fA-F]*> <[0-9a-fA-F]*>\])"), "/ID []");
    out.replace(QRegularExpression(R"(<xmp:CreateDate>[^<]*</xmp:CreateDate>)"), "");
    out.replace(QRegularExpression(R"(<xmp:ModifyDate>[^<]*</xmp:ModifyDate>)"), "");
    out.replace(QRegularExpression(R"(<xmp:MetadataDate>[^<]*</xmp:MetadataDate>)"), "");
    out.replace(QRegularExpression(R"(uuid:[0-9a-fA-F-]+)"), "uuid:");
    return out;
  };
  EXPECT_EQ(stamped(saved), stamped(kit().pdfData()));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode. 0600 lets the owner read and write and gives
  // nobody else access, as the file holds the Secret Key.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // The key has to be in the PDF as real text and in one piece; the "-" sends the text to standard
  // output.
  EXPECT_TRUE(run("pdftotext", {QString::fromStdString(path), "-"})
                  .contains("N1-ABCDEF-GHJKM-NPQRS-TVWXY-Z0123-4"));
  // The setup code's QR is readable.
  const QString png = dir.filePath("page");
  // With -singlefile pdftoppm writes only the first page and adds ".png" without a page number.
  // The name is therefore passed without its ending, and the QR code has to be on the first page.
  run("pdftoppm", {"-png", "-r", "150", "-singlefile", QString::fromStdString(path), png});
  EXPECT_TRUE(run("zbarimg", {"-q", "--raw", png + ".png"}).contains("nimbrale://setup/v1?kit=1"));
  EXPECT_EQ(model.error, std::nullopt);
}

TEST_F(KitFiles, ACancelIsSilentAndAFailureIsShown) {
  auto* button = new EmergencyKitButton(context(), kit(), false);
  window(button);
  button->button()->click();  // cancelled
  settle();
  EXPECT_EQ(model.error, std::nullopt);
  // The directory does not exist, so opening the file fails even though the dialog gave a path.
  files->save = "/nonexistent-directory/kit.pdf";
  button->button()->click();
  settle();
  // An ASSERT, because the next line dereferences the error.
  ASSERT_TRUE(model.error);
  EXPECT_TRUE(model.error->starts_with("The Emergency Kit could not be saved")) << *model.error;
}

TEST_F(KitFiles, SettingsSavesAndShowsTheCodeOnlyAfterAuthentication) {
  model.kitAnswer = kit();
  model.locked = true;
  const std::string path = dir.filePath("settings.pdf").toStdString();
  files->save = path;
  auto* section = new EmergencyKitSection(context());
  window(section, Scheme::light, {500, 400});
  settle();
  // The section fetches the kit by itself, and settle() gives that time to finish.
  ASSERT_TRUE(section->kit());
  EXPECT_TRUE(section->qrButton()->isVisible());
  // Refused: no file, no sheet.
  model.authenticateAnswer = false;
  section->saveButton()->button()->click();
  settle();
  EXPECT_EQ(model.reasons.back(), "Save the Emergency Kit, which contains your Secret Key");
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
  // No name was proposed, so the refusal came before the file dialog was even opened.
  EXPECT_TRUE(files->proposed.empty());
  section->qrButton()->click();
  settle();
  EXPECT_EQ(model.reasons.back(), "Show the setup code, which contains your Secret Key");
  // The refused request must not leave an empty sheet behind.
  EXPECT_EQ(section->sheet(), nullptr);
  // Allowed.
  model.authenticateAnswer = true;
  section->saveButton()->button()->click();
  settle();
  EXPECT_TRUE(QFile::exists(QString::fromStdString(path)));
  section->qrButton()->click();
  settle();
  // Stops the test here if there is no sheet, as its size is read next.
  ASSERT_NE(section->sheet(), nullptr);
  EXPECT_GE(section->sheet()->minimumWidth(), 420);
  EXPECT_GE(section->sheet()->minimumHeight(), 480);
  // Without a stored key: only the note.
  model.kitAnswer.reset();
  model.locked = false;
  // Announces the change; the section then asks for the kit again, gets none and hides its save
  // button.
  model.change();
  settle();
  EXPECT_FALSE(section->kit());
  EXPECT_FALSE(section->saveButton()->isVisible());
}

}  // namespace
}  // namespace nb_screens
