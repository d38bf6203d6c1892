// AppModel: the item list, saves and deletes, and removing the account from this device.
#include <QPointer>

#include "model_support.hpp"
#include "nb_app/app_model.hpp"

namespace nb_app {

using K = nb_kit::VaultError::Kind;
using Trigger = nb_kit_flows::SyncController::Trigger;

Task<void> AppModel::reloadItems() {
  QPointer<AppModel> self(this);
  const auto vault = vault_;
  auto listed = co_await vault->listItems();
  if (!self) co_return;
  if (!listed) {
    // The vault was locked behind the model's back, so the model follows it: the items are dropped
    // and the flag is set, with no error message.
    if (listed.error().is(K::locked)) {
      setItems({});
      setIsLocked(true);
    } else {
      setErrorMessage(listed.error().errorDescription());
    }
    co_return;
  }
  setItems(std::move(*listed));
  auto passkeys = co_await vault->listPasskeys();
  if (!self) co_return;
  // The lambda captures nothing and gets its data as parameters, which live in the coroutine's
  // frame; captures would die with the temporary lambda at its first suspension. If listing the
  // passkeys failed, an empty list is passed and the store is replaced with the items alone.
  if (auto store = environment_.identities) {
    // Not waited for: the system's suggestions follow when they follow.
    (void)[](std::shared_ptr<nb_kit_platform::CredentialIdentityStore> s,
             std::vector<nb_kit::ItemSummary> items, std::vector<nb_kit::PasskeySummary> keys)
        ->Task<void> {
      (void)co_await nb_kit_platform::AutoFillIdentitySync::replaceAll(*s, std::move(items),
                                                                       std::move(keys));
    }
    (store, items_, passkeys ? std::move(*passkeys) : std::vector<nb_kit::PasskeySummary>{});
  }
  co_await applySyncedTheme();
}

// True means that the vault took the item, even if the model is destroyed during the reload that
// follows. On failure the message is set here, so the caller need not report it.
Task<bool> AppModel::save(nb_kit::ItemDetail item) {
  QPointer<AppModel> self(this);
  auto saved = co_await vault_->save(std::move(item));
  if (!self) co_return false;
  if (!saved) {
    setErrorMessage(saved.error().errorDescription());
    co_return false;
  }
  co_await reloadItems();
  if (self) sync_->localChangeDidHappen();
  co_return true;
}

// Reloads on failure as well, so the list shown matches the vault whichever way the delete went.
Task<void> AppModel::deleteItem(std::string id) {
  QPointer<AppModel> self(this);
  auto deleted = co_await vault_->deleteItem(std::move(id));
  if (!self) co_return;
  if (deleted) {
    sync_->localChangeDidHappen();
  } else {
    setErrorMessage(deleted.error().errorDescription());
  }
  co_await reloadItems();
}

Task<bool> AppModel::deletePasskey(nb_kit::Bytes credentialID) {
  QPointer<AppModel> self(this);
  auto deleted = co_await vault_->deletePasskey(std::move(credentialID));
  if (!self) co_return false;
  if (!deleted) {
    setErrorMessage(deleted.error().errorDescription());
    co_return false;
  }
  co_await reloadItems();
  if (self) sync_->localChangeDidHappen();
  co_return true;
}

// The handler may be called after the model is gone, hence the QPointer. The task it returns reads
// self from the closure, so the handler must stay alive until that task has finished.
std::function<Task<void>(nb_kit::ImportReport)> AppModel::importCompletionHandler() {
  return [self = QPointer<AppModel>(this)](nb_kit::ImportReport) -> Task<void> {
    if (!self) co_return;
    co_await self->reloadItems();
    if (self) self->sync().request(Trigger::localChange);
  };
}

// Returns the sentence to show, or nullopt when the account was deleted or the model is gone. A
// pending lock is waited for before the vault is asked.
Task<std::optional<std::string>> AppModel::deleteAccount(SecretString masterPassword) {
  QPointer<AppModel> self(this);
  co_await waitForPendingLock();
  if (!self) co_return std::nullopt;
  auto deleted = co_await vault_->deleteAccount(std::move(masterPassword));
  if (!self) co_return std::nullopt;
  if (!deleted) {
    if (deleted.error().is(K::badCredentials)) co_return "That isn't your master password.";
    if (deleted.error().is(K::notAuthenticated)) {
      co_return "Sign in to your server first (Settings \u203a Sync), so the account is deleted "
                "there too.";
    }
    co_return deleted.error().errorDescription();
  }
  co_await didRemoveAccount();
  co_return std::nullopt;
}

// Same answers as deleteAccount: nullopt for success or a destroyed model, otherwise the error
// text.
Task<std::optional<std::string>> AppModel::signOutDevice(bool discardUnsynced) {
  QPointer<AppModel> self(this);
  co_await waitForPendingLock();
  if (!self) co_return std::nullopt;
  auto signedOut = co_await vault_->signOutDevice(discardUnsynced);
  if (!self) co_return std::nullopt;
  if (!signedOut) co_return signedOut.error().errorDescription();
  co_await didRemoveAccount();
  co_return std::nullopt;
}

// Shared last step of deleteAccount and signOutDevice. The stored key is deleted before the first
// suspension, so that happens even if the model is destroyed while the identities are being
// removed. loadState comes last, to read the state that the clearing and the lock leave behind.
Task<void> AppModel::didRemoveAccount() {
  QPointer<AppModel> self(this);
  secretKeys_->deleteKey();
  storedSecretKey_ = false;
  passwordRecheck_.setWanted(std::nullopt);
  if (auto store = environment_.identities) {
    (void)co_await nb_kit_platform::AutoFillIdentitySync::removeAll(*store);
    if (!self) co_return;
  }
  sync_->didSignOut();
  setServerURL("");
  setServerPins({});
  lock(true);
  co_await loadState();
}

}  // namespace nb_app
