// The onboarding and device-link screens in each of their phases, over a still model and the
// in-memory service and server.
#include <QApplication>
#include <QClipboard>

#include <qcoro/qcorotask.h>

#include "nb_base/uuid.hpp"
#include "nb_design/controls.hpp"
#include "nb_design/environment.hpp"
#include "nb_design/text.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_kit_platform/device_keys.hpp"
#include "nb_screens/create_account.hpp"
#include "nb_screens/device_link.hpp"
#include "nb_screens/emergency_kit_controls.hpp"
#include "nb_screens/onboarding.hpp"
#include "nb_screens/root_view.hpp"
#include "nb_screens/server_fields.hpp"
#include "nb_screens/setup_code.hpp"
#include "nb_screens/sign_in.hpp"
#include "nb_screens/unlock_view.hpp"
#include "shots.hpp"

namespace nimbrale_shots {
namespace {

using namespace nb_design;
using namespace nb_screens;
using nb_kit::SecretString;

// Turns the event loop until the task has finished and gives back its result, so that shots, which
// are plain functions, can use the services' asynchronous calls step by step. Other events are
// handled meanwhile.
template <class T>
T wait(nb_kit::Task<T>&& task) {
  return QCoro::waitFor(std::move(task));
}

// A model that stands still: the state the shot sets, operations that answer at once.
class StillModel final : public ScreenModel {
 public:
  // The defaults describe a locked device with a stored Secret Key but no account. A shot sets
  // what differs before it builds its view, so the view finds the state in place from its first
  // look.
  std::optional<std::string> storage;
  bool account = false;
  bool locked = true;
  bool biometric = false;
  bool recheckDue = false;
  bool storedKey = true;
  bool pendingSignIn = false;
  std::optional<EmergencyKit> kit;
  std::optional<std::string> fingerprint = "4f1c9a2be07d5c3186a4e2f09bd7c615";
  // Stays null except in the shots that join, approve or add a device, which put a service here
  // before they build their page.
  std::shared_ptr<nb_kit::VaultService> service;

