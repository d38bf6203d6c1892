// Server set-up, login, devices and sign-out of the in-memory service.
#include <array>

#include "nb_base/codec.hpp"
#include "service_state.hpp"
#include "text.hpp"
#include "url_parts.hpp"

namespace nb_kit_memory {
namespace {
// Hosts are lower-cased before the comparison, so entries must be written in lower case.
constexpr std::array<std::string_view, 3> kLoopbackHosts = {"127.0.0.1", "localhost", "::1"};
}  // namespace

// Describes this device to the server from the current key. Callers build it afresh for each
// login, because resetDeviceIdentity may have replaced the key in between.
Result<MockSyncServer::Enrollment> MockVaultService::State::makeEnrollment() const {
  if (!deviceKey) return fail(Kind::notConfigured);
  return MockSyncServer::Enrollment{.id = deviceKey->deviceID(),
                                    .name = deviceName,
                                    .platform = platform,
                                    .fingerprint = nb_kit::fingerprint(*deviceKey)};
}

// Swaps in a new device key after the server has revoked the old one. The replacement is made
// first, so a failure leaves the old key and session in place. On success the session goes too,
// and clearing passwordUnlocked stops syncRun from logging in again by itself.
Result<void> MockVaultService::State::resetDeviceIdentity() {
  if (!deviceKey) return fail(Kind::notConfigured);
  auto replacement = deviceKey->replacement();
  // What the core-backed service reports when its signer cannot replace the key.
  if (!replacement) return invalid("internal error");
  deviceKey = std::move(*replacement);
  session.reset();
  passwordUnlocked = false;
  return {};
}

// Checks the URL and every pin before storing either, so a refused call keeps the previous
// configuration. The URL is stored as given; the lower-cased parts serve only the checks.
Result<void> MockVaultService::State::configureServer(std::string url,
                                                      std::vector<std::string> pins) {
  const auto parts = UrlParts::parse(url);
  if (!parts || !parts->scheme || !parts->host || parts->host->empty())
    return invalid("server URL");
  const std::string scheme = ascii_lower(*parts->scheme);
  const std::string host = ascii_lower(*parts->host);
  const bool loopback =
      std::find(kLoopbackHosts.begin(), kLoopbackHosts.end(), host) != kLoopbackHosts.end();
  if (scheme != "https" && !(scheme == "http" && loopback))
    return invalid("server URL must use https");
  for (const auto& pin : pins) {
    // A pin is the base64 form of exactly 32 bytes. An empty list passes, as the loop then has
    // nothing to check.
    const auto digest = nb_base::base64_decode(pin);
    if (!digest || digest->size() != 32) return invalid("pin");
  }
  serverURL = std::move(url);
  serverPins = std::move(pins);
  return {};
}

std::optional<nb_kit::ServerConfiguration> MockVaultService::State::configuredServer() const {
  if (!serverURL) return std::nullopt;
  return nb_kit::ServerConfiguration{*serverURL, serverPins};
}

// A null key counts as no key: makeEnrollment and deviceKeyFingerprint then answer notConfigured.
void MockVaultService::State::setDeviceKey(std::shared_ptr<nb_kit::DeviceKey> key, std::string name,
                                           nb_kit::DevicePlatform devicePlatform) {
  deviceKey = std::move(key);
  deviceName = std::move(name);
  platform = devicePlatform;
}

Result<std::string> MockVaultService::State::deviceKeyFingerprint() const {
  if (!deviceKey) return fail(Kind::notConfigured);
  return nb_kit::fingerprint(*deviceKey);
}

Task<Result<nb_kit::ServerInfo>> MockVaultService::State::serverInfo() {
  auto remote = requireServer();
  if (!remote) co_return std::unexpected(remote.error());
  co_return co_await (*remote)->serverInfo();
}

Result<nb_kit::AccountDetails> MockVaultService::State::accountDetails() const {
  if (!session) return fail(Kind::notAuthenticated);
  return nb_kit::AccountDetails{accountEmail, true};
}

Task<Result<void>> MockVaultService::State::registerAccount(SecretString setupToken,
                                                            std::optional<std::string> email) {
  accountEmail.reset();
  if (email) accountEmail = lowercased(trimSpacesAndTabs(*email));
  auto remote = requireServer();
  if (!remote) co_return std::unexpected(remote.error());
  if (auto ok = unlockedAccount(); !ok) co_return ok;
  // An unlocked vault is not enough; it must have been opened with the password, which signIn
  // records in this flag.
  if (!passwordUnlocked) co_return fail(Kind::notAuthenticated);
  auto device = makeEnrollment();
  if (!device) co_return std::unexpected(device.error());
  // The server gets its own copies of the password and secret key, and an empty string when there
  // is no account ID yet.
  MockSyncServer::Account registered{std::string(account->password.view()),
                                     std::string(account->secretKey.view()),
                                     accountID.value_or("")};
  auto token = co_await (*remote)->registerAccount(std::string(setupToken.view()),
                                                   std::move(registered), std::move(*device));
  if (!token) co_return std::unexpected(token.error());
  session = std::move(*token);
  // The newly registered account has received none of the local items, so each is marked and the
  // next sync pushes the whole vault.
  for (const auto& [id, item] : items)
    dirty.insert(id);
  co_return Result<void>{};
}

// Logs in with the current device key and, on success, stores the session and opens the vault. A
// device without an account adopts the given credentials as its own.
Task<Result<nb_kit::LoginOutcome>> MockVaultService::State::signIn(
    SecretString masterPassword, SecretString secretKey, std::optional<std::string> ticket) {
  auto remote = requireServer();
  if (!remote) co_return std::unexpected(remote.error());
  // Where an account already exists, wrong credentials are caught here, before the server is
  // asked. This also keeps a second account from being opened over the stored items.
  if (account && (masterPassword != account->password || secretKey != account->secretKey))
    co_return fail(Kind::badCredentials);
  auto device = makeEnrollment();
  if (!device) co_return std::unexpected(device.error());
  const std::string password(masterPassword.view());
  const std::string key(secretKey.view());
  // Password, key and ticket are passed without being moved, because the retry below needs them
  // again; only the enrollment is given away.
  auto answer = co_await (*remote)->login(password, key, std::move(*device), ticket);
  if (!answer && answer.error().is(Kind::deviceRevoked)) {
    if (auto reset = resetDeviceIdentity(); !reset) co_return std::unexpected(reset.error());
    // The key has already been replaced at this point. Without a ticket the caller still sees
    // deviceRevoked, but the next attempt presents the new key; with one, the login is repeated
    // once at once.
    if (!ticket) co_return fail(Kind::deviceRevoked);
    auto renewed = makeEnrollment();
    if (!renewed) co_return std::unexpected(renewed.error());
    answer = co_await (*remote)->login(password, key, std::move(*renewed), ticket);
  }
  if (!answer) co_return std::unexpected(answer.error());
  // A successful call without a value means the device awaits approval. No session is stored and
  // the lock state stays unchanged, so signIn has to be called again later.
  if (!*answer) co_return nb_kit::LoginOutcome::pendingApproval;
  session = std::move((*answer)->token);
  // Only the first sign-in takes over the credentials and the account ID. Later ones have matched
  // them above and keep what is stored.
  if (!account) {
    account = Account{std::move(masterPassword), std::move(secretKey)};
    accountID = std::move((*answer)->accountID);
  }
  locked = false;
  passwordUnlocked = true;
  co_return nb_kit::LoginOutcome::ok;
}

Task<Result<std::vector<nb_kit::DeviceInfo>>> MockVaultService::State::listDevices() {
  auto remote = requireServer();
  if (!remote) co_return std::unexpected(remote.error());
  if (!session) co_return fail(Kind::notAuthenticated);
  co_return co_await (*remote)->listDevices(*session);
}

Task<Result<void>> MockVaultService::State::approveDevice(std::string id) {
  auto remote = requireServer();
  if (!remote) co_return std::unexpected(remote.error());
  if (!session) co_return fail(Kind::notAuthenticated);
  co_return co_await (*remote)->approveDevice(*session, std::move(id));
}

Task<Result<void>> MockVaultService::State::revokeDevice(std::string id) {
  auto remote = requireServer();
  if (!remote) co_return std::unexpected(remote.error());
  if (!session) co_return fail(Kind::notAuthenticated);
  co_return co_await (*remote)->revokeDevice(*session, std::move(id));
}

Task<void> MockVaultService::State::logout() {
  // The server needs the token to end the session, so it is told before the token is dropped.
  // Without a server, only the local session is cleared.
  if (session && server) co_await server->logout(*session);
  session.reset();
}

Task<Result<void>> MockVaultService::State::signOutDevice(bool discardUnsynced) {
  if (!serverURL) co_return invalid("this vault is only on this device");
  // A failed sync ends the sign-out before anything is removed, so unsynced edits survive and the
  // caller can retry or choose to discard them.
  if (!discardUnsynced && session && !locked) {
    auto synced = co_await syncNow();
    if (!synced) co_return std::unexpected(synced.error());
  }
  removeVault();
  co_return Result<void>{};
}

// Needs an unlocked vault and the password once more; a wrong one changes nothing. Clearing the
// URL makes configuredServer return nothing and signOutDevice refuse.
Result<void> MockVaultService::State::deleteAccount(const SecretString& masterPassword) {
  if (auto ok = unlockedAccount(); !ok) return ok;
  if (masterPassword != account->password) return fail(Kind::badCredentials);
  removeVault();
  serverURL.reset();
  accountID.reset();
  return {};
}

}  // namespace nb_kit_memory
