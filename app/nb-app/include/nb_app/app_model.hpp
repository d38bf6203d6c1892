// AppModel: the application's one state holder. It owns the vault service and the sync
// controller, mirrors the vault's account and lock state for the screens, keeps the item list
// of the unlocked vault, locks it again after a while without activity (or on sleep and screen
// lock), keeps the sync server settings and the device key, and the one message shown to the
// user. Main thread only; observable fields notify only when their value changes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QObject>
#include <QPointer>

#ifndef Q_MOC_RUN
#include "nb_app/browser_integration.hpp"
#include "nb_kit/defaults.hpp"
#include "nb_kit/password_recheck.hpp"
#include "nb_kit/vault_service.hpp"
#include "nb_kit_flows/auto_lock_policy.hpp"
#include "nb_kit_flows/sync_controller.hpp"
#include "nb_kit_platform/autofill_identity_sync.hpp"
#include "nb_kit_platform/clock.hpp"
#include "nb_kit_platform/emergency_kit.hpp"
#include "nb_kit_platform/key_stores.hpp"
#include "nb_kit_platform/polkit.hpp"
#endif

namespace nb_app {

using nb_kit::SecretString;
using nb_kit::Task;
using nb_kit_flows::AutoLockPolicy;

enum class ScenePhase { active, inactive, background };

// A task others may wait for: done once, waiters resumed then.
class Completion {
 public:
  bool done() const { return done_; }
  void finish();
  // co_await completion.wait(): at once when done.
  struct Wait;
  Wait wait();

 private:
  bool done_ = false;
  std::vector<std::coroutine_handle<>> waiters_;
};

class AppModel : public QObject {
  Q_OBJECT

 public:
  // What the model takes from the system; tests replace any part.
  struct Environment {
    nb_kit_platform::Scheduler* scheduler = nullptr;  // boot time; the main thread's when none
    nb_kit_platform::WallClock clock = nb_kit_platform::systemWallClock();
    // The application group's suite: "colorTheme", "colorTheme.sync".
    std::shared_ptr<nb_kit::Defaults> sharedDefaults;
    // Why the vault file could not be opened, if it could not.
    std::function<std::optional<nb_ffi::CoreError>()> vaultOpenError;
    // Finds or makes this device's key in the keyring (blocking; run off the main thread).
    std::function<std::expected<std::shared_ptr<nb_kit::DeviceKey>, nb_kit::DeviceKeyError>()>
        loadDeviceKey;
    // The computer's name (blocking).
    std::function<std::string()> deviceName;
    std::shared_ptr<nb_kit_platform::SystemAuthentication> authentication;
    std::shared_ptr<nb_kit_platform::CredentialIdentityStore> identities;
    // Whether a keyring runs to keep the Secret Key in.
    std::function<bool()> keyringAvailable;
    QDBusConnection systemBus = QDBusConnection::systemBus();
    QDBusConnection sessionBus = QDBusConnection::sessionBus();
    BrowserIntegration::Options browser;
    Prompter* prompter = nullptr;

    // The production parts.
    static Environment current(Prompter& prompter);
  };

  AppModel(std::shared_ptr<nb_kit::VaultService> vault,
           std::shared_ptr<nb_kit_platform::SecretKeyStoring> secretKeys,
           nb_kit::PasswordRecheck& passwordRecheck, std::shared_ptr<nb_kit::Defaults> defaults,
           Environment environment, QObject* parent = nullptr);
  ~AppModel() override;

  // ---- constants ----
  nb_kit::VaultService& vault() const { return *vault_; }
  const std::shared_ptr<nb_kit::VaultService>& vaultPointer() const { return vault_; }
  nb_kit_flows::SyncController& sync() const { return *sync_; }
  nb_kit_platform::SecretKeyStoring& secretKeys() const { return *secretKeys_; }
  nb_kit::PasswordRecheck& passwordRecheck() const { return passwordRecheck_; }
  nb_kit::Defaults& defaults() const { return *defaults_; }

