// AppModel: setup codes, signing in, the Emergency Kit, the sync server, the device key.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <QPointer>

#include "model_support.hpp"
#include "nb_app/app_model.hpp"
#include "nb_app/qr_code_reader.hpp"
#include "nb_kit_flows/onboarding.hpp"
#include "nb_kit_platform/off_thread.hpp"

namespace nb_app {

using detail::trimmed;
using K = nb_kit::VaultError::Kind;
namespace Messages = nb_kit_flows::OnboardingMessages;
using nb_kit_flows::OnboardingCode;

namespace {

// Serves as finishSignIn's describe argument for the sign-ins without a setup code; the one with a
// code uses Messages::describe.
std::string describeError(const nb_kit::VaultError& error) {
  return error.errorDescription();
}

std::string text(std::string_view s) {
  return std::string(s);
}

// The file's bytes, or the sentence that says why there are none.
std::expected<QByteArray, std::string> readWhole(const std::filesystem::path& file,
                                                 std::uintmax_t limit) {
  struct stat st {};
  // Called first because it leaves the reason for a failure in errno, which goes into the message.
  if (::stat(file.c_str(), &st) != 0) {
    return std::unexpected("This file could not be read (" + std::string(std::strerror(errno)) +
                           ").");
  }
  const std::string tooLarge = "This file is too large to hold a setup code.";
  // A file of exactly the limit is still accepted; one byte more is refused before anything is
  // read.
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return std::unexpected(tooLarge);
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(std::string("This file could not be read."));
  QByteArray bytes;
  char buffer[1 << 16];
  // The size was checked before; a file that grows meanwhile is still cut off at the limit.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    // The last block is usually short: read() then reports failure, but gcount() still holds the
    // bytes it got. A file of 70000 bytes gives 65536, then 4464, then 0, which ends the loop.
    bytes.append(buffer, static_cast<qsizetype>(in.gcount()));
    if (static_cast<std::uintmax_t>(bytes.size()) > limit) return std::unexpected(tooLarge);
  }
  // Reaching the end of the file sets the eof and fail bits; bad() is true just for a real read
  // error, where the bytes may be incomplete.
  if (in.bad()) return std::unexpected(std::string("This file could not be read."));
  return bytes;
}

}  // namespace

// Sorts the code by kind before the vault parses it, so a join code or foreign text gets its own
// message. Each nullopt comes with an error message already set.
std::optional<nb_kit::SetupInfo> AppModel::parseSetupCode(const std::string& code) {
  switch (nb_kit_flows::classify(code)) {
    case OnboardingCode::join:
      setErrorMessage(text(Messages::joinCodeOnNewDevice));
      return std::nullopt;
    case OnboardingCode::unknown:
      setErrorMessage(text(Messages::notANimbraleCode));
      return std::nullopt;
    case OnboardingCode::setup:
      break;
  }
  auto parsed = vault_->parseSetupPayload(SecretString(trimmed(code)));
  if (!parsed) {
    setErrorMessage(parsed.error().errorDescription());
    return std::nullopt;
  }
  return std::move(*parsed);
}

Task<std::optional<nb_kit::SetupInfo>> AppModel::readSetupCode(std::filesystem::path file) {
  QPointer<AppModel> self(this);
  using Found = std::expected<std::vector<std::string>, std::string>;
  // Named: GCC 12 destroys a temporary awaitable twice.
  auto reading = nb_kit_platform::offThread([file]() -> Found {
    auto bytes = readWhole(file, kMaxSetupFile);
    if (!bytes) return std::unexpected(bytes.error());
    auto texts = QRCodeReader::payloads(*bytes);
    // The image can contain a setup code, so its bytes are overwritten before the result is looked
    // at, on success and failure alike.
    bytes->fill('\0');
    if (!texts) return std::unexpected(texts.error().errorDescription());
    return std::move(*texts);
  });
  const Found found = co_await reading;
  if (!self) co_return std::nullopt;
  if (!found) {
    setErrorMessage(found.error());
    co_return std::nullopt;
  }
  // A setup code wins when the file holds several codes; a join code matters just for choosing the
  // error message below.
  if (auto setup = nb_kit_flows::first(OnboardingCode::setup, *found)) {
    co_return parseSetupCode(*setup);
  }
  setErrorMessage(nb_kit_flows::first(OnboardingCode::join, *found)
                      ? text(Messages::joinCodeOnNewDevice)
                      : text(Messages::noCodeInFile));
  co_return std::nullopt;
}

