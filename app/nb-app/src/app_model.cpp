// AppModel: construction, start-up, the mirrored state and the persisted settings; lock and
// unlock.
#include "nb_app/app_model.hpp"

#include <QCoreApplication>
#include <QPointer>

#include "model_support.hpp"
#include "nb_base/unicode.hpp"
#include "nb_kit_platform/off_thread.hpp"

namespace nb_app {

using detail::assign;
using nb_kit::VaultError;
using K = nb_kit::VaultError::Kind;

// done_ is set before the first resume, so a coroutine that looks at it on waking finds the wait
// over. The handles are moved out of waiters_ and the loop runs over that temporary: a resumed
// coroutine may add a waiter, or drop the last reference to this object, without disturbing the
// loop. The waiters run inside this call, one after the other.
void Completion::finish() {
  done_ = true;
  for (auto h : std::exchange(waiters_, {}))
    h.resume();
}

namespace detail {

std::string trimmed(std::string_view text) {
  return std::string(nb_base::trim_white_space(text));
}

// The result is wrapped in a SecretString again, so callers never hold the trimmed key as a plain
// string.
SecretString trimmed(const SecretString& text) {
  return SecretString(nb_base::trim_white_space(text.view()));
}

// Chosen in two steps: the kind decides where it says enough, and only the keychain kind falls
// through to the status. So a keychain error with status authFailed reads "the keyring is locked".
// The texts have no capital and no full stop because createAccount() sets them in brackets inside
// a sentence.
std::string describe(const nb_kit::StoreError& error) {
  using S = nb_kit::StoreError::Kind;
  switch (error.kind()) {
    case S::accessControl:
      return "system authentication is not available";
    case S::notFound:
      return "the key was not found";
    case S::cancelled:
      return "the keyring was not unlocked";
    case S::keychain:
      break;
  }
  namespace st = nb_kit_platform::status;
  switch (error.status()) {
    case st::notAvailable:
      return "no keyring is running";
    case st::interactionNotAllowed:
    case st::authFailed:
      return "the keyring is locked";
    case st::userCanceled:
      return "the keyring was not unlocked";
    default:
      return "the keyring failed with status " + std::to_string(error.status());
  }
}

}  // namespace detail

// The keyring is asked for the device key and the Secret Key while the vault's state is read:
// the windows are built once the state is known, meanwhile. An open vault counts as unlocked, and
// the browser bridge starts, only once the device key is registered.
Task<void> AppModel::startUp(QPointer<AppModel> self, std::shared_ptr<nb_kit::VaultService> vault) {
  auto deviceKey = self->loadDeviceKey();
  auto secretKey = self->checkSecretKey();
  const bool opened = co_await self->readState();
  // The model can be deleted during any co_await, so self is looked at after each one before a
  // member is touched. The vault is a by-value parameter and stays alive in the coroutine's own
  // frame.
  if (!self) co_return;
  if (assign(self->stateKnown_, true)) Q_EMIT self->stateKnownChanged();
  co_await secretKey;
  if (!self) co_return;
  co_await deviceKey;
  if (!self) co_return;
  // isLocked_ is read here, after the keyring's answers, since a lock may have come while they
  // were awaited.
  if (opened && !self->isLocked_) self->didUnlock();
  // There is no browser integration without a prompter, and no bridge is started over a vault that
  // could not be opened.
  if (!self->storageError() && self->browser() != nullptr) self->browser()->start(*vault);
  if (self && assign(self->started_, true)) Q_EMIT self->startedChanged();
}

AppModel::AppModel(std::shared_ptr<nb_kit::VaultService> vault,
                   std::shared_ptr<nb_kit_platform::SecretKeyStoring> secretKeys,
                   nb_kit::PasswordRecheck& passwordRecheck,
                   std::shared_ptr<nb_kit::Defaults> defaults, Environment environment,
                   QObject* parent)
    : QObject(parent),
      vault_(std::move(vault)),
      secretKeys_(std::move(secretKeys)),
      passwordRecheck_(passwordRecheck),
      defaults_(std::move(defaults)),
      environment_(std::move(environment)) {
  // The scheduler is dereferenced for the sync controller below, so it must be set by then. The
  // default belongs to the calling thread: construct the model on the thread it will live on.
  if (environment_.scheduler == nullptr) {
    environment_.scheduler = &nb_kit_platform::BootScheduler::forThisThread();
  }
  lastActivity_ = now();

  // The stored settings; values of another type, or unknown time-outs, count as absent.
  const auto seconds = defaults_->integer(kIdleSecondsKey);
  const auto timeout = seconds ? idleTimeout(static_cast<int>(*seconds)) : std::nullopt;
  // Assigned directly and not through setPolicy(), so reading the settings writes nothing back: an
  // unknown time-out becomes ten minutes in memory while the stored value stays as it is.
  policy_ = {timeout.value_or(AutoLockPolicy::IdleTimeout::tenMinutes),
             defaults_->boolean(kLockOnBackgroundKey).value_or(true)};
  serverURL_ = defaults_->string(kServerURLKey).value_or("");
  serverPins_ = defaults_->stringList(kServerPinsKey).value_or(std::vector<std::string>{});

  using namespace std::chrono_literals;
  // The empty callback only fills the parameter; setOnSynced() below supplies the one that rereads
  // the items.
  sync_ = std::make_unique<nb_kit_flows::SyncController>(
      vault_, defaults_, 2s, 900s, [](nb_kit::SyncReport) -> Task<void> { co_return; },
      *environment_.scheduler, environment_.clock);
  // The callbacks hold this guarded pointer instead of `this`, because they may be called, or
  // resume, after the model is gone.
  QPointer<AppModel> self(this);
  sync_->setOnSynced([self](nb_kit::SyncReport) -> Task<void> {
    if (self) co_await self->reloadItems();
  });
  sync_->setOnDeviceRevoked([self]() -> Task<void> {
    if (self) co_await self->loadDeviceKey();
  });

  installActivityMonitors();

  if (environment_.prompter != nullptr) {
    // With the model gone the answer is "locked", so a late question from the bridge is never told
    // that the vault is open. The integration is a child of the model and is deleted with it.
    browser_ = new BrowserIntegration([self] { return self ? self->isLocked() : true; },
                                      [self] {
                                        if (self) self->markActivity();
                                      },
                                      [self]() -> Task<void> {
                                        if (!self) co_return;
                                        co_await self->reloadItems();
                                        // The list is reread first and the sync told afterwards;
                                        // the reread suspends, hence the second look at self.
                                        if (self) self->sync().localChangeDidHappen();
                                      },
                                      *environment_.prompter, environment_.browser, this);
  }

  (void)startUp(self, vault_);
}

AppModel::~AppModel() {
  if (idleTask_) idleTask_->cancel();
  // The application object may already be destroyed when a model that lives as long as the process
  // goes.
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

std::optional<AutoLockPolicy::IdleTimeout> AppModel::idleTimeout(int seconds) {
  return AutoLockPolicy::idleTimeout(seconds);
}

// ---- observable fields ----

void AppModel::setErrorMessage(std::optional<std::string> message) {
  // assign() tells whether the value differed, and these setters signal only then. The same error
  // text set twice in a row signals once.
  if (assign(errorMessage_, std::move(message))) Q_EMIT errorMessageChanged();
}
void AppModel::setHasAccount(bool value) {
  if (assign(hasAccount_, value)) Q_EMIT hasAccountChanged();
}
void AppModel::setIsLocked(bool value) {
  if (assign(isLocked_, value)) Q_EMIT isLockedChanged();
}
void AppModel::setItems(std::vector<nb_kit::ItemSummary> value) {
  if (assign(items_, std::move(value))) Q_EMIT itemsChanged();
}
void AppModel::setBiometricUnlockEnabled(bool value) {
  if (assign(biometricUnlockEnabled_, value)) Q_EMIT biometricUnlockEnabledChanged();
}
void AppModel::setBiometricPromptShown(bool value) {
  if (assign(biometricPromptShown_, value)) Q_EMIT biometricPromptShownChanged();
}
void AppModel::setServerInfo(std::optional<nb_kit::ServerInfo> value) {
  if (assign(serverInfo_, std::move(value))) Q_EMIT serverInfoChanged();
}
void AppModel::setAccountDetails(std::optional<nb_kit::AccountDetails> value) {
  if (assign(accountDetails_, std::move(value))) Q_EMIT accountDetailsChanged();
}
void AppModel::setDeviceKey(std::shared_ptr<nb_kit::DeviceKey> value) {
  if (assign(deviceKey_, std::move(value))) Q_EMIT deviceKeyChanged();
}
void AppModel::setDeviceKeyError(std::optional<std::string> value) {
  if (assign(deviceKeyError_, std::move(value))) Q_EMIT deviceKeyErrorChanged();
}
void AppModel::setLastActivity(nb_kit::Date value) {
  if (assign(lastActivity_, value)) Q_EMIT lastActivityChanged();
}
void AppModel::setBackgroundedAt(std::optional<nb_kit::Date> value) {
  if (assign(backgroundedAt_, value)) Q_EMIT backgroundedAtChanged();
}

// The persisted settings write their keys on every assignment, equal or not.
void AppModel::setPolicy(AutoLockPolicy policy) {
  // The result is kept until both keys are written, so a slot of policyChanged that reads the
  // defaults finds the new values.
  const bool changed = assign(policy_, policy);
  defaults_->set(kIdleSecondsKey, std::int64_t{static_cast<int>(policy.idleTimeout_)});
  defaults_->set(kLockOnBackgroundKey, policy.lockOnBackground);
  if (changed) Q_EMIT policyChanged();
}
void AppModel::setServerURL(std::string url) {
  const bool changed = assign(serverURL_, url);
  // The text is moved away here, so this has to stay after assign(), which still needs it.
  defaults_->set(kServerURLKey, std::move(url));
  if (changed) Q_EMIT serverURLChanged();
}
void AppModel::setServerPins(std::vector<std::string> pins) {
  const bool changed = assign(serverPins_, pins);
  defaults_->set(kServerPinsKey, std::move(pins));
  if (changed) Q_EMIT serverPinsChanged();
}

nb_kit::PasswordRecheck::Interval AppModel::passwordRecheckInterval() const {
  return passwordRecheck_.interval();
}
void AppModel::setPasswordRecheckInterval(nb_kit::PasswordRecheck::Interval interval) {
  passwordRecheck_.setInterval(interval);
  // The interval lives in passwordRecheck_ with no copy here to compare against, so the signal
  // comes on every call, equal or not.
  Q_EMIT passwordRecheckIntervalChanged();
}

bool AppModel::keyringAvailable() const {
  // Without a probe in the environment the keyring counts as available.
  return !environment_.keyringAvailable || environment_.keyringAvailable();
}

// ---- start-up ----

Task<void> AppModel::loadState() {
  // The same reading as in startUp(), without the device key and the bridge, for a model that is
  // already running.
  QPointer<AppModel> self(this);
  auto secretKey = checkSecretKey();
  const bool opened = co_await readState();
  if (!self) co_return;
  co_await secretKey;
  if (self && opened && !isLocked_) didUnlock();
}

Task<void> AppModel::checkSecretKey() {
  QPointer<AppModel> self(this);
  // The store is captured by shared pointer, so it outlives the model if need be while the other
  // thread reads. Only the yes or no comes back; the key itself is dropped there.
  auto reading =
      nb_kit_platform::offThread([keys = secretKeys_] { return keys->load().has_value(); });
  const bool kept = co_await reading;
  if (!self) co_return;
  // Set before the signal, so a slot that asks whether a key is kept gets the new answer.
  storedSecretKey_ = kept;
  if (assign(secretKeyChecked_, true)) Q_EMIT secretKeyCheckedChanged();
}

Task<bool> AppModel::readState() {
  QPointer<AppModel> self(this);
  // This copy keeps the service alive for the reads even if the model is deleted between them.
  const auto vault = vault_;
  if (environment_.vaultOpenError) {
    if (const auto failure = environment_.vaultOpenError()) {
      if (assign(storageError_, "Nimbrale could not open your vault on this device (" +
                                    userText(*failure) +
                                    "). Your data has not been changed. Restart the app or free "
                                    "up storage, then try again.")) {
        Q_EMIT storageErrorChanged();
      }
      // False also tells the callers not to treat the vault as unlocked; the account and lock
      // fields keep their earlier values.
      co_return false;
    }
  }
  // The reads do not depend on one another: asked at once.
  auto reading = vault->state();
  auto configured = vault->configuredServer();
  auto loggedIn = sync_->refreshLoginState();
  const nb_kit::VaultState state = co_await reading;
  if (!self) co_return false;
  setHasAccount(state.hasAccount);
  setIsLocked(state.locked);
  setBiometricUnlockEnabled(state.biometricUnlockEnabled);
  const auto server = co_await configured;
  if (!self) co_return false;
  // The server the vault is configured with wins over the stored settings; with none configured
  // they stay. If only the pins differ, both keys are written but only serverPinsChanged is
  // emitted.
  if (server && (server->url != serverURL_ || server->pins != serverPins_)) {
    setServerURL(server->url);
    setServerPins(server->pins);
  }
  // Without an account there is nothing to wish for: a removed account leaves no wish behind.
  if (!passwordRecheck_.wanted() && hasAccount_)
    passwordRecheck_.setWanted(biometricUnlockEnabled_);
  co_await loggedIn;
  co_return static_cast<bool>(self);
}

std::expected<void, nb_kit::StoreError> AppModel::saveSecretKey(std::string_view key) {
  auto saved = secretKeys_->save(key);
  // Set on success only: a failed save leaves the flag as it was, since an earlier key may still
  // be kept.
  if (saved) storedSecretKey_ = true;
  return saved;
}

// ---- lock and unlock ----

Task<std::optional<SecretString>> AppModel::createAccount(SecretString masterPassword) {
  // Returns the new Secret Key, or nothing when an error message was set or the model is gone.
  // hasAccount_ and isLocked_ are left unchanged here.
  QPointer<AppModel> self(this);
  // A second account would take the place of the first, whose key may be shown nowhere else:
  // refused whichever service runs below.
  const bool exists = co_await vault_->hasAccount();
  if (!self) co_return std::nullopt;
  if (exists) {
    setErrorMessage(
        nb_kit::VaultError::invalid("an account already exists on this device").errorDescription());
    co_return std::nullopt;
  }
  auto created = co_await vault_->createAccount(std::move(masterPassword));
  if (!self) co_return std::nullopt;
  if (!created) {
    setErrorMessage(created.error().errorDescription());
    co_return std::nullopt;
  }
  // The account exists now: its key must reach the user even when it cannot be kept here, or
  // the vault is lost at the next lock.
  if (auto saved = saveSecretKey(created->view()); !saved) {
    setErrorMessage("Nimbrale could not keep your Secret Key on this computer (" +
                    detail::describe(saved.error()) +
                    "). Save your Emergency Kit now: you need the key to unlock.");
  }
  co_return std::move(*created);
}

Task<void> AppModel::waitForPendingLock() {
  // The local copy matters: a later lock() replaces pendingLock_, and the Completion waited for
  // must stay alive until it finishes.
  if (const auto pending = pendingLock_) co_await pending->wait();
}

Task<void> AppModel::unlock(SecretString masterPassword, std::optional<SecretString> secretKey) {
  QPointer<AppModel> self(this);
  // Remembered because a typed key is stored only once the vault has accepted it.
  const bool typed = secretKey.has_value();
  // A pasted key may bring its line break along.
  std::optional<SecretString> key =
      typed ? std::optional(detail::trimmed(*secretKey)) : secretKeys_->load();
  if (!key) {
    setErrorMessage("Enter your Secret Key from your Emergency Kit.");
    co_return;
  }
  // lock() sets isLocked_ at once but the vault locks later. Without this wait an unlock could
  // overtake it, and the late lock would close the vault while the model shows it open.
  co_await waitForPendingLock();
  if (!self) co_return;
  auto unlocked = co_await vault_->unlock(std::move(masterPassword), *key);
  if (!self) co_return;
  if (!unlocked) {
    setErrorMessage(unlocked.error().errorDescription());
    co_return;
  }
  // Stored after success only, so a mistyped key never replaces the good one in the keyring. A
  // failure to store it does not undo the unlock.
  if (typed) (void)saveSecretKey(key->view());
  passwordRecheck_.recordPasswordUnlock(now());
  setIsLocked(false);
  didUnlock();
  co_await restoreBiometricUnlockIfWanted();
}

Task<bool> AppModel::biometryAvailable() const {
  // After this copy no member is used, so the coroutine needs no guard against the model's
  // deletion.
  const auto authentication = environment_.authentication;
  if (!authentication) co_return false;
  // The question crosses D-Bus: off the main thread. (The awaitable is named: GCC 12 destroys a
  // temporary one twice.)
  auto asking = nb_kit_platform::offThread([authentication] {
    return nb_kit_platform::LocalUnlockKeyStore::biometryAvailable(*authentication);
  });
  co_return co_await asking;
}

Task<void> AppModel::restoreBiometricUnlockIfWanted() {
  QPointer<AppModel> self(this);
  if (passwordRecheck_.wanted() != true || biometricUnlockEnabled_) co_return;
  const bool available = co_await biometryAvailable();
  if (!self || !available) co_return;
  const auto vault = vault_;
  (void)co_await vault->enableBiometricUnlock();
  // The outcome of enabling is dropped and the vault asked instead: a failed attempt here shows as
  // "off" without an error message, unlike in setBiometricUnlock().
  const bool enabled = co_await vault->isBiometricUnlockEnabled();
  if (self) self->setBiometricUnlockEnabled(enabled);
}

Task<void> AppModel::unlockWithBiometrics() {
  QPointer<AppModel> self(this);
  // Set before the checks, so it also holds when the password is due and no prompt appears; lock()
  // sets it anew.
  setBiometricPromptShown(true);
  if (passwordRecheck_.passwordRequired(now())) co_return;
  co_await waitForPendingLock();
  if (!self) co_return;
  auto unlocked = co_await vault_->unlockWithBiometrics(nb_kit::kUnlockReason);
  if (!self) co_return;
  if (unlocked) {
    setIsLocked(false);
    didUnlock();
  } else if (unlocked.error().is(K::biometricsUnavailable)) {
    // Only the mirrored flag goes off. The wish in passwordRecheck_ stays, so the next password
    // unlock tries to enable it again.
    setBiometricUnlockEnabled(false);
  } else if (!unlocked.error().is(K::cancelled)) {
    setErrorMessage(unlocked.error().errorDescription());
  }
}

Task<void> AppModel::setBiometricUnlock(bool on) {
  QPointer<AppModel> self(this);
  const auto vault = vault_;
  // The wish is recorded before the attempt: if enabling fails now,
  // restoreBiometricUnlockIfWanted() tries again after a password unlock.
  passwordRecheck_.setWanted(on);
  if (on) {
    // An earlier password unlock keeps its time, so switching this off and on does not put off the
    // next password check.
    if (!passwordRecheck_.lastPasswordUnlock()) passwordRecheck_.recordPasswordUnlock(now());
    const bool available = co_await biometryAvailable();
    if (!self) co_return;
    if (!available) {
      setErrorMessage("System authentication is not available on this system.");
    } else if (auto enabled = co_await vault->enableBiometricUnlock(); !enabled && self) {
      setErrorMessage(enabled.error().errorDescription());
    }
  } else {
    co_await vault->disableBiometricUnlock();
  }
  // Asked on the failure paths too, so the setting shows what the vault really has and not what
  // was requested.
  const bool enabled = co_await vault->isBiometricUnlockEnabled();
  if (self) self->setBiometricUnlockEnabled(enabled);
}

void AppModel::lock(bool suppressBiometricPrompt) {
  // A second call changes nothing, so it cannot replace the Completion of a lock still under way.
  if (isLocked_) return;
  setIsLocked(true);
  setItems({});
  // True marks the prompt as already shown for this lock; false clears the mark left by the last
  // one.
  setBiometricPromptShown(suppressBiometricPrompt);
  if (idleTask_) idleTask_->cancel();
  sync_->vaultDidLock();
  auto pending = std::make_shared<Completion>();
  // Published before the vault is asked to lock, so an unlock from here on finds something to wait
  // for.
  pendingLock_ = pending;
  (void)[](std::shared_ptr<nb_kit::VaultService> vault, std::shared_ptr<Completion> done)
      ->Task<void> {
    // Both pointers are parameters and not captures: parameters live in the coroutine's frame,
    // while captures would go with the temporary lambda at its first suspension. They also let the
    // lock finish after the model is deleted.
    co_await vault->lock();
    done->finish();
  }
  (vault_, pending);
}

void AppModel::didUnlock() {
  // Comes before the timer: with a ten-minute time-out and an hour spent locked, the old time
  // would already count as idle. Callers set isLocked_ to false before calling this.
  setLastActivity(now());
  startIdleTimer();
  QPointer<AppModel> self(this);
  // After this returns: the sync start and the passkey offer come before the list.
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self) (void)self->reloadItems();
      },
      Qt::QueuedConnection);
  sync_->vaultDidUnlock();
  if (browser_ != nullptr) browser_->promptNextPasskey();
}

}  // namespace nb_app