  std::optional<std::string> storageError() const override { return storage; }
  bool hasAccount() const override { return account; }
  bool isLocked() const override { return locked; }
  std::optional<std::string> errorMessage() const override { return std::nullopt; }
  // What a view reports here is dropped and errorMessage stays empty, so a failure in a picture
  // comes from an operation's result.
  void setErrorMessage(std::optional<std::string>) override {}
  bool biometricUnlockEnabled() const override { return biometric; }
  bool biometricPromptShown() const override { return true; }
  // The date is ignored: the shot decides through recheckDue whether the password is due.
  bool passwordRequired(nb_kit::Date) const override { return recheckDue; }
  int recheckIntervalDays() const override { return 14; }
  bool hasStoredSecretKey() override { return storedKey; }
  std::string serverURL() const override { return "https://sync.example.com"; }
  std::optional<std::string> deviceKeyFingerprint() const override { return fingerprint; }
  std::shared_ptr<nb_kit::VaultService> vault() const override { return service; }
  nb_kit::Task<bool> authenticate(std::string) override { co_return true; }
  nb_kit::Task<void> unlock(SecretString, std::optional<SecretString>) override { co_return; }
  nb_kit::Task<void> unlockWithBiometrics() override { co_return; }
  // Any password gets this same made-up key. It is never empty, so creating an account gets past
  // this step and the shots steer what follows through failRegistration and kit.
  nb_kit::Task<std::optional<SecretString>> createAccount(SecretString) override {
    co_return SecretString("N1-7KQ2XM-4RT9B-HC3WN-P6YJD-V8FGA-Z");
  }
  nb_kit::Task<bool> prepareServerForNewAccount(std::string, std::vector<std::string>) override {
    co_return true;
  }
  // True means registered, hence the negation: a shot that sets failRegistration gets false here
  // after createAccount has already succeeded.
  nb_kit::Task<bool> registerAccount(SecretString, std::string, SecretString) override {
    co_return !failRegistration;
  }
  nb_kit::Task<std::optional<EmergencyKit>> emergencyKit(std::optional<SecretString>) override {
    co_return std::optional<EmergencyKit>(kit);  // a copy: co_return would move the member
  }
  nb_kit::Task<std::optional<SetupInfo>> readSetupCode(std::filesystem::path) override {
    co_return std::nullopt;
  }
  std::optional<SetupInfo> parseSetupCode(const SecretString&) override { return std::nullopt; }
  // The answer has a value in every case: true leaves the page waiting for approval, false means
  // the sign-in is complete.
  nb_kit::Task<std::optional<bool>> signIn(SetupInfo, SecretString) override {
    co_return pendingSignIn;
  }
  nb_kit::Task<void> loadState() override { co_return; }
  bool failRegistration = false;
};

// Behaves like a user who closes each file dialog without choosing, and opens no dialog, which
// would hold up the run.
class NoFiles final : public FileChooser {
 public:
  nb_kit::Task<std::optional<std::filesystem::path>> openKitFile(QWidget*) override {
    co_return std::nullopt;
  }
  nb_kit::Task<std::optional<std::filesystem::path>> savePDF(QWidget*, std::string) override {
    co_return std::nullopt;
  }
};

// A software key in memory, for the in-memory service.
std::shared_ptr<nb_kit::DeviceKey> plainDeviceKey() {
  // A new random id on each call, so every service given such a key is a device of its own to the
  // server.
  return std::make_shared<nb_kit_platform::EphemeralDeviceKey>(nb_base::Uuid::v4().to_string());
}

// Models and services live as long as the program: shots are built more than once, and a page
// that goes later than its shot may still look at its model.
struct Held {
  // Held by pointer, so a model stays at its address while the list grows; pages keep plain
  // pointers to theirs.
  std::vector<std::unique_ptr<StillModel>> models;
  // The one server behind all the services here, which is what lets the signed-in device approve a
  // join that another device started.
  std::shared_ptr<nb_kit_memory::MockSyncServer> server;
  std::shared_ptr<nb_kit_memory::MockVaultService> signedIn;
};
Held& held() {
  static Held h;
  return h;
}
// The newest model, which is the one of the shot being built. The first call makes one if there is
// none.
StillModel* model() {
  if (held().models.empty()) held().models.push_back(std::make_unique<StillModel>());
  return held().models.back().get();
}
// The default argument is evaluated at each call, so context() picks up the model that is newest
// at that moment. A builder therefore calls reset() first; otherwise its page would share the
// model of the shot before.
ScreenContext context(StillModel* m = model()) {
  return {m, std::make_shared<NoFiles>(), "Ada's ThinkPad", {}, {}};
}

SetupInfo setup(bool ticket) {
  SetupInfo s{"https://sync.example.com",
              {"sha256/AbCd…"},
              "acct",
              SecretString("N1-7KQ2XM-4RT9B-HC3WN-P6YJD-V8FGA-Z"),
              std::nullopt};
  // The ticket is the one difference between the sign-in shots that need approval and the one
  // approved in advance.
  if (ticket) s.ticket = SecretString("ticket");
  return s;
}

// A page on a stack, as onboarding shows it.
QWidget* stacked(NavPage* page) {
  // An empty page lies underneath, so the given page counts as pushed. topOf later finds it again
  // as the top of this stack.
  auto* stack = new NavStack(new NavPage);
  stack->push(page);
  return stack;
}

// Each shot starts from a model of its own.
void reset() {
  // Adds a model and leaves the earlier ones in place, since an older page may still point at its
  // own.
  held().models.push_back(std::make_unique<StillModel>());
}

// The services keep the shots' still time, so that a code's expiry reads as it would.
nb_kit_memory::MockEnvironment stillTime() {
  auto e = nb_kit_memory::MockEnvironment::system();
  // Asks the design environment on each call, so the services follow whatever clock is set there
  // and agree with the screens on the time.
  e.now = [] { return env().now(); };
  return e;
}
std::shared_ptr<nb_kit_memory::MockSyncServer> server() {
  auto& s = held().server;
  // Made on first use. The token has to match the one signedInDevice registers with.
  if (!s) s = nb_kit_memory::MockSyncServer::create("setup-token", stillTime());
  return s;
}
// Each call gives a separate device with an empty key store and no sample items, on the shared
// server.
std::shared_ptr<nb_kit_memory::MockVaultService> service() {
  return std::make_shared<nb_kit_memory::MockVaultService>(
      false, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), server(),
      nb_kit_memory::MockVaultSettings::demonstration(), stillTime());
}
// A device with a key and a name but no account, as a new computer is before it joins.
std::shared_ptr<nb_kit_memory::MockVaultService> freshDevice() {
  auto fresh = service();
  (void)wait(
      fresh->setDeviceKey(plainDeviceKey(), "Ada's ThinkPad", nb_kit::DevicePlatform::linux));
  return fresh;
}
std::shared_ptr<nb_kit_memory::MockVaultService> signedInDevice() {
  auto& signedIn = held().signedIn;
  // Set up once and then shared by the approving and adding shots, so the account is registered
  // with the server a single time. Registration comes last, once the account, the server address
  // and the device key are in place.
  if (!signedIn)
    signedIn = [] {
      auto s = service();
      (void)wait(s->createAccount(SecretString("correct horse battery staple")));
      (void)wait(s->configureServer("https://sync.example.com", {}));
      (void)wait(s->setDeviceKey(plainDeviceKey(), "desk", nb_kit::DevicePlatform::linux));
      (void)wait(s->registerAccount(SecretString("setup-token")));
      return s;
    }();
  return signedIn;
}

EmergencyKit demoKit(bool payload) {
  // The kit is dated with the environment's still time, so the date in the picture is the same on
  // every run. Without payload the kit has no setup code to show.
  EmergencyKit kit{SecretString("N1-7KQ2XM-4RT9B-HC3WN-P6YJD-V8FGA-Z"), "https://sync.example.com",
                   std::nullopt, env().now()};
  if (payload) kit.setupPayload = SecretString("nimbrale://setup/v1?demo");
  return kit;
}

// The page on top of a stack that a shot built.
template <class V>
V* topOf(QWidget* content) {
  // Neither cast is checked: the content must come from stacked(), and V must be the type of the
  // page that the shot put on it.
  return static_cast<V*>(static_cast<NavStack*>(content)->top());
}

// Lets work that is already queued run, such as what follows a click. Unlike wait, it watches for
// no particular result, which is enough here because the services are in memory.
void settle() {
  for (int i = 0; i < 6; ++i)
    QApplication::processEvents();
}

}  // namespace