Task<std::optional<bool>> AppModel::signIn(nb_kit::SetupInfo setup, SecretString masterPassword) {
  QPointer<AppModel> self(this);
  auto outcome = co_await vault_->loginWithSetup(setup, std::move(masterPassword));
  if (!self) co_return std::nullopt;
  // An outcome of pendingApproval is a value too, so a device still waiting for approval already
  // keeps the server's URL and pins.
  if (outcome) {
    // The server settings are kept only once the server took the code.
    setServerURL(setup.serverURL);
    setServerPins(setup.spkiPins);
  }
  const auto describe = [](const nb_kit::VaultError& e) { return Messages::describe(e); };
  // Named: GCC 12 destroys a temporary awaitable twice, and with it the setup it holds.
  auto finishing = finishSignIn(std::move(outcome), describe, [this, setup]() -> Task<void> {
    (void)saveSecretKey(setup.secretKey.view());
    co_await loadState();
  });
  co_return co_await finishing;
}

Task<std::optional<nb_kit_platform::EmergencyKit>> AppModel::emergencyKit(
    std::optional<SecretString> secretKey) {
  QPointer<AppModel> self(this);
  // A key handed in by the caller takes precedence over the stored one. Without either there is no
  // kit.
  std::optional<SecretString> key = secretKey ? std::move(secretKey) : secretKeys_->load();
  if (!key) co_return std::nullopt;
  std::optional<SecretString> setup;
  // Copied, because serverURL_ may change while the payload is awaited.
  const std::string url = serverURL_;
  if (!url.empty()) {
    auto payload = co_await vault_->setupPayloadForKit();
    if (!self) co_return std::nullopt;
    // A failed payload does not fail the kit; it is made without the setup part.
    if (payload) setup = std::move(*payload);
  }
  co_return nb_kit_platform::EmergencyKit{std::move(*key), url, std::move(setup), now()};
}

Task<bool> AppModel::prepareServerForNewAccount(std::string url, std::vector<std::string> pins) {
  QPointer<AppModel> self(this);
  // saveServer has already set the message when it returns false. self is tested after the await,
  // since the model may be gone even when the answer is true.
  if (!co_await saveServer(std::move(url), std::move(pins)) || !self) co_return false;
  auto info = co_await vault_->serverInfo();
  if (!self) co_return false;
  if (!info) {
    setErrorMessage(info.error().errorDescription());
    co_return false;
  }
  setServerInfo(*info);
  // Either flag is enough to let a new account in. With both false the server is refused, although
  // its settings stay saved.
  if (info->setupOpen || info->multiUser) co_return true;
  setErrorMessage(
      "This server already has an account. Go back and choose \u201cScan Setup QR\u201d or "
      "\u201cPaste Setup Code\u201d to sign in to it.");
  co_return false;
}

// ---- server, account and device ----

Task<bool> AppModel::saveServer(std::string url, std::vector<std::string> pins) {
  QPointer<AppModel> self(this);
  url = trimmed(url);
  std::vector<std::string> kept;
  for (const auto& p : pins) {
    // Pins are trimmed and blank ones dropped: {" a ", "  "} becomes {"a"}.
    if (auto t = trimmed(p); !t.empty()) kept.push_back(std::move(t));
  }
  auto configured = co_await vault_->configureServer(url, kept);
  if (!self) co_return false;
  if (!configured) {
    setErrorMessage(configured.error().errorDescription());
    co_return false;
  }
  // The model's copies change after the vault has accepted the configuration, so a refused URL
  // leaves the former settings in place.
  setServerURL(url);
  setServerPins(kept);
  // Clears what was known of the former server, so it is not shown for the new one during the
  // refresh. With an empty URL the refresh returns at once and the info stays empty.
  setServerInfo(std::nullopt);
  co_await refreshServerInfo();
  co_return true;
}

