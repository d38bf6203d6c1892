/*
 * Connects the application model to the vault and Settings windows: each factory packs the model's
 * getters and operations into a struct of callbacks, builds the window from it and has the model's
 * change signals refresh that window. Getters hold the model by raw pointer, so the model must
 * outlive the windows; the coroutines hold a QPointer and end without effect once the model is
 * gone. Item actions are shared per model, and the scene storage per process unless the options
 * bring another.
 */
#include "nb_vault/app_windows.hpp"

#include <QPointer>

#include "nb_app/app_model.hpp"
#include "nb_app/browser_settings.hpp"
#include "nb_kit_core/bootstrap.hpp"
#include "nb_kit_platform/key_stores.hpp"
#include "nb_kit_platform/off_thread.hpp"
#include "nb_kit_platform/polkit.hpp"
#include "nb_screens/emergency_kit_controls.hpp"
#include "nb_vault/settings_window.hpp"
#include "nb_vault/vault_window.hpp"

namespace nb_vault {

namespace {

// Holds the model's item actions for the model's life.
class ActionsHolder : public QObject {
 public:
  // A child of the model, so it goes when the model goes. A lambda's captures live in the lambda
  // and not in the coroutine's frame, so m is read before the co_await and not after it.
  ActionsHolder(nb_app::AppModel& model)
      : QObject(&model),
        actions(ItemModel{
            .vault = [m = &model] { return m->vaultPointer(); },
            .save =
                [m = QPointer<nb_app::AppModel>(&model)](nb_kit::ItemDetail item) -> Task<bool> {
              if (!m) co_return false;
              co_return co_await m->save(std::move(item));
            },
            .deleteItem = [m = QPointer<nb_app::AppModel>(&model)](std::string id) -> Task<void> {
              if (m) co_await m->deleteItem(std::move(id));
            },
            .deletePasskey =
                [m = QPointer<nb_app::AppModel>(&model)](nb_kit::Bytes id) -> Task<bool> {
              if (!m) co_return false;
              co_return co_await m->deletePasskey(std::move(id));
            },
        }) {
    // The key by which itemActions() finds this object again. No other child of the model may
    // carry this name, as the cast there relies on it.
    setObjectName(QStringLiteral("nb_vault.itemActions"));
  }
  ItemActions actions;
};

// No builder gives an empty maker, which leaves the section out of the window.
SettingsSectionMaker forModel(nb_app::AppModel& model, SettingsSectionBuilder build) {
  if (!build) return {};
  return
      [m = &model, build = std::move(build)](const SettingsPush& push) { return build(*m, push); };
}

}  // namespace

// Created at the first call and shared from then on, so a selection stored by one vault window is
// there for the next.
std::shared_ptr<nb_kit::Defaults> sceneStorage() {
  static const std::shared_ptr<nb_kit::Defaults> scene =
      [](const auto& container) -> std::shared_ptr<nb_kit::Defaults> {
    // Without a container directory the state lives in memory: it outlasts a window but not the
    // process.
    if (!container) return std::make_shared<nb_kit::MemoryDefaults>();
    return std::make_shared<nb_kit::FileDefaults>(*container / "scene.json");
  }(nb_kit_core::bootstrap::locations().container);
  return scene;
}

// Makes the holder at the first call for a model and finds it among the children later. The
// reference is good for as long as the model lives.
ItemActions& itemActions(nb_app::AppModel& model) {
  for (auto* child : model.children())
    if (child->objectName() == QStringLiteral("nb_vault.itemActions"))
      return static_cast<ActionsHolder*>(child)->actions;
  return (new ActionsHolder(model))->actions;
}

VaultWindow* makeVaultWindow(nb_app::AppModel& model, VaultWindowOptions options, QWidget* parent) {
  // The items lambda spells out its reference return type: a deduced one would return a copy, and
  // the reference handed on by the std::function would dangle.
  VaultSource source{
      .items = [m = &model]() -> const std::vector<nb_kit::ItemSummary>& { return m->items(); },
      .serverURL = [m = &model] { return m->serverURL(); },
      .sync = &model.sync(),
      .lock = [m = &model] { m->lock(true); },
      .scene = options.scene ? std::move(options.scene) : sceneStorage(),
      .statusFooter = std::move(options.statusFooter),
      .openSettings = std::move(options.openSettings),
  };
  auto* window = new VaultWindow(std::move(source), itemActions(model), parent);
  QObject::connect(&model, &nb_app::AppModel::itemsChanged, window, &VaultWindow::itemsChanged);
  QObject::connect(&model, &nb_app::AppModel::serverURLChanged, window,
                   &VaultWindow::serverChanged);
  return window;
}

SettingsWindow* makeSettingsWindow(nb_app::AppModel& model, SettingsWindowOptions options,
                                   QWidget* parent) {
  // Read by biometryAvailable and written by the coroutine at the end, which may outlive the
  // window, hence shared. It stays false until the answer comes, and for good when the options
  // carry no authentication.
  auto available = std::make_shared<bool>(false);
  // standardDefaults has an empty deleter because the model keeps the ownership: this shared
  // pointer does not prolong the life of the defaults.
  SettingsSource source{
      .isLocked = [m = &model] { return m->isLocked(); },
      .biometricUnlockEnabled = [m = &model] { return m->biometricUnlockEnabled(); },
      .biometryAvailable = [available] { return *available; },
      .biometryName =
          [] {
            return QString::fromStdString(nb_kit_platform::LocalUnlockKeyStore::biometryName());
          },
      .serverURL = [m = &model] { return m->serverURL(); },
      .policy = [m = &model] { return m->policy(); },
      .setPolicy = [m = &model](nb_kit_flows::AutoLockPolicy p) { m->setPolicy(p); },
      .recheckInterval = [m = &model] { return m->passwordRecheckInterval(); },
      .setRecheckInterval =
          [m = &model](nb_kit::PasswordRecheck::Interval i) { m->setPasswordRecheckInterval(i); },
      .errorMessage = [m = &model] { return m->errorMessage(); },
      .setErrorMessage =
          [m = &model](std::optional<std::string> e) { m->setErrorMessage(std::move(e)); },
      .standardDefaults = std::shared_ptr<nb_kit::Defaults>(&model.defaults(), [](auto*) {}),
      .sharedDefaults = options.sharedDefaults,
      .setThemeSync = [m = QPointer<nb_app::AppModel>(&model)](bool on) -> Task<void> {
        if (m) co_await m->setThemeSync(on);
      },
      .pushThemeToVault = [m = QPointer<nb_app::AppModel>(&model)]() -> Task<void> {
        if (m) co_await m->pushThemeToVault();
      },
      .setBiometricUnlock = [m = QPointer<nb_app::AppModel>(&model)](bool on) -> Task<void> {
        if (m) co_await m->setBiometricUnlock(on);
      },
      .lock = [m = &model] { m->lock(true); },
      .signOutDevice = [m = QPointer<nb_app::AppModel>(&model)](
                           bool discard) -> Task<std::optional<std::string>> {
        if (!m) co_return std::nullopt;
        co_return co_await m->signOutDevice(discard);
      },
      .deleteAccount = [m = QPointer<nb_app::AppModel>(&model)](
                           nb_kit::SecretString password) -> Task<std::optional<std::string>> {
        if (!m) co_return std::nullopt;
        co_return co_await m->deleteAccount(std::move(password));
      },
      .syncSection = forModel(model, std::move(options.syncSection)),
      .browserSection = [m = &model](const SettingsPush&) -> QWidget* {
        return m->browser() ? new nb_app::BrowserSettingsSection(*m->browser()) : nullptr;
      },
      .importExportSection = forModel(model, std::move(options.importExportSection)),
      .emergencyKitSection = {},
  };
  // The test must come before the move into the lambda. Without a kit model the maker stays empty.
  if (options.emergencyKit.model) {
    source.emergencyKitSection = [context = std::move(options.emergencyKit)](const SettingsPush&) {
      return new nb_screens::EmergencyKitSection(context);
    };
  }
  auto* window = new SettingsWindow(std::move(source), parent);
  SettingsView* view = window->view();
  // The braced list deduces a single type, so a signal with other arguments needs its own
  // connect().
  for (auto signal :
       {&nb_app::AppModel::isLockedChanged, &nb_app::AppModel::biometricUnlockEnabledChanged,
        &nb_app::AppModel::errorMessageChanged, &nb_app::AppModel::policyChanged,
        &nb_app::AppModel::serverURLChanged, &nb_app::AppModel::passwordRecheckIntervalChanged})
    QObject::connect(&model, signal, view, [view] { view->refresh(); });
  // Whether the system answers for system authentication crosses D-Bus: asked off the thread.
  if (auto authentication = options.authentication) {
    // Arguments are copied into the coroutine's frame, while captures would die with this
    // temporary lambda at the end of the statement, before the answer arrives.
    [](QPointer<SettingsView> v, std::shared_ptr<bool> flag,
       std::shared_ptr<nb_kit_platform::SystemAuthentication> a) -> Task<void> {
      auto asking = nb_kit_platform::offThread(
          [a] { return nb_kit_platform::LocalUnlockKeyStore::biometryAvailable(*a); });
      *flag = co_await asking;
      // The window may have closed while the question was under way.
      if (v) v->refresh();
    }(view, available, std::move(authentication));
  }
  return window;
}

}  // namespace nb_vault
