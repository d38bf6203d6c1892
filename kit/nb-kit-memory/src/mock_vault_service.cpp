// MockVaultService's VaultService: every asynchronous operation enters the state's actor; the
// four synchronous ones use no state and run on the caller's thread.
#include "nb_kit_memory/mock_vault_service.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "codes.hpp"
#include "draw.hpp"
#include "nb_base/codec.hpp"
#include "nb_base/hash.hpp"
#include "service_state.hpp"
#include "text.hpp"

namespace nb_kit_memory {
namespace {

// Adapts the service interface to State. An asynchronous method moves its arguments into a lambda,
// hands it to state_->actor.run and returns the resulting task, so the account, lock and server
// checks sit in State and not here. Each lambda holds its own copy of state_, so a task that is
// still pending does not depend on the service object staying alive. Codes, passwords, certificate
// pins and setup text are worked out on the spot without the actor. Callers that need several
// facts or steps to fit together should use state or itemThenLock, which do the work in one actor
// step.
constexpr std::string_view kPasswordAlphabet =
    "abcdefghjkmnpqrstuvwxyzABCDEFGHJKMNPQRSTUVWXYZ23456789";
constexpr std::string_view kPasswordSymbols = "!@#$%^&*-_=+";
constexpr std::int64_t kMinPasswordLength = 8;
constexpr std::int64_t kMaxPasswordLength = 128;  // the core's limit

// A uniform index below `n` from the source, by rejection (no modulo bias).
std::size_t uniformBelow(const MockEnvironment& environment, std::size_t n) {
  // The largest multiple of n that a byte draw can cover. For n = 54 it is 256 - 40 = 216, so
  // bytes 0-215 are used and each index comes from exactly four of them. n must be from 1 to 255
  // and no power of two: a limit of 256 does not fit in a byte and would become 0, which accepts
  // no draw.
  const auto limit = static_cast<std::uint8_t>(256 - 256 % n);
  while (true) {
    std::uint8_t byte = 0;
    drawOrAbort(environment, std::span(&byte, 1));
    // Bytes at or above the limit are drawn again. Folding them in with % would favour the low
    // indexes: for n = 54, bytes 216-255 would give indexes 0-39 a fifth chance.
    if (byte < limit) return byte % n;
  }
}

}  // namespace

// The settings and environment are stored first because seed() reads both. Seeding may touch State
// outside the actor only because no task can exist before the constructor returns.
MockVaultService::MockVaultService(bool seeded, std::shared_ptr<nb_kit::LocalKeyStoring> localKeys,
                                   std::shared_ptr<MockSyncServer> server,
                                   MockVaultSettings settings, MockEnvironment environment)
    : state_(std::make_shared<State>(std::move(localKeys), std::move(server), std::move(settings),
                                     std::move(environment))) {
  if (seeded) state_->seed();
}

// Tasks that were already handed out keep State alive through their captured shared_ptr, so
// destroying the service neither waits for them nor cancels them here.
MockVaultService::~MockVaultService() = default;

nb_kit::Task<Result<void>> MockVaultService::resetDeviceIdentity() {
  return state_->actor.run([s = state_] { return s->resetDeviceIdentity(); });
}

nb_kit::Task<std::optional<std::string>> MockVaultService::deviceID() {
  // The return type is spelled out because the two return statements have different types, nullopt
  // and the key's identifier, and deduction would fail. A service without a device key answers
  // nullopt, not an error.
  return state_->actor.run([s = state_]() -> std::optional<std::string> {
    if (!s->deviceKey) return std::nullopt;
    return s->deviceKey->deviceID();
  });
}

// ---- 0-11 ----

nb_kit::Task<bool> MockVaultService::hasAccount() {
  // Tells only whether an account is present; it is true for a locked vault as well.
  return state_->actor.run([s = state_] { return s->account.has_value(); });
}

nb_kit::Task<bool> MockVaultService::isLocked() {
  return state_->actor.run([s = state_] { return s->locked; });
}

nb_kit::Task<nb_kit::VaultState> MockVaultService::state() {
  // The three values are read in one actor step, so they describe the same moment. Separate calls
  // to hasAccount, isLocked and isBiometricUnlockEnabled could straddle a lock or an unlock.
  return state_->actor.run([s = state_] {
    return nb_kit::VaultState{s->account.has_value(), s->locked, s->isBiometricUnlockEnabled()};
  });
}

// The value of the result is the new account's secret key. The caller has to keep it, since unlock
// asks for it together with the master password.
nb_kit::Task<Result<SecretString>> MockVaultService::createAccount(SecretString masterPassword) {
  return state_->actor.run(
      [s = state_, pw = std::move(masterPassword)] { return s->createAccount(pw); });
}

nb_kit::Task<Result<void>> MockVaultService::unlock(SecretString masterPassword,
                                                    SecretString secretKey) {
  // State::unlock takes references, so the lambda owns both secrets for as long as the call runs.
  return state_->actor.run([s = state_, pw = std::move(masterPassword),
                            key = std::move(secretKey)] { return s->unlock(pw, key); });
}

nb_kit::Task<void> MockVaultService::lock() {
  // Locking cannot fail and is harmless when repeated: State only sets two flags and keeps the
  // account, items, session and biometric enrolment.
  return state_->actor.run([s = state_] { s->lock(); });
}

nb_kit::Task<Result<std::vector<nb_kit::ItemSummary>>> MockVaultService::listItems() {
  return state_->actor.run([s = state_] { return s->listItems(); });
}

nb_kit::Task<Result<nb_kit::ItemDetail>> MockVaultService::item(std::string id) {
  return state_->actor.run([s = state_, id = std::move(id)] { return s->item(id); });
}

nb_kit::Task<Result<nb_kit::ItemDetail>> MockVaultService::itemThenLock(std::string id) {
  // Reading and locking share one actor step, so no other operation can run between them. The read
  // has to come first, because a locked vault refuses it. The lock follows even when the read
  // failed, for example for an unknown id, and it cannot affect the result, which holds a copy of
  // the item.
  return state_->actor.run([s = state_, id = std::move(id)] {
    auto read = s->item(id);
    s->lock();
    return read;
  });
}

nb_kit::Task<Result<std::string>> MockVaultService::save(nb_kit::ItemDetail detail) {
  // The lambda is mutable so that the captured detail can be moved on to State. In a const lambda
  // std::move would quietly copy the item instead.
  return state_->actor.run(
      [s = state_, detail = std::move(detail)]() mutable { return s->save(std::move(detail)); });
}

nb_kit::Task<Result<void>> MockVaultService::deleteItem(std::string id) {
  return state_->actor.run([s = state_, id = std::move(id)] { return s->deleteItem(id); });
}

nb_kit::Task<Result<std::vector<nb_kit::ItemSummary>>> MockVaultService::itemsForURL(
    std::string pageURL) {
  // A page address that cannot be parsed yields an empty list; an error comes from a missing
  // account or a locked vault.
  return state_->actor.run([s = state_, url = std::move(pageURL)] { return s->itemsForURL(url); });
}

// Not the RFC 6238 code: a six-digit number of the 30-second step and the secret's length.
Result<nb_kit::TotpCode> MockVaultService::totp(const SecretString& secret, nb_kit::Date at) {
  const std::int64_t t =
      std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  // Whole 30-second steps since the epoch, so the code stays the same within a step: seconds 30 to
  // 59 all give counter 1.
  const std::int64_t counter = t / 30;
  // Reducing the counter first keeps the product below 8 thousand million, far inside 64 bits.
  // Only the length of the secret counts, so two secrets of 16 characters share their codes. With
  // t = 59 and 16 characters: 1 * 7919 + 16 + 104729 = 112664.
  const std::int64_t value = ((counter % 1'000'003) * 7919 +
                              static_cast<std::int64_t>(characterCount(secret.view())) + 104'729) %
                             1'000'000;
  char digits[24];
  // Pads with zeros to six digits, so a value of 42 becomes 000042. The 24-byte buffer has room
  // for the widest 64-bit number with its sign and terminator.
  std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(value));
  // The second field is the time left in the step. It runs from 30 down to 1 and never reaches 0:
  // t = 60 gives 30 and t = 59 gives 1.
  return nb_kit::TotpCode{SecretString(digits), 30 - t % 30, 30};
}

nb_kit::SecretString MockVaultService::generatePassword(std::int64_t length, bool symbols) {
  // 54 characters, without i, l and o in either case and without 0 and 1, which are easy to
  // misread. The 12 symbols bring it to 66. Anyone changing either set must keep the size
  // acceptable to uniformBelow, which cannot handle 64, for instance.
  std::string alphabet(kPasswordAlphabet);
  if (symbols) alphabet += kPasswordSymbols;
  // An out-of-range length is pulled to the nearest bound, not refused: 4 gives 8 characters and
  // 500 gives 128. Zero and negative lengths give 8 too, so the cast to size_t below never sees a
  // negative number.
  const auto n = std::clamp(length, kMinPasswordLength, kMaxPasswordLength);
  SecretString password;
  password.reserve(static_cast<std::size_t>(n));
  // Each position is drawn independently from the whole alphabet, so asking for symbols allows
  // them but does not guarantee that one appears.
  for (std::int64_t i = 0; i < n; ++i)
    password.push_back(alphabet[uniformBelow(state_->environment, alphabet.size())]);
  return password;
}

// ---- 12-15 ----

nb_kit::Task<bool> MockVaultService::isBiometricUnlockEnabled() {
  return state_->actor.run([s = state_] { return s->isBiometricUnlockEnabled(); });
}

nb_kit::Task<Result<void>> MockVaultService::enableBiometricUnlock() {
  // Needs an unlocked vault; the matching disable call has no such condition and reports no error.
  return state_->actor.run([s = state_] { return s->enableBiometricUnlock(); });
}

nb_kit::Task<void> MockVaultService::disableBiometricUnlock() {
  return state_->actor.run([s = state_] { s->disableBiometricUnlock(); });
}

nb_kit::Task<Result<void>> MockVaultService::unlockWithBiometrics(std::string reason) {
  // The reason is passed through to the key store when it loads the key.
  return state_->actor.run(
      [s = state_, reason = std::move(reason)] { return s->unlockWithBiometrics(reason); });
}

// ---- 16-32 ----

nb_kit::Task<Result<void>> MockVaultService::configureServer(std::string url,
                                                             std::vector<std::string> spkiPins) {
  // Both arguments are moved on to State, hence the mutable lambda. loginWithSetup and joinStart
  // configure the server through the same State method, so a later call of either replaces what is
  // set here.
  return state_->actor.run(
      [s = state_, url = std::move(url), pins = std::move(spkiPins)]() mutable {
        return s->configureServer(std::move(url), std::move(pins));
      });
}

nb_kit::Task<Result<void>> MockVaultService::setDeviceKey(std::shared_ptr<nb_kit::DeviceKey> key,
                                                          std::string deviceName,
                                                          nb_kit::DevicePlatform platform) {
  // State's setter gives nothing back to report, so the lambda returns success itself. The
  // explicit return type is what turns the empty braces into a Result.
  return state_->actor.run([s = state_, key = std::move(key), name = std::move(deviceName),
                            platform]() mutable -> Result<void> {
    s->setDeviceKey(std::move(key), std::move(name), platform);
    return {};
  });
}

nb_kit::Task<Result<nb_kit::ServerInfo>> MockVaultService::serverInfo() {
  return state_->actor.run([s = state_] { return s->serverInfo(); });
}

nb_kit::Task<Result<void>> MockVaultService::registerAccount(SecretString setupToken,
                                                             std::optional<std::string> email) {
  return state_->actor.run(
      [s = state_, token = std::move(setupToken), email = std::move(email)]() mutable {
        return s->registerAccount(std::move(token), std::move(email));
      });
}

// The one-time code and the e-mail play no part in the in-memory login.
nb_kit::Task<Result<nb_kit::LoginOutcome>> MockVaultService::login(
    SecretString masterPassword, SecretString secretKey, std::optional<SecretString> /*totp*/,
    std::optional<std::string> /*email*/) {
  return state_->actor.run(
      [s = state_, pw = std::move(masterPassword), key = std::move(secretKey)]() mutable {
        // The empty last argument means that no enrolment ticket is presented. loginWithSetup
        // reaches the same signIn with the ticket from a setup code, if there is one.
        return s->signIn(std::move(pw), std::move(key), std::nullopt);
      });
}

nb_kit::Task<Result<nb_kit::AccountDetails>> MockVaultService::accountDetails() {
  return state_->actor.run([s = state_] { return s->accountDetails(); });
}

nb_kit::Task<Result<nb_kit::SyncReport>> MockVaultService::syncNow() {
  return state_->actor.run([s = state_] { return s->syncNow(); });
}

nb_kit::Task<Result<std::vector<nb_kit::DeviceInfo>>> MockVaultService::listDevices() {
  return state_->actor.run([s = state_] { return s->listDevices(); });
}

nb_kit::Task<Result<void>> MockVaultService::approveDevice(std::string id) {
  return state_->actor.run(
      [s = state_, id = std::move(id)]() mutable { return s->approveDevice(std::move(id)); });
}

nb_kit::Task<Result<void>> MockVaultService::revokeDevice(std::string id) {
  return state_->actor.run(
      [s = state_, id = std::move(id)]() mutable { return s->revokeDevice(std::move(id)); });
}

nb_kit::Task<Result<std::string>> MockVaultService::deviceKeyFingerprint() {
  return state_->actor.run([s = state_] { return s->deviceKeyFingerprint(); });
}

nb_kit::Task<Result<void>> MockVaultService::logout() {
  // This lambda is itself a coroutine. Its captured pointer lives in the lambda object and not in
  // the coroutine frame, so the code relies on run keeping the lambda alive until the task ends.
  return state_->actor.run([s = state_]() -> nb_kit::Task<Result<void>> {
    co_await s->logout();
    // Success is reported as soon as the logout has finished; no failure is passed on from here.
    co_return Result<void>{};
  });
}

nb_kit::Task<Result<void>> MockVaultService::deleteAccount(SecretString masterPassword) {
  return state_->actor.run(
      [s = state_, pw = std::move(masterPassword)] { return s->deleteAccount(pw); });
}

nb_kit::Task<std::optional<nb_kit::ServerConfiguration>> MockVaultService::configuredServer() {
  return state_->actor.run([s = state_] { return s->configuredServer(); });
}

nb_kit::Task<Result<void>> MockVaultService::signOutDevice(bool discardUnsynced) {
  // The flag is handed to State unchanged, which decides what it means for local changes.
  return state_->actor.run(
      [s = state_, discardUnsynced] { return s->signOutDevice(discardUnsynced); });
}

nb_kit::Task<bool> MockVaultService::isLoggedIn() {
  // Looks only at whether a session is held locally. The server is not asked, so a session it no
  // longer accepts still counts.
  return state_->actor.run([s = state_] { return s->session.has_value(); });
}

Result<std::string> MockVaultService::spkiPin(const Bytes& certificateDER) {
  // The digest covers all the bytes passed in. They are not parsed as a certificate, so malformed
  // or empty input gives a pin as well and this method returns no error.
  return nb_base::base64_encode(nb_base::sha256(certificateDER));
}

// ---- 33-39 ----

nb_kit::Task<Result<nb_kit::PasskeyRegistration>> MockVaultService::createPasskey(
    std::string rpID, Bytes userHandle, std::string userName, Bytes clientDataHash,
    std::optional<std::string> itemID) {
  // State receives these five values by reference, so they stay owned by the lambda. An absent
  // itemID is passed on as such.
  return state_->actor.run([s = state_, rpID = std::move(rpID), userHandle = std::move(userHandle),
                            userName = std::move(userName), hash = std::move(clientDataHash),
                            itemID = std::move(itemID)] {
    return s->createPasskey(rpID, userHandle, userName, hash, itemID);
  });
}

nb_kit::Task<Result<std::vector<nb_kit::PasskeySummary>>> MockVaultService::passkeysForRP(
    std::string rpID, std::vector<Bytes> allowCredentials) {
  return state_->actor.run(
      [s = state_, rpID = std::move(rpID), allow = std::move(allowCredentials)] {
        return s->passkeysForRP(rpID, allow);
      });
}

nb_kit::Task<Result<nb_kit::PasskeyAssertion>> MockVaultService::passkeyAssertion(
    Bytes credentialID, std::string rpID, Bytes clientDataHash) {
  return state_->actor.run(
      [s = state_, id = std::move(credentialID), rpID = std::move(rpID),
       hash = std::move(clientDataHash)] { return s->passkeyAssertion(id, rpID, hash); });
}

nb_kit::Task<Result<std::vector<nb_kit::PasskeySummary>>> MockVaultService::listPasskeys() {
  return state_->actor.run([s = state_] { return s->listPasskeys(); });
}

nb_kit::Task<Result<void>> MockVaultService::deletePasskey(Bytes credentialID) {
  return state_->actor.run(
      [s = state_, id = std::move(credentialID)] { return s->deletePasskey(id); });
}

nb_kit::Task<Result<nb_kit::SyncedTheme>> MockVaultService::appTheme() {
  return state_->actor.run([s = state_] { return s->appTheme(); });
}

nb_kit::Task<Result<void>> MockVaultService::setAppTheme(nb_kit::SyncedTheme theme) {
  return state_->actor.run([s = state_, theme = std::move(theme)]() mutable {
    return s->setAppTheme(std::move(theme));
  });
}

// ---- 40-42 ----

nb_kit::Task<Result<nb_kit::ImportPreview>> MockVaultService::importPreview(
    SecretBytes data, nb_kit::ImportFormat format) {
  // The data is read afresh here and again by importCommit; nothing is kept between the two calls.
  // The caller must therefore supply the file and format both times.
  return state_->actor.run([s = state_, data = std::move(data), format = std::move(format)] {
    return s->importPreview(data, format);
  });
}

nb_kit::Task<Result<nb_kit::ImportReport>> MockVaultService::importCommit(
    SecretBytes data, nb_kit::ImportFormat format, nb_kit::DuplicateHandling duplicates) {
  // The choice about duplicates matters only at this stage, because the preview merely counts
  // them.
  return state_->actor.run([s = state_, data = std::move(data), format = std::move(format),
                            duplicates] { return s->importCommit(data, format, duplicates); });
}

nb_kit::Task<Result<Bytes>> MockVaultService::exportEncrypted(SecretString passphrase) {
  return state_->actor.run(
      [s = state_, passphrase = std::move(passphrase)] { return s->exportEncrypted(passphrase); });
}

// ---- 43-52 ----

Result<nb_kit::SetupInfo> MockVaultService::parseSetupPayload(const SecretString& text) {
  // The namespace is needed: inside this class the plain name finds this method before the free
  // function.
  auto info = nb_kit_memory::parseSetupPayload(text.view());
  // The parser's error is turned into the service's own invalid error, so callers deal with one
  // error type.
  if (!info) return invalid(std::move(info.error()));
  return std::move(*info);
}

nb_kit::Task<Result<SecretString>> MockVaultService::setupPayloadForKit() {
  // Works from local state alone and carries no enrolment ticket, unlike addDevicePayload, which
  // has the server create one.
  return state_->actor.run([s = state_] { return s->setupPayloadForKit(); });
}

nb_kit::Task<Result<nb_kit::AddDevicePayload>> MockVaultService::addDevicePayload() {
  return state_->actor.run([s = state_] { return s->addDevicePayload(); });
}

nb_kit::Task<Result<void>> MockVaultService::revokeEnrollmentTicket(std::string id) {
  // State's method is a coroutine that takes the id by value, so the string moves into its frame
  // and survives the wait for the server.
  return state_->actor.run([s = state_, id = std::move(id)]() mutable {
    return s->revokeEnrollmentTicket(std::move(id));
  });
}

nb_kit::Task<Result<nb_kit::LoginOutcome>> MockVaultService::loginWithSetup(
    nb_kit::SetupInfo setup, SecretString masterPassword) {
  // The setup may come from a parsed setup code or from the final joinPoll; both produce the same
  // type.
  return state_->actor.run(
      [s = state_, setup = std::move(setup), pw = std::move(masterPassword)]() mutable {
        return s->loginWithSetup(std::move(setup), std::move(pw));
      });
}

nb_kit::Task<Result<nb_kit::JoinSession>> MockVaultService::joinStart(std::string serverURL) {
  // On the new device the order is joinStart, then joinPoll until it returns a setup, then
  // loginWithSetup with that setup.
  return state_->actor.run(
      [s = state_, url = std::move(serverURL)]() mutable { return s->joinStart(std::move(url)); });
}

nb_kit::Task<Result<nb_kit::JoinProgress>> MockVaultService::joinPoll() {
  return state_->actor.run([s = state_] { return s->joinPoll(); });
}

nb_kit::Task<void> MockVaultService::joinCancel() {
  // May run while a joinPoll is waiting for the server; the poll looks at the join again
  // afterwards and reports that it was cancelled.
  return state_->actor.run([s = state_] { s->joinCancel(); });
}

nb_kit::Task<Result<nb_kit::JoinConfirm>> MockVaultService::joinApprove(SecretString qr) {
  // On the device that already has the account, this returns a confirmation code for comparison
  // and sends no secret yet. joinSend does that as a separate step.
  return state_->actor.run(
      [s = state_, qr = std::move(qr)]() mutable { return s->joinApprove(std::move(qr)); });
}

nb_kit::Task<Result<void>> MockVaultService::joinSend() {
  // Depends on a successful joinApprove before it, and each approval can be used for one attempt
  // only.
  return state_->actor.run([s = state_] { return s->joinSend(); });
}

}  // namespace nb_kit_memory
