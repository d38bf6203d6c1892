// The sync screens over a real application model (on the in-memory service and server) in
// their states: the Settings section's row groups (a device removed among them) and alarm banner,
// the server, registration, sign-in-again and new-computer sign-in screens.
#include <QCoreApplication>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include "nb_app/app_model.hpp"
#include "nb_design/controls.hpp"
#include "nb_design/form.hpp"
#include "nb_kit_memory/mock_sync_server.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_kit_platform/device_keys.hpp"
#include "nb_kit_platform/key_stores.hpp"
#include "nb_screens/screen_model.hpp"
#include "nb_sync_screens/app_screens.hpp"
#include "shots.hpp"

namespace nimbrale_shots {
namespace {

using namespace nb_sync_screens;

const std::string kURL = "https://vault.example.org";
// registered() creates the account with this password, and the pending shots type it again, so
// that their attempt signs in to that same account.
const char* kPassword = "quietly lemon parsnip";
// registered() puts this key in the store, and the new-device form is filled with the same one.
const char* kSecretKey = "N1-T7PX2M-9QHRC-W4NDB-6ZHVS-E3YJA-5";

// What the pending-approval content reads: this device's key.
class KeyModel final : public nb_screens::ScreenModel {
 public:
  // Only a reference to the model is kept, so a KeyModel must be destroyed before the AppModel it
  // was built on.
  explicit KeyModel(nb_app::AppModel& model) : model_(model) {}
  std::optional<std::string> storageError() const override { return {}; }
  bool hasAccount() const override { return true; }
  bool isLocked() const override { return false; }
  std::optional<std::string> errorMessage() const override { return {}; }
  void setErrorMessage(std::optional<std::string>) override {}
  bool biometricUnlockEnabled() const override { return false; }
  bool biometricPromptShown() const override { return false; }
  bool passwordRequired(nb_kit::Date) const override { return false; }
  int recheckIntervalDays() const override { return 14; }
  bool hasStoredSecretKey() override { return true; }
  std::string serverURL() const override { return model_.serverURL(); }
  // Worked out anew at each call from the model's current device key; empty while the model has
  // none.
  std::optional<std::string> deviceKeyFingerprint() const override {
    if (!model_.deviceKey()) return std::nullopt;
    return nb_kit::fingerprint(*model_.deviceKey());
  }
  std::shared_ptr<nb_kit::VaultService> vault() const override { return model_.vaultPointer(); }
  // From here on the account actions are stubs: they await nothing and give false or an empty
  // result, so a screen that calls one changes neither the model nor the service.
  nb_kit::Task<bool> authenticate(std::string) override { co_return false; }
  nb_kit::Task<void> unlock(nb_kit::SecretString, std::optional<nb_kit::SecretString>) override {
    co_return;
  }
  nb_kit::Task<void> unlockWithBiometrics() override { co_return; }
  nb_kit::Task<std::optional<nb_kit::SecretString>> createAccount(nb_kit::SecretString) override {
    co_return std::nullopt;
  }
  nb_kit::Task<bool> prepareServerForNewAccount(std::string, std::vector<std::string>) override {
    co_return false;
  }
  nb_kit::Task<bool> registerAccount(nb_kit::SecretString, std::string,
                                     nb_kit::SecretString) override {
    co_return false;
  }
  nb_kit::Task<std::optional<nb_kit_platform::EmergencyKit>> emergencyKit(
      std::optional<nb_kit::SecretString>) override {
    co_return std::nullopt;
  }
  nb_kit::Task<std::optional<nb_kit::SetupInfo>> readSetupCode(std::filesystem::path) override {
    co_return std::nullopt;
  }
  std::optional<nb_kit::SetupInfo> parseSetupCode(const nb_kit::SecretString&) override {
    return std::nullopt;
  }
  nb_kit::Task<std::optional<bool>> signIn(nb_kit::SetupInfo, nb_kit::SecretString) override {
    co_return std::nullopt;
  }
  nb_kit::Task<void> loadState() override { co_return; }

 private:
  nb_app::AppModel& model_;
};

// One application model on its own in-memory server.
struct World {
  // Declared before the service, whose initializer below takes it. The token is the one
  // registered() has to present.
  std::shared_ptr<nb_kit_memory::MockSyncServer> server =
      nb_kit_memory::MockSyncServer::create("NB-SETUP-1");
  std::shared_ptr<nb_kit_memory::MockVaultService> memory =
      std::make_shared<nb_kit_memory::MockVaultService>(
          true, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), server);
  std::shared_ptr<nb_kit_platform::SecretKeyStoring> secretKeys =
      std::make_shared<nb_kit_platform::InMemorySecretKeyStore>();
  nb_kit::PasswordRecheck recheck{std::make_shared<nb_kit::MemoryDefaults>()};
  // The ID is fixed, and the removed-device shot revokes this device by it.
  std::shared_ptr<nb_kit::DeviceKey> deviceKey =
      std::make_shared<nb_kit_platform::EphemeralDeviceKey>("7f0c2a8e-4b4d-4e5f-8a9b-0c1d2e3f4a5b");
  std::unique_ptr<nb_app::AppModel> model;
  std::unique_ptr<KeyModel> keys;
  Screens screens;

