// The one interface through which application code reaches the vault.
//
// The asynchronous operations are coroutines: the caller's thread is never blocked for long
// (a fraction of a millisecond at most), and the caller resumes on its own thread, from its
// event loop or, when the operation was done by then, at once: an operation may have finished
// when its call returns. Several calls may be outstanding at once; an implementation is safe
// under that. Four operations are synchronous and return at once:
// totp, generatePassword, spkiPin and parseSetupPayload.
//
// A read-only service (the extensions', or the stand-in after the vault file could not be
// opened) refuses the application-only operations, marked "app only" below, with
// VaultError::invalid(kOnlyTheApp) before doing anything else.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "nb_kit/device_key.hpp"
#include "nb_kit/model.hpp"
#include "nb_kit/records.hpp"
#include "nb_kit/vault_error.hpp"

namespace nb_kit {

template <class T>
using Result = std::expected<T, VaultError>;
template <class T>
using Task = QCoro::Task<T>;

// The reason shown by the biometric prompt of unlockWithBiometrics().
inline constexpr const char* kUnlockReason = "Unlock your Nimbrale vault";

// What hasAccount, isLocked and isBiometricUnlockEnabled answer, read together.
struct VaultState {
  bool hasAccount = false;
  bool locked = true;
  bool biometricUnlockEnabled = false;
  friend bool operator==(const VaultState&, const VaultState&) = default;
};

class VaultService {
 public:
  virtual ~VaultService() = default;

  // 0-4: account, lock
  virtual Task<bool> hasAccount() = 0;
  virtual Task<bool> isLocked() = 0;
  // The new account's Secret Key in its display form.
  virtual Task<Result<SecretString>> createAccount(SecretString masterPassword) = 0;
  virtual Task<Result<void>> unlock(SecretString masterPassword, SecretString secretKey) = 0;
  virtual Task<void> lock() = 0;

  // 5-11: items, codes, generator
  virtual Task<Result<std::vector<ItemSummary>>> listItems() = 0;
  virtual Task<Result<ItemDetail>> item(std::string id) = 0;
  // The saved item's id.
  virtual Task<Result<std::string>> save(ItemDetail item) = 0;
  virtual Task<Result<void>> deleteItem(std::string id) = 0;
  // The items matching the page, best match first.
  virtual Task<Result<std::vector<ItemSummary>>> itemsForURL(std::string pageURL) = 0;
  virtual Result<TotpCode> totp(const SecretString& secret, Date at) = 0;
  virtual SecretString generatePassword(std::int64_t length, bool symbols) = 0;

  // 12-15: biometric unlock
  virtual Task<bool> isBiometricUnlockEnabled() = 0;
  virtual Task<Result<void>> enableBiometricUnlock() = 0;
  virtual Task<void> disableBiometricUnlock() = 0;
  virtual Task<Result<void>> unlockWithBiometrics(std::string reason) = 0;

  // 16-31: server, account, devices, sync
  virtual Task<Result<void>> configureServer(std::string url,
                                             std::vector<std::string> spkiPins) = 0;  // app only
  virtual Task<Result<void>> setDeviceKey(std::shared_ptr<DeviceKey> key, std::string deviceName,
                                          DevicePlatform platform) = 0;  // app only
  virtual Task<Result<ServerInfo>> serverInfo() = 0;
  virtual Task<Result<void>> registerAccount(SecretString setupToken,
                                             std::optional<std::string> email) = 0;
  virtual Task<Result<LoginOutcome>> login(SecretString masterPassword, SecretString secretKey,
                                           std::optional<SecretString> totp,
                                           std::optional<std::string> email) = 0;
  virtual Task<Result<AccountDetails>> accountDetails() = 0;
  virtual Task<Result<SyncReport>> syncNow() = 0;  // app only
  virtual Task<Result<std::vector<DeviceInfo>>> listDevices() = 0;
  virtual Task<Result<void>> approveDevice(std::string id) = 0;
  virtual Task<Result<void>> revokeDevice(std::string id) = 0;
  virtual Task<Result<std::string>> deviceKeyFingerprint() = 0;
  virtual Task<Result<void>> logout() = 0;
  virtual Task<Result<void>> deleteAccount(SecretString masterPassword) = 0;  // app only
  // Nothing while no server is set up.
  virtual Task<std::optional<ServerConfiguration>> configuredServer() = 0;
  virtual Task<Result<void>> signOutDevice(bool discardUnsynced) = 0;  // app only
  virtual Task<bool> isLoggedIn() = 0;
  // The pin of the certificate's public key, as configureServer takes it.
  virtual Result<std::string> spkiPin(const Bytes& certificateDER) = 0;

