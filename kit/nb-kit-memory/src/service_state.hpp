// The stored state of MockVaultService and the operations over it. Each operation runs on the
// service's thread (MockVaultService enters the actor first); those that call the server are
// coroutines and may be interleaved with others at every server call.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "actor.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_model/passkey.hpp"

namespace nb_kit_memory {

using nb_kit::Bytes;
using nb_kit::Result;
using nb_kit::SecretBytes;
using nb_kit::SecretString;
using nb_kit::Task;
using nb_kit::VaultError;
using Kind = VaultError::Kind;

// The result carries only an error, so it converts to a Result of any value type. One helper thus
// serves all operations, with return as well as co_return.
inline std::unexpected<VaultError> fail(Kind kind) {
  return std::unexpected(VaultError(kind));
}
// Same idea for rejected input, with a text that tells the caller which part was refused.
inline std::unexpected<VaultError> invalid(std::string message) {
  return std::unexpected(VaultError::invalid(std::move(message)));
}

// One stored passkey. Its credential ID is not a field because it is the key of passkeyStore.
struct MockPasskey {
  // Key into State::items. Creating or deleting the passkey marks this item as dirty.
  std::string itemID;
  std::string rpID;
  // Holds 1 to 64 bytes, as checked by createPasskey. Together with rpID it identifies the user
  // when a registration replaces an earlier one.
  Bytes userHandle;
  std::string userName;
  // The private key that passkeyAssertion signs with; summaries do not expose it.
  nb_model::SigningKey key;
  // Puts the newest passkey first where user names are equal.
  nb_kit::Date createdAt{};
};

// This device is the new one of a join.
struct Joining {
  std::string rid;
  std::string readToken;
  std::string publicKey;
  std::string qrSecret;
  std::optional<std::string> senderPub;
};
// This device approves a new one.
struct Approving {
  std::string rid;
  std::string publicKey;
  std::string qrSecret;
  MockSyncServer::Enrollment device;
};
using MockJoin = std::variant<Joining, Approving>;

// Holds the vault, its link to the server and the sync bookkeeping. Local edits change items and
// mark ids in dirty or deletedLocally; syncRun later turns those marks into pushes. Because a
// coroutine gives up the thread at each server call, it must look up fields again after a co_await
// instead of relying on earlier iterators or references.
struct MockVaultService::State {
  // Both secrets are kept after sign-in so that signIn can compare them and syncRun can log in
  // again when the session has ended.
  struct Account {
    SecretString password;
    SecretString secretKey;
  };

  State(std::shared_ptr<nb_kit::LocalKeyStoring> localKeys, std::shared_ptr<MockSyncServer> server,
        MockVaultSettings settings, MockEnvironment environment);

  Actor actor;
  const MockVaultSettings settings;
  // Source of the time in now() and of the random bytes for new credential and item ids.
  const MockEnvironment environment;

  // The stored fields.
  std::optional<Account> account;
  // Starts locked; a successful signIn clears it.
  bool locked = true;
  // Keyed by item id and in no fixed order. References to elements survive insertions of other
  // items, though not the removal of their own.
  std::unordered_map<std::string, nb_kit::ItemDetail> items;
  std::shared_ptr<nb_kit::LocalKeyStoring> localKeys;
  std::optional<SecretBytes> enrolledLUK;
  // May be null, which is why logout tests it before the call.
  std::shared_ptr<MockSyncServer> server;
  // Empty for a vault that exists only on this device; signOutDevice refuses in that case.
  std::optional<std::string> serverURL;
  // Each entry is the base64 form of 32 bytes, checked by configureServer. The list may be empty.
  std::vector<std::string> serverPins;
  std::optional<std::string> accountID;
  // A single slot, so the device takes part in at most one join at a time, in one of the two
  // roles.
  std::optional<MockJoin> join;
  // Null until setDeviceKey supplies it. resetDeviceIdentity replaces it, which makes the next
  // enrollment that of a new device.
  std::shared_ptr<nb_kit::DeviceKey> deviceKey;
  std::string deviceName;
  nb_kit::DevicePlatform platform = nb_kit::currentDevicePlatform();
  // Token from registration or login, empty when signed out. It can vanish while a coroutine
  // waits, as logout and resetDeviceIdentity clear it.
  std::optional<std::string> session;
  // Stricter than an unlocked vault: registerAccount demands it, and syncRun renews a lost session
  // only while it is set.
  bool passwordUnlocked = false;
  // Revision last applied from a pull or returned by a push, by item id. With 7 stored, a pulled
  // record of revision 7 is skipped and one of revision 8 is processed.
  std::unordered_map<std::string, std::int64_t> knownRevision;
  // Ids only, not contents: syncRun reads the item when its turn comes, so several edits before a
  // sync lead to one push.
  std::set<std::string> dirty;           // ascending, the order of pushing
  // Ids whose deletion the server has yet to hear of; they are pushed without an item.
  std::set<std::string> deletedLocally;  // ascending
  // Once a pull has set it, syncRun returns this error before contacting the server, for as long
  // as it stays set.
  std::optional<VaultError> integrityAlarm;
  // Keyed by credential ID. Being an ordered map, it gives listPasskeys a stable order by ID
  // bytes.
  std::map<Bytes, MockPasskey> passkeyStore;
  nb_kit::SyncedTheme syncedTheme;
  std::optional<std::string> accountEmail;
  // One sync at a time, as the core's sync permit does.
  SerialLock syncPermit;