  // Builds the model over the members above and returns only once it has started, so the setup
  // steps below can be called straight away.
  World() {
    nb_app::AppModel::Environment e;
    // The shots' still time.
    e.clock = [] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(1797206400));
    };
    e.sharedDefaults = std::make_shared<nb_kit::MemoryDefaults>();
    e.vaultOpenError = [] { return std::optional<nb_ffi::CoreError>(); };
    // The lambda keeps this World's address, so a World must not be copied or moved; worlds()
    // therefore holds each one behind a pointer.
    e.loadDeviceKey =
        [this]() -> std::expected<std::shared_ptr<nb_kit::DeviceKey>, nb_kit::DeviceKeyError> {
      return deviceKey;
    };
    e.deviceName = [] { return std::string("Workstation"); };
    // No connection of this name is registered, so Qt gives a disconnected object and the shots
    // stay off the desktop's real buses.
    e.systemBus = QDBusConnection(QString("no bus"));
    e.sessionBus = QDBusConnection(QString("no bus"));
    model = std::make_unique<nb_app::AppModel>(
        memory, secretKeys, recheck, std::make_shared<nb_kit::MemoryDefaults>(), std::move(e));
    // Startup goes on through the event loop, and nothing else runs that loop while the
    // constructor is working.
    while (!model->started())
      QCoreApplication::processEvents();
    // Comes after the model, which it refers to. The screens get a plain pointer to it, while the
    // World stays the owner.
    keys = std::make_unique<KeyModel>(*model);
    screens.screenContext.model = keys.get();
    screens.screenContext.hostName = "Workstation";
  }
  // The model goes while the service, stores and server it was given still exist, and the KeyModel
  // that refers to it goes before it.
  ~World() {
    keys.reset();
    model.reset();
  }
  // Blocks until the save is done, with events still handled meanwhile, so callers can go on to
  // the next step at once.
  void serverSaved() { (void)QCoro::waitFor(model->saveServer(kURL, {})); }
  // The server address and the Secret Key are in place first, because registerAccount() is handed
  // neither: it gets just the token, the email and the password.
  void registered() {
    serverSaved();
    (void)secretKeys->save(kSecretKey);
    (void)QCoro::waitFor(model->registerAccount(nb_kit::SecretString("NB-SETUP-1"),
                                                "me@example.org", nb_kit::SecretString(kPassword)));
  }
  // Signed out, and back as a new device that the account does not know yet.
  void newDevice() {
    // The account has to exist on the server before this device leaves it; otherwise a later
    // sign-in would have nothing to sign in to.
    registered();
    // Sign-out finishes before the identity is reset, so it still runs as the device that was
    // registered.
    QCoro::waitFor(model->signOutOfServer());
    (void)QCoro::waitFor(memory->resetDeviceIdentity());
  }
};

// Keeps the models alive after the build functions return, since the widgets go on using them
// while they are drawn.
std::vector<std::unique_ptr<World>>& worlds() {
  static std::vector<std::unique_ptr<World>> w;
  return w;
}

// Each call makes a fresh World, so no shot sees another's account or alarm. The reference stays
// good when the vector grows, because only the pointers move.
World& world() {
  worlds().push_back(std::make_unique<World>());
  return *worlds().back();
}

// Repeats the pass because handling one event can queue another. It is a fixed 20 passes and waits
// for no particular state.
void settle() {
  for (int i = 0; i < 20; ++i)
    QCoreApplication::processEvents();
}

// The Settings form's two sections of the sync screens, as the Settings window shows them.
QWidget* sections(World& w) {
  auto* root = new nb_design::NavPage("Settings");
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* form = new nb_design::FormView;
  layout->addWidget(form);
  // The stack is made before the sections because the push function given to them captures it. It
  // takes the page as its first one and is what the caller gets.
  auto* stack = new nb_design::NavStack(root);
  const Push push = [stack](nb_design::NavPage* page) { stack->push(page); };
  form->addWidget(new SyncSettingsSection(*w.model, w.screens, push));
  form->addWidget(new ImportExportSection(*w.model, w.screens, push));
  return stack;
}

// A sheet drawn as a page.
QWidget* asPage(nb_design::Sheet* sheet) {
  auto* host = new QWidget;
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  // Qt::Widget drops the window flags, so the sheet is laid out inside the host instead of opening
  // as a window of its own.
  sheet->setParent(host, Qt::Widget);
  layout->addWidget(sheet);
  return host;
}

