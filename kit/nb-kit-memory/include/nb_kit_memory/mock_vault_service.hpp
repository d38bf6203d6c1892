// MockVaultService: a complete VaultService that keeps everything in memory, for tests,
// benchmarks and screenshots; no deliverable makes one. It follows the core's observable rules
// (the same minimum lengths, the https-only server rule, the same error cases and many of the
// same texts) with simple mechanics: secrets compare as plain strings, nothing is encrypted but
// the export file, and the sync server is a MockSyncServer reached by direct calls.
//
// An actor, like the server: it belongs to the thread that made it; every asynchronous
// operation enters through that thread's event loop, and every server call is another hop, so
// other operations run wherever one waits for the server. The four synchronous operations use
// no state and run on the caller's thread. An operation keeps the service's state alive until
// it ends, so a caller may drop the service (or the task) at any time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "nb_kit/local_key_store.hpp"
#include "nb_kit/vault_service.hpp"
#include "nb_kit_memory/environment.hpp"
#include "nb_kit_memory/mock_sync_server.hpp"

namespace nb_kit_memory {

// The credentials of the in-memory service: settings, not part of its logic.
struct MockVaultSettings {
  // The seeded account.
  std::string demoPassword;
  std::string demoSecretKey;
  // A demonstration item's password is this prefix followed by its title.
  std::string demoItemPasswordPrefix;
  // The Secret Key that createAccount gives every new account.
  std::string newAccountSecretKey;

  // The demonstration setting.
  static MockVaultSettings demonstration();
};

class MockVaultService final : public nb_kit::VaultService {
 public:
  // Without `seeded` the service has no account and is locked; with it, the demonstration
  // account is unlocked (its master password not yet proven) and holds two login items.
  // Without a server every server operation fails with network once one is configured.
  MockVaultService(bool seeded, std::shared_ptr<nb_kit::LocalKeyStoring> localKeys,
                   std::shared_ptr<MockSyncServer> server,
                   MockVaultSettings settings = MockVaultSettings::demonstration(),
                   MockEnvironment environment = MockEnvironment::system());
  ~MockVaultService() override;
  MockVaultService(const MockVaultService&) = delete;
  MockVaultService& operator=(const MockVaultService&) = delete;

  // Gives this device a new key (replacement() of the current one) and ends its session.
  nb_kit::Task<nb_kit::Result<void>> resetDeviceIdentity();
  // The device key's id; none without a key.
  nb_kit::Task<std::optional<std::string>> deviceID();

  // ---- VaultService ----
  using nb_kit::VaultService::login;
  using nb_kit::VaultService::registerAccount;
  using nb_kit::VaultService::unlockWithBiometrics;

  nb_kit::Task<bool> hasAccount() override;
  nb_kit::Task<bool> isLocked() override;
  nb_kit::Task<nb_kit::VaultState> state() override;
  nb_kit::Task<nb_kit::Result<nb_kit::SecretString>> createAccount(
      nb_kit::SecretString masterPassword) override;
  nb_kit::Task<nb_kit::Result<void>> unlock(nb_kit::SecretString masterPassword,
                                            nb_kit::SecretString secretKey) override;
  nb_kit::Task<void> lock() override;

  nb_kit::Task<nb_kit::Result<std::vector<nb_kit::ItemSummary>>> listItems() override;
  nb_kit::Task<nb_kit::Result<nb_kit::ItemDetail>> item(std::string id) override;
  nb_kit::Task<nb_kit::Result<nb_kit::ItemDetail>> itemThenLock(std::string id) override;
  nb_kit::Task<nb_kit::Result<std::string>> save(nb_kit::ItemDetail item) override;
  nb_kit::Task<nb_kit::Result<void>> deleteItem(std::string id) override;
  nb_kit::Task<nb_kit::Result<std::vector<nb_kit::ItemSummary>>> itemsForURL(
      std::string pageURL) override;
  nb_kit::Result<nb_kit::TotpCode> totp(const nb_kit::SecretString& secret,
                                        nb_kit::Date at) override;
  nb_kit::SecretString generatePassword(std::int64_t length, bool symbols) override;

  nb_kit::Task<bool> isBiometricUnlockEnabled() override;
  nb_kit::Task<nb_kit::Result<void>> enableBiometricUnlock() override;
  nb_kit::Task<void> disableBiometricUnlock() override;
  nb_kit::Task<nb_kit::Result<void>> unlockWithBiometrics(std::string reason) override;