// The stop token is tested again after each await, so a refresh that was stopped does not
// overwrite newer values. A failed request clears the matching field and sets no error message.
Task<void> AppModel::refreshServerInfo(std::stop_token stop) {
  QPointer<AppModel> self(this);
  if (serverURL_.empty() || stop.stop_requested()) co_return;
  const auto vault = vault_;
  auto info = co_await vault->serverInfo();
  if (!self || stop.stop_requested()) co_return;
  setServerInfo(info ? std::optional(*info) : std::nullopt);
  if (!sync_->isLoggedIn()) {
    setAccountDetails(std::nullopt);
    co_return;
  }
  auto details = co_await vault->accountDetails();
  if (self && !stop.stop_requested()) {
    setAccountDetails(details ? std::optional(*details) : std::nullopt);
  }
}

// Tries to register straight away; if the vault answers notAuthenticated, it unlocks with the
// master password and the stored key and tries once more. The token and email are kept in locals
// because both attempts need them.
Task<bool> AppModel::registerAccount(SecretString setupToken, std::string email,
                                     SecretString masterPassword) {
  QPointer<AppModel> self(this);
  const auto vault = vault_;
  const SecretString token = trimmed(setupToken);
  const std::string mail = trimmed(email);
  // A blank email is passed as no email at all, not as an empty string.
  const std::optional<std::string> optionalMail = mail.empty() ? std::nullopt : std::optional(mail);
  auto registered = co_await vault->registerAccount(token, optionalMail);
  if (!self) co_return false;
  if (!registered && registered.error().is(K::notAuthenticated)) {
    auto key = secretKeys_->load();
    if (!key) {
      setErrorMessage(
          "No Secret Key is stored on this device. Lock the vault and unlock it with your Secret "
          "Key first.");
      co_return false;
    }
    auto unlocked = co_await vault->unlock(std::move(masterPassword), *key);
    if (!self) co_return false;
    if (!unlocked) {
      setErrorMessage(unlocked.error().errorDescription());
      co_return false;
    }
    registered = co_await vault->registerAccount(token, optionalMail);
    if (!self) co_return false;
  }
  // Covers both attempts: a first failure of another kind, or the failure of the second try.
  if (!registered) {
    setErrorMessage(registered.error().errorDescription());
    co_return false;
  }
  co_await refreshServerInfo();
  if (!self) co_return false;
  co_await sync_->didSignIn();
  co_return true;
}

// Common end of the sign-ins. The answer is true while the device waits for approval, false once
// signed in, and nullopt after a failure or when the model is gone; callers must not read false as
// an error.
Task<std::optional<bool>> AppModel::finishSignIn(
    nb_kit::Result<nb_kit::LoginOutcome> outcome,
    std::function<std::string(const nb_kit::VaultError&)> describe,
    std::function<Task<void>()> whenSignedIn) {
  QPointer<AppModel> self(this);
  // The device key is checked on every way out, a failure included.
  std::optional<bool> answer;
  if (!outcome) {
    setErrorMessage(describe(outcome.error()));
  } else if (*outcome == nb_kit::LoginOutcome::pendingApproval) {
    answer = true;
  } else {
    // Runs before sync hears of the sign-in, so the key is saved and the state loaded by the time
    // didSignIn starts.
    if (whenSignedIn) co_await whenSignedIn();
    if (!self) co_return std::nullopt;
    co_await sync_->didSignIn();
    if (!self) co_return std::nullopt;
    answer = false;
  }
  startDeviceKeyCheck();
  co_return answer;
}