  // ---- observable state ----
  bool hasAccount() const { return hasAccount_; }
  bool isLocked() const { return isLocked_; }
  const std::vector<nb_kit::ItemSummary>& items() const { return items_; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  void setErrorMessage(std::optional<std::string> message);
  bool biometricUnlockEnabled() const { return biometricUnlockEnabled_; }
  bool biometricPromptShown() const { return biometricPromptShown_; }
  const AutoLockPolicy& policy() const { return policy_; }
  void setPolicy(AutoLockPolicy policy);
  const std::string& serverURL() const { return serverURL_; }
  void setServerURL(std::string url);
  const std::vector<std::string>& serverPins() const { return serverPins_; }
  void setServerPins(std::vector<std::string> pins);
  const std::optional<nb_kit::ServerInfo>& serverInfo() const { return serverInfo_; }
  const std::optional<nb_kit::AccountDetails>& accountDetails() const { return accountDetails_; }
  const std::shared_ptr<nb_kit::DeviceKey>& deviceKey() const { return deviceKey_; }
  const std::optional<std::string>& deviceKeyError() const { return deviceKeyError_; }
  nb_kit::Date lastActivity() const { return lastActivity_; }
  const std::optional<nb_kit::Date>& backgroundedAt() const { return backgroundedAt_; }
  bool idleLoopRunning() const { return idleTask_ && !idleTask_->cancelled(); }
  BrowserIntegration* browser() const { return browser_; }
  const std::optional<std::string>& storageError() const { return storageError_; }
  nb_kit::PasswordRecheck::Interval passwordRecheckInterval() const;
  void setPasswordRecheckInterval(nb_kit::PasswordRecheck::Interval interval);
  // Whether the Secret Key can be kept on this computer (a keyring runs).
  bool keyringAvailable() const;
  // Whether the Secret Key is kept on this computer, as the model last read it (with the state,
  // off the main thread) or wrote it.
  bool hasStoredSecretKey() const { return storedSecretKey_; }
  // True once the start-up work (device key, state, browser bridge) has run.
  bool started() const { return started_; }
  // True once the start-up has read the vault's state (before the keyring may have answered):
  // what the windows need to build the right first screen.
  bool stateKnown() const { return stateKnown_; }
  // True once the model has read whether the Secret Key is kept: what the unlock screen needs
  // when it is shown.
  bool secretKeyChecked() const { return secretKeyChecked_; }

  static std::optional<AutoLockPolicy::IdleTimeout> idleTimeout(int seconds);

  // ---- start-up and state ----
  Task<void> loadState();

  // ---- lock and unlock ----
  Task<std::optional<SecretString>> createAccount(SecretString masterPassword);
  Task<void> unlock(SecretString masterPassword, std::optional<SecretString> secretKey);
  Task<void> unlockWithBiometrics();
  Task<void> setBiometricUnlock(bool on);
  void lock(bool suppressBiometricPrompt);
  void didUnlock();
  Task<void> restoreBiometricUnlockIfWanted();
  // Waits for the vault lock started last, if any.
  Task<void> waitForPendingLock();

  // ---- activity and auto-lock ----
  void installActivityMonitors();
  void startIdleTimer();
  void scenePhaseChanged(ScenePhase phase);

  // ---- items and account removal ----
  Task<void> reloadItems();
  Task<bool> save(nb_kit::ItemDetail item);
  Task<void> deleteItem(std::string id);
  Task<bool> deletePasskey(nb_kit::Bytes credentialID);
  Task<std::optional<std::string>> deleteAccount(SecretString masterPassword);
  Task<std::optional<std::string>> signOutDevice(bool discardUnsynced);
  Task<void> didRemoveAccount();
  // What the import screen gives its flow: reloads and syncs at once; holds the model weakly.
  std::function<Task<void>(nb_kit::ImportReport)> importCompletionHandler();

  // ---- onboarding ----
  std::optional<nb_kit::SetupInfo> parseSetupCode(const std::string& text);
  Task<std::optional<nb_kit::SetupInfo>> readSetupCode(std::filesystem::path file);
  // Nothing on failure, true while approval is pending, false once signed in.
  Task<std::optional<bool>> signIn(nb_kit::SetupInfo setup, SecretString masterPassword);
  Task<std::optional<nb_kit_platform::EmergencyKit>> emergencyKit(
      std::optional<SecretString> secretKey);
  Task<bool> prepareServerForNewAccount(std::string url, std::vector<std::string> pins);

  // ---- server, account and device ----
  Task<bool> saveServer(std::string url, std::vector<std::string> pins);
  // Asks the server's information again, and the account's when signed in; once `stop` is
  // requested nothing more is asked and no answer is kept.
  Task<void> refreshServerInfo(std::stop_token stop = {});
  Task<bool> registerAccount(SecretString setupToken, std::string email,
                             SecretString masterPassword);
  Task<std::optional<bool>> signInToServer(SecretString masterPassword);
  Task<std::optional<bool>> signIn(std::string email, SecretString masterPassword,
                                   SecretString secretKey);
  Task<void> signOutOfServer();
  Task<void> loadDeviceKey();
  Task<void> checkDeviceKey();

  // ---- theme ----
  Task<void> applySyncedTheme();
  Task<void> pushThemeToVault();
  Task<void> setThemeSync(bool on);

  // ---- owner authentication ----
  // True only once the owner proved themselves to the system's authority (never throws).
  static Task<bool> authenticate(std::string reason);
  static Task<bool> authenticate(std::string reason, nb_kit_platform::PolkitAuthentication& by);

  // Keys of the stored settings.
  static constexpr const char* kIdleSecondsKey = "autoLock.idleSeconds";
  static constexpr const char* kLockOnBackgroundKey = "autoLock.lockOnBackground";
  static constexpr const char* kServerURLKey = "server.url";
  static constexpr const char* kServerPinsKey = "server.pins";
  static constexpr const char* kAppearanceKey = "appearance";
  static constexpr const char* kColorThemeKey = "colorTheme";
  static constexpr const char* kThemeSyncKey = "colorTheme.sync";
  static constexpr std::uintmax_t kMaxSetupFile = 32u << 20;

 Q_SIGNALS:
  void hasAccountChanged();
  void isLockedChanged();
  void itemsChanged();
  void errorMessageChanged();
  void biometricUnlockEnabledChanged();
  void biometricPromptShownChanged();
  void policyChanged();
  void serverURLChanged();
  void serverPinsChanged();
  void serverInfoChanged();
  void accountDetailsChanged();
  void deviceKeyChanged();
  void deviceKeyErrorChanged();
  void lastActivityChanged();
  void backgroundedAtChanged();
  void storageErrorChanged();
  void passwordRecheckIntervalChanged();
  void startedChanged();
  void stateKnownChanged();
  void secretKeyCheckedChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private Q_SLOTS:
  void onPrepareForSleep(bool start);
  void onScreenSaverActiveChanged(bool active);
  void onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                  const QStringList& invalidated);