  // ---- shared checks and routines ----
  Result<void> unlockedAccount() const;
  // Hands out shared ownership, so a coroutine that keeps the result also keeps the server alive
  // while it waits.
  Result<std::shared_ptr<MockSyncServer>> requireServer() const;
  Result<MockSyncServer::Enrollment> makeEnrollment() const;
  Result<void> resetDeviceIdentity();
  // A drop of the account and its items (sign-out, account deletion).
  void removeVault();
  nb_kit::Date now() const { return environment.now(); }

  // ---- account and unlock ----
  void seed();
  Result<SecretString> createAccount(const SecretString& masterPassword);
  Result<void> unlock(const SecretString& masterPassword, const SecretString& secretKey);
  void lock();
  bool isBiometricUnlockEnabled();
  Result<void> enableBiometricUnlock();
  void disableBiometricUnlock();
  Result<void> unlockWithBiometrics(const std::string& reason);

  // ---- items, page lookup, theme ----
  Result<std::vector<nb_kit::ItemSummary>> listItems() const;
  Result<nb_kit::ItemDetail> item(const std::string& id) const;
  Result<std::string> save(nb_kit::ItemDetail item);
  Result<void> deleteItem(const std::string& id);
  Result<std::vector<nb_kit::ItemSummary>> itemsForURL(const std::string& pageURL) const;
  Result<nb_kit::SyncedTheme> appTheme() const;
  Result<void> setAppTheme(nb_kit::SyncedTheme theme);

  // ---- server, login, devices ----
  Result<void> configureServer(std::string url, std::vector<std::string> pins);
  std::optional<nb_kit::ServerConfiguration> configuredServer() const;
  void setDeviceKey(std::shared_ptr<nb_kit::DeviceKey> key, std::string name,
                    nb_kit::DevicePlatform devicePlatform);
  Result<std::string> deviceKeyFingerprint() const;
  Task<Result<nb_kit::ServerInfo>> serverInfo();
  Result<nb_kit::AccountDetails> accountDetails() const;
  // Coroutines here take their strings by value, because a reference could outlive the caller's
  // argument once the coroutine is suspended.
  Task<Result<void>> registerAccount(SecretString setupToken, std::optional<std::string> email);
  Task<Result<nb_kit::LoginOutcome>> signIn(SecretString masterPassword, SecretString secretKey,
                                            std::optional<std::string> ticket);
  Task<Result<std::vector<nb_kit::DeviceInfo>>> listDevices();
  Task<Result<void>> approveDevice(std::string id);
  Task<Result<void>> revokeDevice(std::string id);
  Task<void> logout();
  Task<Result<void>> signOutDevice(bool discardUnsynced);
  Result<void> deleteAccount(const SecretString& masterPassword);

  // ---- sync ----
  Task<Result<nb_kit::SyncReport>> syncNow();
  // The sync itself, without taking the permit. Call syncNow instead, or two runs could overlap.
  Task<Result<nb_kit::SyncReport>> syncRun();

  // ---- passkeys ----
  Result<nb_kit::PasskeyRegistration> createPasskey(const std::string& rpID,
                                                    const Bytes& userHandle,
                                                    const std::string& userName,
                                                    const Bytes& clientDataHash,
                                                    const std::optional<std::string>& itemID);
  Result<std::vector<nb_kit::PasskeySummary>> passkeysForRP(
      const std::string& rpID, const std::vector<Bytes>& allowCredentials) const;
  Result<nb_kit::PasskeyAssertion> passkeyAssertion(const Bytes& credentialID,
                                                    const std::string& rpID,
                                                    const Bytes& clientDataHash) const;
  Result<std::vector<nb_kit::PasskeySummary>> listPasskeys() const;
  Result<void> deletePasskey(const Bytes& credentialID);

  // ---- onboarding ----
  Result<nb_kit::SetupInfo> makeSetupInfo(std::optional<std::string> ticket) const;
  Result<std::shared_ptr<MockSyncServer>> sessionCheck() const;
  Result<SecretString> setupPayloadForKit() const;
  Task<Result<nb_kit::AddDevicePayload>> addDevicePayload();
  Task<Result<void>> revokeEnrollmentTicket(std::string id);
  Task<Result<nb_kit::LoginOutcome>> loginWithSetup(nb_kit::SetupInfo setup,
                                                    SecretString masterPassword);
  Task<Result<nb_kit::JoinSession>> joinStart(std::string url);
  Task<Result<nb_kit::JoinProgress>> joinPoll();
  // Drops the local record of the join and makes no server call.
  void joinCancel() { join.reset(); }
  Task<Result<nb_kit::JoinConfirm>> joinApprove(SecretString qr);
  Task<Result<void>> joinSend();

  // ---- import and export ----
  Result<std::vector<nb_kit::ItemDetail>> importedItems(const SecretBytes& data,
                                                        const nb_kit::ImportFormat& format) const;
  bool isDuplicate(const nb_kit::ItemDetail& item) const;
  Result<nb_kit::ImportPreview> importPreview(const SecretBytes& data,
                                              const nb_kit::ImportFormat& format) const;
  Result<nb_kit::ImportReport> importCommit(const SecretBytes& data,
                                            const nb_kit::ImportFormat& format,
                                            nb_kit::DuplicateHandling duplicates);
  Result<Bytes> exportEncrypted(const SecretString& passphrase) const;
};

}  // namespace nb_kit_memory
