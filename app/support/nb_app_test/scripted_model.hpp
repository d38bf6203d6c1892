// A ScreenModel whose state the test sets and whose operations answer what the test scripted,
// recording each call; an operation can be held at a gate until the test opens it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nb_kit_memory/gate.hpp"
#include "nb_screens/screen_model.hpp"

namespace nb_screens_test {

// QCoro's Task moves from a non-const lvalue given to co_return: answers are returned as copies,
// so that the next call finds them still there.
template <class T>
T copy(const T& value) {
  return value;
}

using nb_kit::SecretString;
using nb_kit::SetupInfo;
using nb_kit::Task;
using nb_kit_platform::EmergencyKit;

// Tests write the public fields directly. An asynchronous operation records its arguments where a
// record exists, passes its gate, and only then reads its answer, so a test can still change the
// answer while the call is held. Where an empty or false answer means failure, fail() sets the
// error message before the caller resumes.
class ScriptedModel final : public nb_screens::ScreenModel {
 public:
  // ---- state ----
  std::optional<std::string> storage;
  bool account = false;
  bool locked = true;
  std::optional<std::string> error;
  bool biometric = false;
  // Set by unlockWithBiometrics() and not reset by the model; a test that wants it false again
  // must clear it.
  bool promptShown = false;
  bool recheckDue = false;
  int intervalDays = 14;
  bool storedKey = true;
  std::string server;
  std::optional<std::string> fingerprint;
  // Null until the test sets it; forwardSignIn needs it set, since signIn then calls through it.
  std::shared_ptr<nb_kit::VaultService> vaultService;
  // Writing a field emits nothing, so a test calls this after setting state that the screens
  // should notice.
  void change() { Q_EMIT changed(); }

  // ---- answers ----
  bool authenticateAnswer = false;
  std::optional<SecretString> createAnswer = SecretString("N1-ABCDEF-GHJKM-NPQRS-TVWXY-Z0123-4");
  bool prepareAnswer = true;
  bool registerAnswer = true;
  // Left empty, emergencyKit() returns nothing and sets no error message, unlike the answers that
  // go through fail().
  std::optional<EmergencyKit> kitAnswer;
  std::optional<SetupInfo> readAnswer;
  std::optional<SetupInfo> parseAnswer;
  // Three outcomes: empty fails with failureText, false is a finished sign-in, true one that
  // awaits approval.
  std::optional<bool> signInAnswer = false;
  // signIn goes to the vault service's loginWithSetup (pending approval gives true).
  bool forwardSignIn = false;
  // What a call sets as the error message when it fails (as the model does).
  std::string failureText = "It failed.";

  // ---- records ----
  std::vector<std::string> calls;
  // Copies of the secrets as plain strings for comparison; secretKey is empty when the caller
  // passed none.
  struct Unlock {
    std::string password;
    std::optional<std::string> secretKey;
  };
  std::vector<Unlock> unlocks;
  std::vector<std::string> reasons;                  // authenticate
  std::vector<std::vector<std::string>> prepared;    // url, pins...
  std::vector<std::vector<std::string>> registered;  // code, email, password
  std::vector<std::string> signInPasswords;
  std::vector<std::string> parsed;

  // The next call of the operation waits at this gate.
  nb_kit_memory::Gate& hold(const std::string& op) {
    auto& gate = gates_[op];
    // Replaces a gate no call has reached yet. The returned reference is valid while the map, or
    // the call that took the gate, still owns it, so it should not be used once that call has
    // finished.
    gate = std::make_shared<nb_kit_memory::Gate>();
    return *gate;
  }

  // ---- ScreenModel ----
  std::optional<std::string> storageError() const override { return storage; }
  bool hasAccount() const override { return account; }
  bool isLocked() const override { return locked; }
  std::optional<std::string> errorMessage() const override { return error; }
  void setErrorMessage(std::optional<std::string> message) override {
    // An unchanged message emits no signal. Two failures in a row with the same text therefore
    // notify once, unless the message was cleared between them.
    if (message == error) return;
    error = std::move(message);
    change();
  }
  bool biometricUnlockEnabled() const override { return biometric; }
  bool biometricPromptShown() const override { return promptShown; }
  bool passwordRequired(nb_kit::Date) const override { return recheckDue; }
  int recheckIntervalDays() const override { return intervalDays; }
  bool hasStoredSecretKey() override { return storedKey; }
  std::string serverURL() const override { return server; }
  std::optional<std::string> deviceKeyFingerprint() const override { return fingerprint; }
  std::shared_ptr<nb_kit::VaultService> vault() const override { return vaultService; }