void releaseScreenShots() {
  // Lets go of the models, the server and the signed-in service in one step. It belongs after the
  // last picture, while the application still exists; a page still alive after it must not touch
  // its model.
  held() = Held();
}

// Lies outside the unnamed namespace, so code beyond these shots can build the section too. A
// locked model gets no kit; an unlocked one gets a kit with a setup payload.
QWidget* emergencyKitSection(bool locked) {
  reset();
  model()->locked = locked;
  if (!locked) model()->kit = demoKit(true);
  return new EmergencyKitSection(context());
}

// Nothing is built here: the list only keeps functions, which run once for each picture, so once
// for light and once for dark. That is why a builder starts with reset() and keeps no state of its
// own. A drive step, where there is one, runs after the window is shown.
void addScreenShots(std::vector<Shot>& shots) {
  const QSize window{960, 720};
  const QSize tall{960, 1000};
  shots.push_back({"root-storage-error", window, [] {
                     reset();
                     model()->storage =
                         "Nimbrale could not open your vault on this device (disk I/O error). "
                         "Your data has not been changed. Restart the app or free up storage, "
                         "then try again.";
                     return new RootView(context(), {});
                   }});
  shots.push_back({"onboarding-welcome", tall, [] {
                     reset();
                     return new OnboardingView(context());
                   }});
  shots.push_back({"onboarding-manual", window, [] {
                     reset();
                     auto* view = new OnboardingView(context());
                     view->push(OnboardingRoute::of(OnboardingRoute::Kind::manual));
                     return view;
                   }});
  shots.push_back({"unlock-stored-key", window, [] {
                     reset();
                     model()->account = true;
                     return new UnlockView(context());
                   }});
  shots.push_back({"unlock-secret-key-biometric", window, [] {
                     reset();
                     model()->account = true;
                     // With an account but no stored key, the view has to ask for the Secret Key
                     // too, while biometric unlock is also on.
                     model()->storedKey = false;
                     model()->biometric = true;
                     auto* view = new UnlockView(context());
                     return view;
                   }});
  shots.push_back({"unlock-recheck-due", window, [] {
                     reset();
                     model()->account = true;
                     model()->biometric = true;
                     // Biometric unlock stays on, so the picture shows what a due password check
                     // does to it.
                     model()->recheckDue = true;
                     auto* view = new UnlockView(context());
                     view->passwordField()->setText("correct horse");
                     return view;
                   }});
  // The create-account form filled in; created, when the confirmation matches.
  const auto created = [](const char* confirm, bool create) {
    auto* view = new CreateAccountView(context());
    view->serverFields()->setURL("https://sync.example.com");
    // The fields are looked up by object name, and a name that isn't found gives a null pointer,
    // so these names have to match those in CreateAccountView.
    view->findChild<QLineEdit*>("accountEmail")->setText("ada@example.com");
    view->findChild<QLineEdit*>("newPassword")->setText("correct horse");
    view->findChild<QLineEdit*>("confirmPassword")->setText(confirm);
    if (create) {
      // The model answers at once, but the view resumes through the event loop; settle lets it
      // reach its result before the picture.
      view->create();
      settle();
    }
    return stacked(view);
  };
  shots.push_back({"create-account-form", {960, 1200}, [created] {
                     reset();
                     // One letter short of "correct horse", so the form shows passwords that
                     // differ; it is filled in but not submitted.
                     return created("correct hors", false);
                   }});
  shots.push_back({"create-account-this-device-only", window, [] {
                     reset();
                     auto* view = new CreateAccountView(context());
                     // Clicked and not set, so that the view's own reaction to the choice runs.
                     view->findChild<QAbstractButton*>("useServer")->click();
                     return stacked(view);
                   }});
  shots.push_back({"create-account-register-failed", tall, [created] {
                     reset();
                     model()->failRegistration = true;
                     return created("correct horse", true);
                   }});
  shots.push_back({"create-account-done", tall, [created] {
                     reset();
                     // Must be in place before create runs, as the page that follows asks the
                     // model for the kit.
                     model()->kit = demoKit(true);
                     return created("correct horse", true);
                   }});
  shots.push_back({"sign-in-ready", window, [] {
                     reset();
                     return stacked(new SetupSignInView(context(), setup(false)));
                   }});
  shots.push_back({"sign-in-pending", tall, [] {
                     reset();
                     // Makes signIn answer true, so the page stops at waiting for approval.
                     model()->pendingSignIn = true;
                     auto* view = new SetupSignInView(context(), setup(false));
                     view->sections()->password()->setText("correct horse");
                     view->sections()->signIn();
                     settle();
                     return stacked(view);
                   }});
  shots.push_back({"sign-in-approved-in-advance", window, [] {
                     reset();
                     return stacked(new SetupSignInView(context(), setup(true)));
                   }});
  shots.push_back({"paste-setup-code", window, [] {
                     reset();
                     auto* view = new PasteSetupCodeView(context(), {});
                     view->field()->setPlainText(
                         "nimbrale://setup/v1?s=https%3A%2F%2Fsync.example.com&a=5f0c2e1a-"
                         "93b4-4d7e-8c21-0b6f7a9d3e42&k=N1-7KQ2XM-4RT9B-HC3WN-P6YJD-V8FGA-Z");
                     return stacked(view);
                   }});
  shots.push_back({"scan-setup", window, [] {
                     reset();
                     return stacked(new ScanSetupView(context(), {}));
                   }});
  // Join with a phone, in its phases.
  const auto joinView = [] {
    reset();
    model()->service = freshDevice();
    return stacked(new JoinWithPhoneView(context()));
  };
  shots.push_back({"join-server", window, joinView});
  const auto joinAt = [](const char* url) {
    // The step runs long after joinAt has returned and keeps only the pointer, so the url must be
    // a string literal or live as long.
    return [url](QWidget* content) {
      auto* view = topOf<JoinWithPhoneView>(content);
      view->urlField()->setText(url);
      view->startJoin();
      settle();
    };
  };
  shots.push_back({"join-showing", tall, joinView, false, joinAt("https://sync.example.com")});
  shots.push_back({"join-code", tall, joinView, false, [joinAt](QWidget* content) {
                     joinAt("https://sync.example.com")(content);
                     auto* view = topOf<JoinWithPhoneView>(content);
                     // The QR data is read from the phase first, because the poll can replace that
                     // phase. The signed-in device approves the join, then the new one is polled
                     // by hand: the scheduler stands still, so no timer would do it.
                     if (auto* s =
                             std::get_if<nb_kit_flows::JoinFlow::Showing>(&view->flow()->phase())) {
                       (void)wait(signedInDevice()->joinApprove(s->qr));
                       (void)wait(view->flow()->pollOnce());
                     }
                   }});
  // Differs from the address above only in being http instead of https, which is what the join
  // fails on.
  shots.push_back({"join-failed", window, joinView, false, joinAt("http://sync.example.com")});
  // Approving a computer.
  const auto approveView = [] {
    reset();
    model()->service = signedInDevice();
    return stacked(new ScanComputerCodeView(context()));
  };
  const auto paste = [](QWidget* content, const QString& text) {
    // Goes through the text field and the button as a user would, so the page's own checks run on
    // the text.
    auto* view = topOf<ScanComputerCodeView>(content);
    view->pasteField()->setPlainText(text);
    view->continueButton()->click();
    settle();
  };
  shots.push_back({"approve-paste", window, approveView});
  shots.push_back({"approve-confirm", tall, approveView, false, [paste](QWidget* content) {
                     const auto session =
                         wait(freshDevice()->joinStart("https://sync.example.com"));
                     if (session)
                       paste(content, QString::fromUtf8(session->qr.data(), session->qr.size()));
                   }});
  shots.push_back({"approve-sent", window, approveView, false, [paste](QWidget* content) {
                     const auto session =
                         wait(freshDevice()->joinStart("https://sync.example.com"));
                     if (!session) return;
                     paste(content, QString::fromUtf8(session->qr.data(), session->qr.size()));
                     // The approve step comes after paste has settled, since the page must have
                     // accepted the code before there is something to approve.
                     topOf<ScanComputerCodeView>(content)->approveButton()->click();
                     settle();
                   }});
  // A setup link where a computer's join code is expected, so the page turns it down.
  shots.push_back({"approve-failed", window, approveView, false,
                   [paste](QWidget* content) { paste(content, "nimbrale://setup/v1?x"); }});
  // Adding a device.
  const auto addDeviceView = [] {
    reset();
    model()->service = signedInDevice();
    return stacked(new AddDeviceView(context()));
  };
  shots.push_back({"add-device-showing", tall, addDeviceView, false, [](QWidget* content) {
                     // Gives the page time to start its flow and build the group before the group
                     // is looked up by name. The object with that name has to be a Disclosure, as
                     // the cast isn't checked.
                     settle();
                     if (auto* d = content->findChild<QWidget*>("cantScanGroup"))
                       static_cast<Disclosure*>(d)->setExpanded(true);
                   }});
  shots.push_back({"add-device-inactive", tall, addDeviceView, false, [](QWidget*) {
                     settle();
                     // Set after the code is on screen, so the page reacts to the application
                     // losing focus. The drawing loop sets it back to active after each picture.
                     env().overrideAppActive(false);
                   }});
  shots.push_back({"add-device-cancelled", window, addDeviceView, false, [](QWidget* content) {
                     settle();
                     auto* view = topOf<AddDeviceView>(content);
                     // The flow may not exist yet, hence the test. Waiting for the cancel means
                     // the picture shows its outcome and not the step before.
                     if (view->flow()) (void)wait(view->flow()->cancel());
                   }});
  // The Emergency Kit in Settings, and its QR sheet.
  shots.push_back({"kit-section", {700, 320}, [] {
                     reset();
                     model()->kit = demoKit(true);
                     auto* form = new FormView;
                     form->addWidget(new EmergencyKitSection(context()));
                     // The section gets its kit from an asynchronous call, so the loop is turned
                     // before the form is handed over.
                     settle();
                     return form;
                   }});
  shots.push_back({"kit-qr-sheet", {460, 560}, [] {
                     // Needs no model, as the sheet is given its payload directly; this is the one
                     // builder that doesn't call reset().
                     auto* sheet =
                         new EmergencyKitQRSheet(SecretString("nimbrale://setup/v1?demo"), nullptr);
                     // Makes the sheet a plain child instead of a window of its own, so that it
                     // lies inside the shot's window and is in the picture grabbed from it.
                     sheet->setWindowFlags(Qt::Widget);
                     return sheet;
                   }});
}

}  // namespace nimbrale_shots