Task<std::optional<bool>> AppModel::signInToServer(SecretString masterPassword) {
  QPointer<AppModel> self(this);
  auto key = secretKeys_->load();
  if (!key) {
    setErrorMessage("No Secret Key is stored on this device.");
    co_return std::nullopt;
  }
  auto outcome = co_await vault_->login(std::move(masterPassword), std::move(*key), std::nullopt);
  if (!self) co_return std::nullopt;
  // No callback is needed here: the key came from this device's store, so there is nothing new to
  // save.
  auto finishing = finishSignIn(std::move(outcome), describeError, nullptr);  // named: GCC 12
  co_return co_await finishing;
}

Task<std::optional<bool>> AppModel::signIn(std::string email, SecretString masterPassword,
                                           SecretString secretKey) {
  QPointer<AppModel> self(this);
  const SecretString key = trimmed(secretKey);
  // Named values, not temporaries of the co_await's expression: GCC 12 destroys those twice.
  std::optional<std::string> mail = trimmed(email);
  // An email of blanks alone is turned into none before it reaches login.
  if (mail->empty()) mail.reset();
  auto outcome =
      co_await vault_->login(std::move(masterPassword), key, std::nullopt, std::move(mail));
  if (!self) co_return std::nullopt;
  auto finishing =  // named: GCC 12
      finishSignIn(std::move(outcome), describeError, [this, key]() -> Task<void> {
        (void)saveSecretKey(key.view());
        co_await loadState();
      });
  co_return co_await finishing;
}

Task<void> AppModel::signOutOfServer() {
  QPointer<AppModel> self(this);
  auto out = co_await vault_->logout();
  if (!self) co_return;
  if (!out) setErrorMessage(out.error().errorDescription());
  // Runs after a failed logout too: this device counts as signed out even if the server could not
  // be told.
  sync_->didSignOut();
}

// Starts the check without waiting for it, so finishSignIn can return its answer at once. The
// QPointer is a parameter and so lives in the coroutine's frame.
void AppModel::startDeviceKeyCheck() {
  (void)[](QPointer<AppModel> self)->Task<void> {
    if (self) co_await self->checkDeviceKey();
  }
  (QPointer<AppModel>(this));
}

Task<void> AppModel::loadDeviceKey() {
  QPointer<AppModel> self(this);
  if (!environment_.loadDeviceKey) co_return;
  // Both functions are copied, so the worker thread does not reach into environment_ through a
  // model that may be gone.
  auto load = environment_.loadDeviceKey;
  auto name = environment_.deviceName;
  using Loaded =
      std::pair<std::expected<std::shared_ptr<nb_kit::DeviceKey>, nb_kit::DeviceKeyError>,
                std::string>;
  auto loading = nb_kit_platform::offThread([load, name]() -> Loaded {
    auto key = load();
    const bool found = key.has_value();
    // The name is looked up just when a key was found and a name function is set; otherwise it
    // stays empty and becomes "computer" below.
    return {std::move(key), found && name ? name() : std::string()};
  });
  Loaded loaded = co_await loading;
  if (!self) co_return;
  if (!loaded.first) {
    setDeviceKeyError(loaded.first.error().errorDescription());
    co_return;
  }
  const std::string deviceName = loaded.second.empty() ? "computer" : loaded.second;
  auto registered =
      co_await vault_->setDeviceKey(*loaded.first, deviceName, nb_kit::DevicePlatform::linux);
  if (!self) co_return;
  if (!registered) {
    setDeviceKeyError(registered.error().errorDescription());
    co_return;
  }
  // The key is kept once the vault has accepted it, and any earlier key error is cleared with it.
  setDeviceKey(*loaded.first);
  setDeviceKeyError(std::nullopt);
}

// Does nothing when the vault gives no fingerprint, or when the key already held matches it.
// Otherwise, with no key held or a different one, the key is loaded and registered again.
Task<void> AppModel::checkDeviceKey() {
  QPointer<AppModel> self(this);
  auto fingerprint = co_await vault_->deviceKeyFingerprint();
  if (!self || !fingerprint) co_return;
  if (deviceKey_ && nb_kit::fingerprint(*deviceKey_) == *fingerprint) co_return;
  co_await loadDeviceKey();
}

}  // namespace nb_app