  Task<bool> authenticate(std::string reason) override {
    // Recorded before the gate, so the reason can be checked while the call is still held.
    reasons.push_back(reason);
    co_await passGate("authenticate");
    co_return authenticateAnswer;
  }
  Task<void> unlock(SecretString password, std::optional<SecretString> secretKey) override {
    unlocks.push_back({std::string(password.view()),
                       secretKey ? std::optional(std::string(secretKey->view())) : std::nullopt});
    co_await passGate("unlock");
  }
  Task<void> unlockWithBiometrics() override {
    // Set before the gate and without a signal; a test calls change() if the screen should react.
    promptShown = true;
    co_await passGate("unlockWithBiometrics");
  }
  Task<std::optional<SecretString>> createAccount(SecretString) override {
    co_await passGate("createAccount");
    if (!createAnswer) fail();
    co_return copy(createAnswer);
  }
  Task<bool> prepareServerForNewAccount(std::string url, std::vector<std::string> pins) override {
    std::vector<std::string> call{url};
    // The address comes first, then the pins in order: one address with two pins is recorded as
    // three strings.
    call.insert(call.end(), pins.begin(), pins.end());
    prepared.push_back(call);
    co_await passGate("prepareServerForNewAccount");
    if (!prepareAnswer) fail();
    co_return prepareAnswer;
  }
  Task<bool> registerAccount(SecretString code, std::string email, SecretString password) override {
    registered.push_back({std::string(code.view()), email, std::string(password.view())});
    co_await passGate("registerAccount");
    if (!registerAnswer) fail();
    co_return registerAnswer;
  }
  Task<std::optional<EmergencyKit>> emergencyKit(std::optional<SecretString>) override {
    co_await passGate("emergencyKit");
    co_return copy(kitAnswer);
  }
  Task<std::optional<SetupInfo>> readSetupCode(std::filesystem::path) override {
    co_await passGate("readSetupCode");
    if (!readAnswer) fail();
    co_return copy(readAnswer);
  }
  // Not a coroutine, so it cannot wait: hold() has no effect for it, and it must add itself to
  // `calls` because it does not go through passGate().
  std::optional<SetupInfo> parseSetupCode(const SecretString& text) override {
    calls.push_back("parseSetupCode");
    parsed.emplace_back(text.view());
    if (!parseAnswer) fail();
    return parseAnswer;
  }
  Task<std::optional<bool>> signIn(SetupInfo setup, SecretString password) override {
    signInPasswords.emplace_back(password.view());
    co_await passGate("signIn");
    // Checked after the gate, so a held sign-in can still be switched to the real service.
    // signInAnswer is not read on this path.
    if (forwardSignIn) {
      const auto outcome = co_await vaultService->loginWithSetup(std::move(setup), password);
      if (!outcome) {
        // The error text comes from the service here, not from failureText.
        setErrorMessage(outcome.error().errorDescription());
        co_return std::nullopt;
      }
      co_return *outcome == nb_kit::LoginOutcome::pendingApproval;
    }
    if (!signInAnswer) fail();
    co_return copy(signInAnswer);
  }
  Task<void> loadState() override {
    co_await passGate("loadState");
    // Set after the gate, so that while loadState is held the screens still see the old account
    // state.
    account = true;
    change();
  }

  // Counts calls that have started, including those still waiting at a gate. The name must match
  // the operation's exactly.
  int count(const std::string& op) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), op));
  }

 private:
  void fail() { setErrorMessage(failureText); }
  // `op` is a reference to a temporary that lives until the caller's whole co_await expression
  // ends. Storing the task and awaiting it later would leave the reference dangling.
  Task<void> passGate(const std::string& op) {
    calls.push_back(op);
    const auto found = gates_.find(op);
    if (found == gates_.end() || !found->second) co_return;
    // The gate leaves the map before the wait, so it holds one call only: a second call to the
    // same operation passes straight through. The local pointer keeps the gate alive until it
    // opens.
    auto gate = std::move(found->second);
    gates_.erase(found);
    co_await gate->pass();
  }
  // Keyed by the same names that go into `calls`; a gate under a name no operation uses is never
  // reached.
  std::map<std::string, std::shared_ptr<nb_kit_memory::Gate>> gates_;
};

}  // namespace nb_screens_test