  // 33-39: passkeys, theme
  virtual Task<Result<PasskeyRegistration>> createPasskey(std::string rpID, Bytes userHandle,
                                                          std::string userName,
                                                          Bytes clientDataHash,
                                                          std::optional<std::string> itemID) = 0;
  // The relying party's passkeys; only the listed ones when the list is not empty.
  virtual Task<Result<std::vector<PasskeySummary>>> passkeysForRP(
      std::string rpID, std::vector<Bytes> allowCredentials) = 0;
  virtual Task<Result<PasskeyAssertion>> passkeyAssertion(Bytes credentialID, std::string rpID,
                                                          Bytes clientDataHash) = 0;
  virtual Task<Result<std::vector<PasskeySummary>>> listPasskeys() = 0;
  virtual Task<Result<void>> deletePasskey(Bytes credentialID) = 0;
  virtual Task<Result<SyncedTheme>> appTheme() = 0;
  virtual Task<Result<void>> setAppTheme(SyncedTheme theme) = 0;

  // 40-42: import, export
  virtual Task<Result<ImportPreview>> importPreview(SecretBytes data,
                                                    ImportFormat format) = 0;  // app only
  virtual Task<Result<ImportReport>> importCommit(SecretBytes data, ImportFormat format,
                                                  DuplicateHandling duplicates) = 0;  // app only
  // The bytes of the encrypted export file.
  virtual Task<Result<Bytes>> exportEncrypted(SecretString passphrase) = 0;  // app only

  // 43-52: setup codes, enrolment, join
  virtual Result<SetupInfo> parseSetupPayload(const SecretString& text) = 0;
  // The setup code printed on the Emergency Kit.
  virtual Task<Result<SecretString>> setupPayloadForKit() = 0;            // app only
  virtual Task<Result<AddDevicePayload>> addDevicePayload() = 0;          // app only
  virtual Task<Result<void>> revokeEnrollmentTicket(std::string id) = 0;  // app only
  virtual Task<Result<LoginOutcome>> loginWithSetup(SetupInfo setup,
                                                    SecretString masterPassword) = 0;  // app only
  virtual Task<Result<JoinSession>> joinStart(std::string serverURL) = 0;              // app only
  virtual Task<Result<JoinProgress>> joinPoll() = 0;
  virtual Task<void> joinCancel() = 0;
  // `qr`: the join link as read from the QR code.
  virtual Task<Result<JoinConfirm>> joinApprove(SecretString qr) = 0;  // app only
  virtual Task<Result<void>> joinSend() = 0;                           // app only

  // The three state reads in one: what an unlock screen needs before it asks for anything.
  // Built on the three reads; an implementation that can answer them in one step does.
  virtual Task<VaultState> state();
  // The item, with the vault locked after the read, whether the read succeeded or not: what a
  // fill that hands out one secret needs. Built on item() and lock(); an implementation that
  // can do both in one step does.
  virtual Task<Result<ItemDetail>> itemThenLock(std::string id);

  // ---- conveniences, built on the operations above ----

  // With the prompt reason kUnlockReason.
  Task<Result<void>> unlockWithBiometrics();
  // Without an e-mail.
  Task<Result<void>> registerAccount(SecretString setupToken);
  Task<Result<LoginOutcome>> login(SecretString masterPassword, SecretString secretKey,
                                   std::optional<SecretString> totp);
};

}  // namespace nb_kit