 private:
  static Task<void> startUp(QPointer<AppModel> self, std::shared_ptr<nb_kit::VaultService> vault);
  // loadState()'s reads of the vault, without treating an open vault as unlocked; false on a
  // storage error.
  Task<bool> readState();
  // Reads, off the main thread, whether the Secret Key is kept.
  Task<void> checkSecretKey();
  std::expected<void, nb_kit::StoreError> saveSecretKey(std::string_view key);
  void markActivity();
  Task<bool> biometryAvailable() const;
  void lockIfLockOnBackground();
  void watchSession(const QString& path);
  void startDeviceKeyCheck();
  Task<std::optional<bool>> finishSignIn(
      nb_kit::Result<nb_kit::LoginOutcome> outcome,
      std::function<std::string(const nb_kit::VaultError&)> describe,
      std::function<Task<void>()> whenSignedIn);
  nb_kit::Date now() const { return environment_.clock(); }
  void setHasAccount(bool value);
  void setIsLocked(bool value);
  void setItems(std::vector<nb_kit::ItemSummary> value);
  void setBiometricUnlockEnabled(bool value);
  void setBiometricPromptShown(bool value);
  void setServerInfo(std::optional<nb_kit::ServerInfo> value);
  void setAccountDetails(std::optional<nb_kit::AccountDetails> value);
  void setDeviceKey(std::shared_ptr<nb_kit::DeviceKey> value);
  void setDeviceKeyError(std::optional<std::string> value);
  void setLastActivity(nb_kit::Date value);
  void setBackgroundedAt(std::optional<nb_kit::Date> value);

  const std::shared_ptr<nb_kit::VaultService> vault_;
  std::unique_ptr<nb_kit_flows::SyncController> sync_;
  const std::shared_ptr<nb_kit_platform::SecretKeyStoring> secretKeys_;
  nb_kit::PasswordRecheck& passwordRecheck_;
  const std::shared_ptr<nb_kit::Defaults> defaults_;
  Environment environment_;

  bool hasAccount_ = false;
  bool isLocked_ = true;
  std::vector<nb_kit::ItemSummary> items_;
  std::optional<std::string> errorMessage_;
  bool biometricUnlockEnabled_ = false;
  bool biometricPromptShown_ = false;
  AutoLockPolicy policy_{AutoLockPolicy::IdleTimeout::tenMinutes, true};
  std::string serverURL_;
  std::vector<std::string> serverPins_;
  std::optional<nb_kit::ServerInfo> serverInfo_;
  std::optional<nb_kit::AccountDetails> accountDetails_;
  std::shared_ptr<nb_kit::DeviceKey> deviceKey_;
  std::optional<std::string> deviceKeyError_;
  nb_kit::Date lastActivity_;
  std::optional<nb_kit::Date> backgroundedAt_;
  std::optional<nb_kit_platform::CancelToken> idleTask_;
  std::shared_ptr<Completion> pendingLock_;
  BrowserIntegration* browser_ = nullptr;
  std::optional<std::string> storageError_;
  bool started_ = false;
  bool stateKnown_ = false;
  bool storedSecretKey_ = false;
  bool secretKeyChecked_ = false;
  QString sessionPath_;
};

struct Completion::Wait {
  Completion& completion;
  bool await_ready() const { return completion.done_; }
  void await_suspend(std::coroutine_handle<> h) { completion.waiters_.push_back(h); }
  void await_resume() const {}
};

inline Completion::Wait Completion::wait() {
  return {*this};
}

}  // namespace nb_app
