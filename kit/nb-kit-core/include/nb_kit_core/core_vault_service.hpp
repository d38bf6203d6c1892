// The production VaultService over one VaultCore.
//
// It holds no vault state: each operation refuses or calls the core, converting records and
// errors. Blocking core calls run on the shared pool (createAccount, unlock, deleteAccount and
// the imports and the export on threads of their own, which finish their work whatever became
// of the caller); asynchronous core calls are awaited; the caller resumes on its own thread (see
// background.hpp).
// Operations copy what they use before their first suspension, so the service may be dropped
// while calls are outstanding.
#pragma once

#include <memory>

#include "nb_ffi/exported.hpp"
#include "nb_kit/local_key_store.hpp"
#include "nb_kit/vault_service.hpp"

namespace nb_kit_core {

using nb_kit::Bytes;
using nb_kit::Result;
using nb_kit::SecretBytes;
using nb_kit::SecretString;
using nb_kit::Task;

// The refusal of every write on the stand-in service that replaces a vault file that could
// not be opened: its vault lives in memory, and what is written there would vanish.
inline constexpr const char* kVaultNotOpened = "the vault file could not be opened";

class CoreVaultService final : public nb_kit::VaultService {
 public:
  // A read-only service refuses the application-only operations. A stand-in (readOnly too)
  // refuses the writes of the vault as well.
  CoreVaultService(nb_ffi::exported::Core core, std::shared_ptr<nb_kit::LocalKeyStoring> localKeys,
                   bool readOnly, bool standIn = false);

  // The core this service wraps, for the browser bridge that answers from the same vault.
  const nb_ffi::exported::Core& core() const { return core_; }

  using VaultService::login;
  using VaultService::registerAccount;
  using VaultService::unlockWithBiometrics;

  Task<bool> hasAccount() override;
  Task<bool> isLocked() override;
  // One trip to the pool for the three reads.
  Task<nb_kit::VaultState> state() override;
  // One trip to the pool for the read and the lock.
  Task<Result<nb_kit::ItemDetail>> itemThenLock(std::string id) override;
  Task<Result<SecretString>> createAccount(SecretString masterPassword) override;
  Task<Result<void>> unlock(SecretString masterPassword, SecretString secretKey) override;
  Task<void> lock() override;
  Task<Result<std::vector<nb_kit::ItemSummary>>> listItems() override;
  Task<Result<nb_kit::ItemDetail>> item(std::string id) override;
  Task<Result<std::string>> save(nb_kit::ItemDetail item) override;
  Task<Result<void>> deleteItem(std::string id) override;
  Task<Result<std::vector<nb_kit::ItemSummary>>> itemsForURL(std::string pageURL) override;
  Result<nb_kit::TotpCode> totp(const SecretString& secret, nb_kit::Date at) override;
  SecretString generatePassword(std::int64_t length, bool symbols) override;
  Task<bool> isBiometricUnlockEnabled() override;
  Task<Result<void>> enableBiometricUnlock() override;
  Task<void> disableBiometricUnlock() override;
  Task<Result<void>> unlockWithBiometrics(std::string reason) override;
  Task<Result<void>> configureServer(std::string url, std::vector<std::string> spkiPins) override;
  Task<Result<void>> setDeviceKey(std::shared_ptr<nb_kit::DeviceKey> key, std::string deviceName,
                                  nb_kit::DevicePlatform platform) override;
  Task<Result<nb_kit::ServerInfo>> serverInfo() override;
  Task<Result<void>> registerAccount(SecretString setupToken,
                                     std::optional<std::string> email) override;
  Task<Result<nb_kit::LoginOutcome>> login(SecretString masterPassword, SecretString secretKey,
                                           std::optional<SecretString> totp,
                                           std::optional<std::string> email) override;
  Task<Result<nb_kit::AccountDetails>> accountDetails() override;
  Task<Result<nb_kit::SyncReport>> syncNow() override;
  Task<Result<std::vector<nb_kit::DeviceInfo>>> listDevices() override;
  Task<Result<void>> approveDevice(std::string id) override;
  Task<Result<void>> revokeDevice(std::string id) override;
  Task<Result<std::string>> deviceKeyFingerprint() override;
  Task<Result<void>> logout() override;
  Task<Result<void>> deleteAccount(SecretString masterPassword) override;
  Task<std::optional<nb_kit::ServerConfiguration>> configuredServer() override;
  Task<Result<void>> signOutDevice(bool discardUnsynced) override;
  Task<bool> isLoggedIn() override;
  Result<std::string> spkiPin(const Bytes& certificateDER) override;
  Task<Result<nb_kit::PasskeyRegistration>> createPasskey(
      std::string rpID, Bytes userHandle, std::string userName, Bytes clientDataHash,
      std::optional<std::string> itemID) override;
  Task<Result<std::vector<nb_kit::PasskeySummary>>> passkeysForRP(
      std::string rpID, std::vector<Bytes> allowCredentials) override;
  Task<Result<nb_kit::PasskeyAssertion>> passkeyAssertion(Bytes credentialID, std::string rpID,
                                                          Bytes clientDataHash) override;
  Task<Result<std::vector<nb_kit::PasskeySummary>>> listPasskeys() override;
  Task<Result<void>> deletePasskey(Bytes credentialID) override;
  Task<Result<nb_kit::SyncedTheme>> appTheme() override;
  Task<Result<void>> setAppTheme(nb_kit::SyncedTheme theme) override;
  Task<Result<nb_kit::ImportPreview>> importPreview(SecretBytes data,
                                                    nb_kit::ImportFormat format) override;
  Task<Result<nb_kit::ImportReport>> importCommit(SecretBytes data, nb_kit::ImportFormat format,
                                                  nb_kit::DuplicateHandling duplicates) override;
  Task<Result<Bytes>> exportEncrypted(SecretString passphrase) override;
  Result<nb_kit::SetupInfo> parseSetupPayload(const SecretString& text) override;
  Task<Result<SecretString>> setupPayloadForKit() override;
  Task<Result<nb_kit::AddDevicePayload>> addDevicePayload() override;
  Task<Result<void>> revokeEnrollmentTicket(std::string id) override;
  Task<Result<nb_kit::LoginOutcome>> loginWithSetup(nb_kit::SetupInfo setup,
                                                    SecretString masterPassword) override;
  Task<Result<nb_kit::JoinSession>> joinStart(std::string serverURL) override;
  Task<Result<nb_kit::JoinProgress>> joinPoll() override;
  Task<void> joinCancel() override;
  Task<Result<nb_kit::JoinConfirm>> joinApprove(SecretString qr) override;
  Task<Result<void>> joinSend() override;

 private:
  const nb_ffi::exported::Core core_;
  const std::shared_ptr<nb_kit::LocalKeyStoring> localKeys_;
  const bool readOnly_;
  const bool standIn_;
};

}  // namespace nb_kit_core
