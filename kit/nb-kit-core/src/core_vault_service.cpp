/*
 * Implements the kit's vault service on top of the core library. A method first refuses what the
 * service's mode forbids, then hands the core call to a background helper and returns a task,
 * while lift() turns the core's outcome into a kit result. onPool and inSeparateTask take a lambda
 * to run; awaitCore takes what a core call made on the spot has returned. The lambdas capture
 * copies of core_ and localKeys_ and not this, so their tasks do not depend on the service object
 * staying alive. A few calls that need no stored vault answer directly, without a task.
 */
#include "nb_kit_core/core_vault_service.hpp"

#include <algorithm>
#include <limits>

#include "biometrics.hpp"
#include "conversions.hpp"
#include "nb_kit_core/background.hpp"
#include "nb_kit_core/core_device_signer.hpp"

namespace nb_kit_core {
namespace {

namespace ex = nb_ffi::exported;
namespace kit = nb_kit;
using enum InvalidText;

// A finished refusal in the form of a task, so that guarded methods can return it in place of real
// work. The text skips lift() and gets no prefix. The coroutine holds the bare pointer, so pass
// text that outlives the task.
template <class T>
Task<Result<T>> refused(const char* text) {
  co_return std::unexpected(kit::VaultError::invalid(text));
}

// toKit is an overload set and cannot be passed as a value; this lambda can, and picks the
// overload once the argument type is known, lists included.
constexpr auto kit_ = [](auto&& v) { return toKit(std::forward<decltype(v)>(v)); };
// An outcome as a result, Invalid texts prefixed or verbatim, values as they are or converted.
template <InvalidText text>
constexpr auto as = [](auto outcome) { return lift(std::move(outcome), text); };
// Given to awaited() as its last step when the background work yields a raw core outcome. Jobs
// that call lift() themselves need neither this nor as.
template <InvalidText text>
constexpr auto asKit = [](auto outcome) { return lift(std::move(outcome), text, kit_); };

}  // namespace

CoreVaultService::CoreVaultService(ex::Core core, std::shared_ptr<kit::LocalKeyStoring> localKeys,
                                   bool readOnly, bool standIn)
    : core_(std::move(core)),
      localKeys_(std::move(localKeys)),
      readOnly_(readOnly || standIn),
      standIn_(standIn) {}

// ---- account, lock ----
//
// No operation is a coroutine itself: each returns the task of awaited(), whose parameters own
// what the call needs (see background.hpp).

Task<bool> CoreVaultService::hasAccount() {
  // A failed query reads as no account, since the return type has no room for an error.
  return awaited(onPool([core = core_] { return ex::has_account(core).value_or(false); }));
}

Task<bool> CoreVaultService::isLocked() {
  // Falls back to true: when the core cannot answer, the vault is presented as locked and not as
  // open.
  return awaited(onPool([core = core_] { return ex::is_locked(core).value_or(true); }));
}

// Gathers the three answers in one pool job with the same fallbacks as hasAccount() and
// isLocked(), so that the caller awaits once.
Task<kit::VaultState> CoreVaultService::state() {
  return awaited(onPool([core = core_, keys = localKeys_, ro = readOnly_] {
    return kit::VaultState{ex::has_account(core).value_or(false),
                           ex::is_locked(core).value_or(true),
                           biometrics::isEnabled(core, *keys, ro)};
  }));
}

Task<Result<SecretString>> CoreVaultService::createAccount(SecretString masterPassword) {
  if (standIn_) return refused<SecretString>(kVaultNotOpened);
  // The lambda is mutable because captures are otherwise const, and std::move on a const password
  // would ask for a copy instead of handing it over. The same holds for the other lambdas that
  // move their captures into the core.
  return awaited(inSeparateTask([core = core_, pw = std::move(masterPassword)]() mutable {
                   return ex::create_account(core, std::move(pw));
                 }),
                 as<prefixed>);
}

// Has no mode check, unlike createAccount(): a read-only service may unlock too. Both secrets are
// moved into the task and on into the core.
Task<Result<void>> CoreVaultService::unlock(SecretString masterPassword, SecretString secretKey) {
  return awaited(inSeparateTask([core = core_, pw = std::move(masterPassword),
                                 key = std::move(secretKey)]() mutable {
                   return ex::unlock(core, std::move(pw), std::move(key));
                 }),
                 as<prefixed>);
}

// The core's outcome is discarded, so a caller that must know whether the vault is locked has to
// ask isLocked() afterwards.
Task<void> CoreVaultService::lock() {
  return awaited(onPool([core = core_] { (void)ex::lock(core); }));
}

// ---- items, codes, generator ----

Task<Result<std::vector<kit::ItemSummary>>> CoreVaultService::listItems() {
  // The conversion happens inside the job as well, because the core returns a shared listing and
  // copying its summaries takes time that grows with the vault.
  return awaited(onPool([core = core_] { return lift(ex::list_items(core), prefixed, kit_); }));
}

Task<Result<kit::ItemDetail>> CoreVaultService::item(std::string id) {
  return awaited(onPool([core = core_, id = std::move(id)]() mutable {
    return lift(ex::get_item(core, std::move(id)), prefixed, kit_);
  }));
}

Task<Result<kit::ItemDetail>> CoreVaultService::itemThenLock(std::string id) {
  return awaited(onPool([core = core_, id = std::move(id)]() mutable {
    // Must come before the lock: the item is converted into a value of its own here, and that
    // value stays readable once the vault is locked. Sharing one job keeps the two steps in this
    // order.
    auto read = lift(ex::get_item(core, std::move(id)), prefixed, kit_);
    (void)ex::lock(core);
    // The lock is requested even when the read failed, and its outcome does not change what is
    // returned.
    return read;
  }));
}

Task<Result<std::string>> CoreVaultService::save(kit::ItemDetail item) {
  // Tests standIn_ and not readOnly_, so a read-only service can still save items. The other
  // writes to items, passkeys and the theme use the same test.
  if (standIn_) return refused<std::string>(kVaultNotOpened);
  return awaited(onPool([core = core_, item = std::move(item)]() mutable {
    return lift(ex::save_item(core, toCore(std::move(item))), prefixed);
  }));
}

Task<Result<void>> CoreVaultService::deleteItem(std::string id) {
  if (standIn_) return refused<void>(kVaultNotOpened);
  return awaited(onPool([core = core_, id = std::move(id)]() mutable {
    return lift(ex::delete_item(core, std::move(id)), prefixed);
  }));
}

Task<Result<std::vector<kit::ItemSummary>>> CoreVaultService::itemsForURL(std::string pageURL) {
  return awaited(onPool([core = core_, url = std::move(pageURL)]() mutable {
    return lift(ex::items_for_url(core, std::move(url)), prefixed, kit_);
  }));
}

// Runs on the caller's thread and returns a result, not a task; secret and time are both
// arguments, so no vault has to be open.
Result<kit::TotpCode> CoreVaultService::totp(const SecretString& secret, kit::Date at) {
  // Times before 1970 are raised to 0 before the cast to unsigned. Without this, -1 would become
  // 18446744073709551615.
  const std::int64_t seconds = std::max<std::int64_t>(0, secondsFromDate(at));
  // Verbatim: the core's sentence is what a user should read ("Invalid TOTP secret or URI.").
  return lift(ex::totp_code(secret, static_cast<std::uint64_t>(seconds)), verbatim, kit_);
}

// Lengths are clamped to what the core's 32-bit parameter holds: -5 becomes 0 and 5000000000
// becomes 4294967295, where a bare cast would turn the latter into 705032704.
SecretString CoreVaultService::generatePassword(std::int64_t length, bool symbols) {
  const auto clamped =
      std::clamp<std::int64_t>(length, 0, std::numeric_limits<std::uint32_t>::max());
  auto password = ex::generate_password(static_cast<std::uint32_t>(clamped), symbols);
  // A failure yields a default-constructed SecretString, the one sign a caller gets that there is
  // no password.
  return password ? std::move(*password) : SecretString();
}

// ---- biometric unlock ----

Task<bool> CoreVaultService::isBiometricUnlockEnabled() {
  // The mode is passed on to the biometrics helper, which gives the answer; state() asks it in the
  // same way.
  return awaited(onPool([core = core_, keys = localKeys_, ro = readOnly_] {
    return biometrics::isEnabled(core, *keys, ro);
  }));
}

Task<Result<void>> CoreVaultService::enableBiometricUnlock() {
  if (standIn_) return refused<void>(kVaultNotOpened);
  return awaited(
      onPool([core = core_, keys = localKeys_] { return biometrics::enable(core, *keys); }));
}

// Returns no result, so a read-only service cannot report a refusal: the task completes and the
// stored key is left alone.
Task<void> CoreVaultService::disableBiometricUnlock() {
  return awaited(onPool([core = core_, keys = localKeys_, ro = readOnly_] {
    if (!ro) biometrics::disable(core, *keys);
  }));
}

// The shared pointer to the key store is copied into the job, which keeps the store alive for as
// long as the unlock runs.
Task<Result<void>> CoreVaultService::unlockWithBiometrics(std::string reason) {
  return awaited(
      onPool([core = core_, keys = localKeys_, ro = readOnly_, reason = std::move(reason)] {
        return biometrics::unlock(core, *keys, ro, reason);
      }));
}

// ---- server, account, devices, sync ----

Task<Result<void>> CoreVaultService::configureServer(std::string url,
                                                     std::vector<std::string> spkiPins) {
  // The check comes before the job is built, so a refused call leaves the core's server settings
  // untouched.
  if (readOnly_) return refused<void>(nb_kit::kOnlyTheApp);
  return awaited(onPool([core = core_, url = std::move(url), pins = std::move(spkiPins)]() mutable {
    return lift(ex::configure_server(core, std::move(url), std::move(pins)), prefixed);
  }));
}

Task<Result<void>> CoreVaultService::setDeviceKey(std::shared_ptr<kit::DeviceKey> key,
                                                  std::string deviceName,
                                                  kit::DevicePlatform platform) {
  if (readOnly_) return refused<void>(nb_kit::kOnlyTheApp);
  return awaited(onPool([core = core_, key = std::move(key), name = std::move(deviceName),
                         platform]() mutable {
    // Wraps the key in the signer through which the core asks for signatures. The core shares
    // ownership of the signer, and the signer holds the key, so both outlive this job for as long
    // as the core keeps them.
    auto signer = std::make_shared<CoreDeviceSigner>(std::move(key));
    return lift(ex::set_device_signer(core, std::move(signer), std::move(name), toCore(platform)),
                prefixed);
  }));
}

Task<Result<kit::ServerInfo>> CoreVaultService::serverInfo() {
  // ex::server_info is called right here, while the method runs, and the task waits for what it
  // returned. The other awaitCore methods work the same way, so the core call is made even before
  // the task is awaited.
  return awaited(awaitCore(ex::server_info(core_)), asKit<prefixed>);
}

Task<Result<void>> CoreVaultService::registerAccount(SecretString setupToken,
                                                     std::optional<std::string> email) {
  return awaited(awaitCore(ex::register_account(core_, std::move(setupToken), std::move(email))),
                 as<prefixed>);
}

// A device that still needs approval can come back as a successful result holding
// LoginOutcome::pendingApproval, so success alone does not mean the login is finished. The core's
// PendingApproval error takes the other path and arrives as a VaultError.
Task<Result<kit::LoginOutcome>> CoreVaultService::login(SecretString masterPassword,
                                                        SecretString secretKey,
                                                        std::optional<SecretString> totp,
                                                        std::optional<std::string> email) {
  return awaited(awaitCore(ex::login(core_, std::move(masterPassword), std::move(secretKey),
                                     std::move(totp), std::move(email))),
                 asKit<prefixed>);
}

Task<Result<kit::AccountDetails>> CoreVaultService::accountDetails() {
  return awaited(awaitCore(ex::account_details(core_)), asKit<prefixed>);
}

Task<Result<kit::SyncReport>> CoreVaultService::syncNow() {
  if (readOnly_) return refused<kit::SyncReport>(nb_kit::kOnlyTheApp);
  return awaited(awaitCore(ex::sync_now(core_)), asKit<prefixed>);
}

Task<Result<std::vector<kit::DeviceInfo>>> CoreVaultService::listDevices() {
  // The outcome holds a vector, so kit_ resolves to the template in the header, which converts the
  // devices one by one in their order.
  return awaited(awaitCore(ex::list_devices(core_)), asKit<prefixed>);
}

Task<Result<void>> CoreVaultService::approveDevice(std::string id) {
  return awaited(awaitCore(ex::approve_device(core_, std::move(id))), as<prefixed>);
}

Task<Result<void>> CoreVaultService::revokeDevice(std::string id) {
  return awaited(awaitCore(ex::revoke_device(core_, std::move(id))), as<prefixed>);
}

Task<Result<std::string>> CoreVaultService::deviceKeyFingerprint() {
  return awaited(
      onPool([core = core_] { return lift(ex::device_key_fingerprint(core), prefixed); }));
}

// Leaves the key in localKeys_ alone, whereas signOutDevice() and deleteAccount() remove it after
// success.
Task<Result<void>> CoreVaultService::logout() {
  return awaited(awaitCore(ex::logout(core_)), as<prefixed>);
}

Task<Result<void>> CoreVaultService::deleteAccount(SecretString masterPassword) {
  if (readOnly_) return refused<void>(nb_kit::kOnlyTheApp);
  // The task owns the whole call, the key's removal included: a caller gone meanwhile leaves
  // no key behind for an account that is gone.
  return awaited(
      inSeparateTask([core = core_, keys = localKeys_, pw = std::move(masterPassword)]() mutable {
        // get() blocks until the core has finished, which is why this runs in a separate task and
        // not on the caller's thread.
        auto deleted = ex::delete_account(core, std::move(pw)).get();
        // Two levels are checked: the call itself went through, and the core reported success. If
        // either fails, the account may still exist and the key stays. The result of removing the
        // key is ignored, so the caller sees the outcome of the deletion.
        if (deleted && *deleted) (void)keys->deleteKey();
        return deleted;
      }),
      as<prefixed>);
}

Task<std::optional<kit::ServerConfiguration>> CoreVaultService::configuredServer() {
  return awaited(onPool([core = core_]() -> std::optional<kit::ServerConfiguration> {
    auto url = ex::server_url(core);
    // The first test catches a failed call, the second a core without a server address. Both give
    // nullopt, so the caller cannot tell them apart, and the double dereference below relies on
    // both tests.
    if (!url || !*url) return std::nullopt;
    auto pins = ex::server_pins(core);
    return kit::ServerConfiguration{std::move(**url),
                                    pins ? std::move(*pins) : std::vector<std::string>{}};
  }));
}

namespace {

// A coroutine in its own right, because the key removal has to wait for the core's answer. Core
// and key store are taken by value so that the coroutine frame owns them across both suspension
// points; references could dangle by then.
Task<Result<void>> signOut(ex::Core core, std::shared_ptr<kit::LocalKeyStoring> keys,
                           bool discardUnsynced) {
  auto call = awaitCore(ex::sign_out_device(core, discardUnsynced));
  auto result = lift(co_await std::move(call), prefixed);
  // The key goes after the core has confirmed the sign-out. If that fails, the device remains
  // signed in and its key is kept.
  if (result) {
    auto removal = onPool([keys] { (void)keys->deleteKey(); });
    co_await std::move(removal);
  }
  // This is the core's answer; a key that could not be removed does not turn a completed sign-out
  // into an error.
  co_return result;
}

}  // namespace

Task<Result<void>> CoreVaultService::signOutDevice(bool discardUnsynced) {
  // Refused here, before signOut() starts, since that helper does not know the service's mode.
  if (readOnly_) return refused<void>(nb_kit::kOnlyTheApp);
  return signOut(core_, localKeys_, discardUnsynced);
}

Task<bool> CoreVaultService::isLoggedIn() {
  return awaited(onPool([core = core_] { return ex::is_logged_in(core).value_or(false); }));
}

// Depends on the certificate bytes alone, so it answers at once on the caller's thread and needs
// neither account nor open vault.
Result<std::string> CoreVaultService::spkiPin(const Bytes& certificateDER) {
  return lift(ex::spki_pin_for_certificate(certificateDER), prefixed);
}

// ---- passkeys, theme ----

Task<Result<kit::PasskeyRegistration>> CoreVaultService::createPasskey(
    std::string rpID, Bytes userHandle, std::string userName, Bytes clientDataHash,
    std::optional<std::string> itemID) {
  if (standIn_) return refused<kit::PasskeyRegistration>(kVaultNotOpened);
  return awaited(onPool([core = core_, rp = std::move(rpID), user = std::move(userHandle),
                         name = std::move(userName), hash = std::move(clientDataHash),
                         item = std::move(itemID)]() mutable {
    return lift(ex::create_passkey(core, std::move(rp), std::move(user), std::move(name),
                                   std::move(hash), std::move(item)),
                prefixed, kit_);
  }));
}

Task<Result<std::vector<kit::PasskeySummary>>> CoreVaultService::passkeysForRP(
    std::string rpID, std::vector<Bytes> allowCredentials) {
  // Both arguments are moved into the job, so the caller's buffers may go away as soon as this
  // returns.
  return awaited(
      onPool([core = core_, rp = std::move(rpID), allow = std::move(allowCredentials)]() mutable {
        return lift(ex::passkeys_for_rp(core, std::move(rp), std::move(allow)), prefixed, kit_);
      }));
}

Task<Result<kit::PasskeyAssertion>> CoreVaultService::passkeyAssertion(Bytes credentialID,
                                                                       std::string rpID,
                                                                       Bytes clientDataHash) {
  return awaited(onPool([core = core_, id = std::move(credentialID), rp = std::move(rpID),
                         hash = std::move(clientDataHash)]() mutable {
    return lift(ex::get_assertion(core, std::move(id), std::move(rp), std::move(hash)), prefixed,
                kit_);
  }));
}

Task<Result<std::vector<kit::PasskeySummary>>> CoreVaultService::listPasskeys() {
  return awaited(onPool([core = core_] { return lift(ex::list_passkeys(core), prefixed, kit_); }));
}

Task<Result<void>> CoreVaultService::deletePasskey(Bytes credentialID) {
  if (standIn_) return refused<void>(kVaultNotOpened);
  return awaited(onPool([core = core_, id = std::move(credentialID)]() mutable {
    return lift(ex::delete_passkey(core, std::move(id)), prefixed);
  }));
}

Task<Result<kit::SyncedTheme>> CoreVaultService::appTheme() {
  return awaited(onPool([core = core_] { return lift(ex::app_theme(core), prefixed, kit_); }));
}

Task<Result<void>> CoreVaultService::setAppTheme(kit::SyncedTheme theme) {
  if (standIn_) return refused<void>(kVaultNotOpened);
  return awaited(onPool([core = core_, theme = std::move(theme)]() mutable {
    return lift(ex::set_app_theme(core, std::move(theme.theme), std::move(theme.appearance)),
                prefixed);
  }));
}

// ---- import, export ----

Task<Result<kit::ImportPreview>> CoreVaultService::importPreview(SecretBytes data,
                                                                 kit::ImportFormat format) {
  if (readOnly_) return refused<kit::ImportPreview>(nb_kit::kOnlyTheApp);
  // File bytes and format move into the task, and toCore runs there, so a passphrase inside the
  // format is handed along and not left behind in the caller's copy.
  return awaited(
      inSeparateTask([core = core_, data = std::move(data), format = std::move(format)]() mutable {
        return ex::import_preview(core, std::move(data), toCore(std::move(format)));
      }),
      asKit<prefixed>);
}

// This class keeps nothing from importPreview(), which consumed its bytes, so data and format must
// be passed in again. What happens to duplicates is decided here; the preview can merely count
// them.
Task<Result<kit::ImportReport>> CoreVaultService::importCommit(SecretBytes data,
                                                               kit::ImportFormat format,
                                                               kit::DuplicateHandling duplicates) {
  if (readOnly_) return refused<kit::ImportReport>(nb_kit::kOnlyTheApp);
  return awaited(inSeparateTask([core = core_, data = std::move(data), format = std::move(format),
                                 duplicates]() mutable {
                   return ex::import_commit(core, std::move(data), toCore(std::move(format)),
                                            toCore(duplicates));
                 }),
                 asKit<prefixed>);
}

Task<Result<Bytes>> CoreVaultService::exportEncrypted(SecretString passphrase) {
  // Exporting changes nothing in the vault, yet it is tied to readOnly_, so a read-only service
  // that may read single items cannot hand out the whole vault.
  if (readOnly_) return refused<Bytes>(nb_kit::kOnlyTheApp);
  return awaited(inSeparateTask([core = core_, pw = std::move(passphrase)]() mutable {
                   return ex::export_encrypted(core, std::move(pw));
                 }),
                 as<prefixed>);
}

// ---- setup codes, enrolment, join ----

Result<kit::SetupInfo> CoreVaultService::parseSetupPayload(const SecretString& text) {
  // Setup and join calls from here on use verbatim: an Invalid text reaches the caller exactly as
  // the core wrote it, without "invalid " in front. Other errors are mapped as before.
  return lift(ex::parse_setup_payload(text), verbatim, kit_);
}

Task<Result<SecretString>> CoreVaultService::setupPayloadForKit() {
  // The payload is a secret; the value passes through lift() by moves and without conversion,
  // since core and kit share the type.
  if (readOnly_) return refused<SecretString>(nb_kit::kOnlyTheApp);
  return awaited(
      onPool([core = core_] { return lift(ex::setup_payload_for_kit(core), verbatim); }));
}

Task<Result<kit::AddDevicePayload>> CoreVaultService::addDevicePayload() {
  if (readOnly_) return refused<kit::AddDevicePayload>(nb_kit::kOnlyTheApp);
  return awaited(awaitCore(ex::add_device_payload(core_)), asKit<verbatim>);
}

Task<Result<void>> CoreVaultService::revokeEnrollmentTicket(std::string id) {
  if (readOnly_) return refused<void>(nb_kit::kOnlyTheApp);
  return awaited(awaitCore(ex::revoke_enrollment_ticket(core_, std::move(id))), as<verbatim>);
}

Task<Result<kit::LoginOutcome>> CoreVaultService::loginWithSetup(kit::SetupInfo setup,
                                                                 SecretString masterPassword) {
  if (readOnly_) return refused<kit::LoginOutcome>(nb_kit::kOnlyTheApp);
  // toCore unpacks the setup while the arguments are evaluated, so secret key and ticket are moved
  // into the core call straight away. As with login(), a pending approval can arrive as a value.
  return awaited(
      awaitCore(ex::login_with_setup(core_, toCore(std::move(setup)), std::move(masterPassword))),
      asKit<verbatim>);
}

Task<Result<kit::JoinSession>> CoreVaultService::joinStart(std::string serverURL) {
  if (readOnly_) return refused<kit::JoinSession>(nb_kit::kOnlyTheApp);
  return awaited(awaitCore(ex::join_start(core_, std::move(serverURL))), asKit<verbatim>);
}

// Reports one step of the join begun by joinStart(). A result without a setup is not an error: the
// setup field is empty whenever the core's progress has none.
Task<Result<kit::JoinProgress>> CoreVaultService::joinPoll() {
  return awaited(awaitCore(ex::join_poll(core_)), asKit<verbatim>);
}

// The outcome is dropped, so cancelling gives the caller no error to handle, even if the core
// reports one.
Task<void> CoreVaultService::joinCancel() {
  return awaited(onPool([core = core_] { (void)ex::join_cancel(core); }));
}

// Returns the code, device name, platform and key fingerprint of the other device, which a user
// can compare before joinSend() is called.
Task<Result<kit::JoinConfirm>> CoreVaultService::joinApprove(SecretString qr) {
  if (readOnly_) return refused<kit::JoinConfirm>(nb_kit::kOnlyTheApp);
  return awaited(awaitCore(ex::join_approve(core_, std::move(qr))), asKit<verbatim>);
}

// Takes no argument: which join is meant is known to the core from the earlier calls, so
// joinApprove() has to come first.
Task<Result<void>> CoreVaultService::joinSend() {
  if (readOnly_) return refused<void>(nb_kit::kOnlyTheApp);
  return awaited(awaitCore(ex::join_send(core_)), as<verbatim>);
}

}  // namespace nb_kit_core