// The sign-in-again sheet after a first attempt that left this device waiting for approval.
QWidget* signInAgainPending() {
  auto& w = world();
  // Leaves the server address saved and the account registered, but this device signed out under a
  // new identity, which is what makes the attempt end in waiting.
  w.newDevice();
  auto* sheet = new SignInAgainView(nullptr, *w.model, w.screens.screenContext);
  sheet->passwordField()->setText(kPassword);
  sheet->submit();
  // The sign-in runs on through the event loop after submit() returns; the sheet is handed over
  // only when it shows the pending content.
  while (!sheet->pending())
    QCoreApplication::processEvents();
  return asPage(sheet);
}

// Without pending, the form is just filled in over an empty World and nothing is sent. With it,
// the account is made first and the form is submitted against it.
QWidget* newDeviceSignIn(bool pending) {
  auto& w = world();
  if (pending) w.newDevice();
  auto* view = new NewDeviceSignInView(*w.model, w.screens);
  auto* stack = new nb_design::NavStack(view);
  // For the pending shot these four values have to match what registered() used: the same address,
  // email, password and Secret Key.
  view->fields()->setURL(QString::fromStdString(kURL));
  view->emailField()->setText("me@example.org");
  view->passwordField()->setText(kPassword);
  view->secretKeyField()->setText(kSecretKey);
  if (pending) {
    view->submit();
    while (!view->pending())
      QCoreApplication::processEvents();
  }
  return stack;
}

}  // namespace

// The entries only store functions. A World is made when a shot's build runs, so adding shots
// starts no model.
void addSyncModelShots(std::vector<Shot>& shots) {
  shots.push_back({"sync-section-not-set-up", {640, 560}, [] { return sections(world()); }});
  shots.push_back({"sync-section-register", {640, 620}, [] {
                     auto& w = world();
                     // The address is saved but no account is registered, which is the state
                     // between the first shot and the signed-in one.
                     w.serverSaved();
                     auto* s = sections(w);
                     // Lets events queued while the sections were built run before the widget is
                     // handed over.
                     settle();
                     return s;
                   }});
  shots.push_back({"sync-section-signed-in", {640, 860}, [] {
                     auto& w = world();
                     w.registered();
                     return sections(w);
                   }});
  shots.push_back({"sync-section-alarm", {640, 1040}, [] {
                     auto& w = world();
                     w.registered();
                     // Set after registration and right before the manual sync, so that this is
                     // the sync that meets it. The sections are built afterwards, over the stopped
                     // state.
                     w.server->setTamperOnNextSync(true);
                     QCoro::waitFor(
                         w.model->sync().sync(nb_kit_flows::SyncController::Trigger::manual));
                     return sections(w);
                   }});
  shots.push_back({"sync-section-device-removed", {640, 620}, [] {
                     auto& w = world();
                     w.registered();
                     // Revoked from elsewhere: the next sync hears so.
                     (void)QCoro::waitFor(w.memory->revokeDevice(w.deviceKey->deviceID()));
                     QCoro::waitFor(
                         w.model->sync().sync(nb_kit_flows::SyncController::Trigger::manual));
                     return sections(w);
                   }});
  shots.push_back({"sync-section-sign-in", {640, 620}, [] {
                     auto& w = world();
                     // The server is still known here but the device is signed out, unlike in the
                     // first shot, where no address was saved.
                     w.newDevice();
                     return sections(w);
                   }});
  shots.push_back({"server-settings-locked", {640, 620}, [] {
                     auto& w = world();
                     w.registered();
                     return new nb_design::NavStack(new ServerSettingsView(*w.model, w.screens));
                   }});
  shots.push_back({"register-vault", {640, 560}, [] {
                     auto& w = world();
                     w.serverSaved();
                     auto* view = new RegisterServerView(*w.model);
                     view->emailField()->setText("me@example.org");
                     // The token the World's server was created with. The form is only filled in,
                     // never submitted.
                     view->tokenField()->setText("NB-SETUP-1");
                     view->passwordField()->setText(kPassword);
                     return new nb_design::NavStack(view);
                   }});
  shots.push_back({"sign-in-again-pending", {520, 640}, signInAgainPending});
  shots.push_back({"new-device-sign-in", {640, 900}, [] { return newDeviceSignIn(false); }});
  shots.push_back({"new-device-sign-in-pending", {640, 760}, [] { return newDeviceSignIn(true); }});
}

void releaseSyncModelShots() {
  // Destroys the models now instead of at static destruction, when the application is gone;
  // settle() then handles events their end left queued. The shots' widgets must not be used after
  // this.
  worlds().clear();
  settle();
}

}  // namespace nimbrale_shots