  nb_kit::Task<nb_kit::Result<void>> configureServer(std::string url,
                                                     std::vector<std::string> spkiPins) override;
  nb_kit::Task<nb_kit::Result<void>> setDeviceKey(std::shared_ptr<nb_kit::DeviceKey> key,
                                                  std::string deviceName,
                                                  nb_kit::DevicePlatform platform) override;
  nb_kit::Task<nb_kit::Result<nb_kit::ServerInfo>> serverInfo() override;
  nb_kit::Task<nb_kit::Result<void>> registerAccount(nb_kit::SecretString setupToken,
                                                     std::optional<std::string> email) override;
  nb_kit::Task<nb_kit::Result<nb_kit::LoginOutcome>> login(
      nb_kit::SecretString masterPassword, nb_kit::SecretString secretKey,
      std::optional<nb_kit::SecretString> totp, std::optional<std::string> email) override;
  nb_kit::Task<nb_kit::Result<nb_kit::AccountDetails>> accountDetails() override;
  nb_kit::Task<nb_kit::Result<nb_kit::SyncReport>> syncNow() override;
  nb_kit::Task<nb_kit::Result<std::vector<nb_kit::DeviceInfo>>> listDevices() override;
  nb_kit::Task<nb_kit::Result<void>> approveDevice(std::string id) override;
  nb_kit::Task<nb_kit::Result<void>> revokeDevice(std::string id) override;
  nb_kit::Task<nb_kit::Result<std::string>> deviceKeyFingerprint() override;
  nb_kit::Task<nb_kit::Result<void>> logout() override;
  nb_kit::Task<nb_kit::Result<void>> deleteAccount(nb_kit::SecretString masterPassword) override;
  nb_kit::Task<std::optional<nb_kit::ServerConfiguration>> configuredServer() override;
  nb_kit::Task<nb_kit::Result<void>> signOutDevice(bool discardUnsynced) override;
  nb_kit::Task<bool> isLoggedIn() override;
  // The standard Base64 of the SHA-256 of the whole bytes; never fails.
  nb_kit::Result<std::string> spkiPin(const nb_kit::Bytes& certificateDER) override;

  nb_kit::Task<nb_kit::Result<nb_kit::PasskeyRegistration>> createPasskey(
      std::string rpID, nb_kit::Bytes userHandle, std::string userName,
      nb_kit::Bytes clientDataHash, std::optional<std::string> itemID) override;
  nb_kit::Task<nb_kit::Result<std::vector<nb_kit::PasskeySummary>>> passkeysForRP(
      std::string rpID, std::vector<nb_kit::Bytes> allowCredentials) override;
  nb_kit::Task<nb_kit::Result<nb_kit::PasskeyAssertion>> passkeyAssertion(
      nb_kit::Bytes credentialID, std::string rpID, nb_kit::Bytes clientDataHash) override;
  nb_kit::Task<nb_kit::Result<std::vector<nb_kit::PasskeySummary>>> listPasskeys() override;
  nb_kit::Task<nb_kit::Result<void>> deletePasskey(nb_kit::Bytes credentialID) override;
  nb_kit::Task<nb_kit::Result<nb_kit::SyncedTheme>> appTheme() override;
  nb_kit::Task<nb_kit::Result<void>> setAppTheme(nb_kit::SyncedTheme theme) override;

  nb_kit::Task<nb_kit::Result<nb_kit::ImportPreview>> importPreview(
      nb_kit::SecretBytes data, nb_kit::ImportFormat format) override;
  nb_kit::Task<nb_kit::Result<nb_kit::ImportReport>> importCommit(
      nb_kit::SecretBytes data, nb_kit::ImportFormat format,
      nb_kit::DuplicateHandling duplicates) override;
  nb_kit::Task<nb_kit::Result<nb_kit::Bytes>> exportEncrypted(
      nb_kit::SecretString passphrase) override;

  nb_kit::Result<nb_kit::SetupInfo> parseSetupPayload(const nb_kit::SecretString& text) override;
  nb_kit::Task<nb_kit::Result<nb_kit::SecretString>> setupPayloadForKit() override;
  nb_kit::Task<nb_kit::Result<nb_kit::AddDevicePayload>> addDevicePayload() override;
  nb_kit::Task<nb_kit::Result<void>> revokeEnrollmentTicket(std::string id) override;
  nb_kit::Task<nb_kit::Result<nb_kit::LoginOutcome>> loginWithSetup(
      nb_kit::SetupInfo setup, nb_kit::SecretString masterPassword) override;
  nb_kit::Task<nb_kit::Result<nb_kit::JoinSession>> joinStart(std::string serverURL) override;
  nb_kit::Task<nb_kit::Result<nb_kit::JoinProgress>> joinPoll() override;
  nb_kit::Task<void> joinCancel() override;
  nb_kit::Task<nb_kit::Result<nb_kit::JoinConfirm>> joinApprove(nb_kit::SecretString qr) override;
  nb_kit::Task<nb_kit::Result<void>> joinSend() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace nb_kit_memory
