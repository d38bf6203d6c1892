// A VaultService around another (the in-memory MockVaultService) that a test steers: it
// records the operations called, holds a call open until the test lets it go, fails one, or
// answers one itself. Main thread only.
#pragma once

#include <any>
#include <coroutine>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nb_kit/vault_service.hpp"

namespace nb_kit_test {

// Lets a test decide when and how calls to a vault finish. A steered override copies its arguments
// into a lambda and hands it, with the operation's name, to steered(), plain() or plainVoid().
// These coroutines record the name, wait if a hold is set, then answer or run the lambda on the
// inner service. The test's methods reach them through containers keyed by that name, so the
// strings must match. Set holds and answers before the call they are meant for; release() comes
// after it. The other overrides go straight to the inner service and leave no trace in calls().
class ControlledVault final : public nb_kit::VaultService {
 public:
  explicit ControlledVault(std::shared_ptr<nb_kit::VaultService> inner)
      : inner_(std::move(inner)) {}

  // The next call of the operation waits until release() lets it go (queued in order).
  void hold(const std::string& op) { holds_[op] += 1; }
  // The oldest held call of the operation goes on, here and now.
  void release(const std::string& op) {
    auto& waiting = waiting_[op];
    // With nothing waiting this does nothing, and a hold that no call has used yet stays set for
    // the next call.
    if (waiting.empty()) return;
    const auto handle = waiting.front();
    // The handle leaves the queue before it is resumed, because the resumed code may call the same
    // operation again and queue a new handle, and a handle left at the front could be resumed
    // twice.
    waiting.pop_front();
    handle.resume();
  }
  // Counts the calls suspended now, not the holds still unused: after hold() it is 0 until a call
  // arrives.
  std::size_t waiting(const std::string& op) { return waiting_[op].size(); }
  // The next call fails with the error (after any hold), without reaching the service. Answers
  // go to the calls in the order the calls are made.
  void failNext(const std::string& op, nb_kit::VaultError error) {
    // The error is stored without the operation's result type, so one queue serves them all.
    // steered() looks for exactly this type before it tries the result type.
    answers_[op].push_back(std::any(std::unexpected(std::move(error))));
  }
  // The next call answers this value of the operation's result type.
  template <class T>
  void answerNext(const std::string& op, T value) {
    // The stored type must be exactly the operation's T, since std::any does no conversion: for
    // "save" pass a std::string, because a plain literal would be stored as a const char* and the
    // cast would throw.
    answers_[op].push_back(std::any(std::move(value)));
  }
  // Every call without a queued answer answers this value (until cleared with forget()).
  template <class T>
  void answerAlways(const std::string& op, T value) {
    // A second value for the same operation replaces the first. Queued answers go first: with A
    // set here and B from answerNext(), three calls get B, A, A.
    always_[op] = std::any(std::move(value));
  }
  // Queued answers, holds and stubs of the operation stay as they are.
  void forget(const std::string& op) { always_.erase(op); }
  // Calls of the operation never reach the service: without an answer queued, an operation
  // without a result succeeds at once (joinCancel, say).
  void stub(const std::string& op) { stubs_.insert(op); }
  // The operations called, in order.
  const std::vector<std::string>& calls() const { return calls_; }
  // A call counts as soon as it is recorded, so one that is still held, or that was answered here,
  // is included.
  int count(const std::string& op) const {
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), op));
  }
  // Calls made through this reference are not recorded, held or answered, so a test can prepare
  // the inner service without using up what it has queued.
  nb_kit::VaultService& inner() { return *inner_; }

  // ---- steered ----
  nb_kit::Task<nb_kit::Result<void>> unlock(nb_kit::SecretString masterPassword,
                                            nb_kit::SecretString secretKey) override {
    // The lambda owns copies of the arguments because a held call runs it long after this method
    // has returned and its parameters are gone.
    return steered<void>("unlock", [this, masterPassword, secretKey] {
      return inner_->unlock(masterPassword, secretKey);
    });
  }
  nb_kit::Task<void> lock() override {
    // plainVoid() takes no answers, so this operation can be held or stubbed but not made to fail.
    return plainVoid("lock", [this] { return inner_->lock(); });
  }
  nb_kit::Task<bool> hasAccount() override {
    return plain<bool>("hasAccount", [this] { return inner_->hasAccount(); });
  }
  nb_kit::Task<bool> isLoggedIn() override {
    return plain<bool>("isLoggedIn", [this] { return inner_->isLoggedIn(); });
  }
  nb_kit::Task<nb_kit::Result<nb_kit::SyncReport>> syncNow() override {
    return steered<nb_kit::SyncReport>("syncNow", [this] { return inner_->syncNow(); });
  }
  nb_kit::Task<nb_kit::Result<std::vector<nb_kit::DeviceInfo>>> listDevices() override {
    return steered<std::vector<nb_kit::DeviceInfo>>("listDevices",
                                                    [this] { return inner_->listDevices(); });
  }
  nb_kit::Task<nb_kit::Result<void>> approveDevice(std::string id) override {
    return steered<void>("approveDevice", [this, id] { return inner_->approveDevice(id); });
  }
  nb_kit::Task<nb_kit::Result<void>> revokeDevice(std::string id) override {
    return steered<void>("revokeDevice", [this, id] { return inner_->revokeDevice(id); });
  }
  nb_kit::Task<nb_kit::Result<std::vector<nb_kit::ItemSummary>>> itemsForURL(
      std::string pageURL) override {
    // Noted before steered() is entered, so a test can read it while the call is still held, and
    // also when the call is answered with an error.
    lastURL = pageURL;
    return steered<std::vector<nb_kit::ItemSummary>>(
        "itemsForURL", [this, pageURL] { return inner_->itemsForURL(pageURL); });
  }
  nb_kit::Task<nb_kit::Result<nb_kit::ItemDetail>> item(std::string id) override {
    return steered<nb_kit::ItemDetail>("item", [this, id] { return inner_->item(id); });
  }
  nb_kit::Task<nb_kit::Result<std::vector<nb_kit::ItemSummary>>> listItems() override {
    return steered<std::vector<nb_kit::ItemSummary>>("listItems",
                                                     [this] { return inner_->listItems(); });
  }
  nb_kit::Task<nb_kit::Result<std::vector<nb_kit::PasskeySummary>>> passkeysForRP(
      std::string rpID, std::vector<nb_kit::Bytes> allowCredentials) override {
    return steered<std::vector<nb_kit::PasskeySummary>>(
        "passkeysForRP",
        [this, rpID, allowCredentials] { return inner_->passkeysForRP(rpID, allowCredentials); });
  }
  nb_kit::Task<nb_kit::Result<std::vector<nb_kit::PasskeySummary>>> listPasskeys() override {
    return steered<std::vector<nb_kit::PasskeySummary>>("listPasskeys",
                                                        [this] { return inner_->listPasskeys(); });
  }
  nb_kit::Task<nb_kit::Result<nb_kit::ImportPreview>> importPreview(
      nb_kit::SecretBytes data, nb_kit::ImportFormat format) override {
    lastFormat = format;
    return steered<nb_kit::ImportPreview>(
        "importPreview", [this, data, format] { return inner_->importPreview(data, format); });
  }
  nb_kit::Task<nb_kit::Result<nb_kit::ImportReport>> importCommit(
      nb_kit::SecretBytes data, nb_kit::ImportFormat format,
      nb_kit::DuplicateHandling duplicates) override {
    lastFormat = format;
    return steered<nb_kit::ImportReport>("importCommit", [this, data, format, duplicates] {
      return inner_->importCommit(data, format, duplicates);
    });
  }
  nb_kit::Task<nb_kit::Result<nb_kit::AddDevicePayload>> addDevicePayload() override {
    return steered<nb_kit::AddDevicePayload>("addDevicePayload",
                                             [this] { return inner_->addDevicePayload(); });
  }
  nb_kit::Task<nb_kit::Result<void>> revokeEnrollmentTicket(std::string id) override {
    // The id is added even when the call then fails or is stubbed, so the list shows what was
    // asked for, not what was revoked.
    revokedTickets.push_back(id);
    return steered<void>("revokeEnrollmentTicket",
                         [this, id] { return inner_->revokeEnrollmentTicket(id); });
  }
  nb_kit::Task<nb_kit::Result<nb_kit::JoinSession>> joinStart(std::string serverURL) override {
    lastURL = serverURL;
    return steered<nb_kit::JoinSession>("joinStart",
                                        [this, serverURL] { return inner_->joinStart(serverURL); });
  }
  nb_kit::Task<nb_kit::Result<nb_kit::JoinProgress>> joinPoll() override {
    return steered<nb_kit::JoinProgress>("joinPoll", [this] { return inner_->joinPoll(); });
  }
  nb_kit::Task<void> joinCancel() override {
    return plainVoid("joinCancel", [this] { return inner_->joinCancel(); });
  }
  nb_kit::Task<nb_kit::Result<nb_kit::JoinConfirm>> joinApprove(nb_kit::SecretString qr) override {
    // The field is shared with itemsForURL() and joinStart(); here it receives the text of the QR
    // code, copied out of the SecretString.
    lastURL = std::string(qr.view());
    return steered<nb_kit::JoinConfirm>("joinApprove",
                                        [this, qr] { return inner_->joinApprove(qr); });
  }
  nb_kit::Task<nb_kit::Result<void>> joinSend() override {
    return steered<void>("joinSend", [this] { return inner_->joinSend(); });
  }

  // ---- passed through ----
  nb_kit::Task<bool> isLocked() override { return inner_->isLocked(); }
  // A passed-through call can move its arguments on, because the inner service gets them at once
  // and no lambda has to keep them.
  nb_kit::Task<nb_kit::Result<nb_kit::SecretString>> createAccount(
      nb_kit::SecretString masterPassword) override {
    return inner_->createAccount(std::move(masterPassword));
  }
  nb_kit::Task<nb_kit::Result<std::string>> save(nb_kit::ItemDetail item) override {
    // This one is steered, although it stands among the passed-through operations: it is recorded
    // and can be held or answered.
    return steered<std::string>("save", [this, item] { return inner_->save(item); });
  }
  nb_kit::Task<nb_kit::Result<void>> deleteItem(std::string id) override {
    return steered<void>("deleteItem", [this, id] { return inner_->deleteItem(id); });
  }
  // Returns its result directly and not as a task, so there is no coroutine that a hold could
  // suspend.
  nb_kit::Result<nb_kit::TotpCode> totp(const nb_kit::SecretString& secret,
                                        nb_kit::Date at) override {
    return inner_->totp(secret, at);
  }
  nb_kit::SecretString generatePassword(std::int64_t length, bool symbols) override {
    return inner_->generatePassword(length, symbols);
  }
  nb_kit::Task<bool> isBiometricUnlockEnabled() override {
    return inner_->isBiometricUnlockEnabled();
  }
  nb_kit::Task<nb_kit::Result<void>> enableBiometricUnlock() override {
    return inner_->enableBiometricUnlock();
  }
  nb_kit::Task<void> disableBiometricUnlock() override { return inner_->disableBiometricUnlock(); }
  nb_kit::Task<nb_kit::Result<void>> unlockWithBiometrics(std::string reason) override {
    return steered<void>("unlockWithBiometrics",
                         [this, reason] { return inner_->unlockWithBiometrics(reason); });
  }
  nb_kit::Task<nb_kit::Result<void>> configureServer(std::string url,
                                                     std::vector<std::string> pins) override {
    return inner_->configureServer(std::move(url), std::move(pins));
  }
  nb_kit::Task<nb_kit::Result<void>> setDeviceKey(std::shared_ptr<nb_kit::DeviceKey> key,
                                                  std::string deviceName,
                                                  nb_kit::DevicePlatform platform) override {
    return inner_->setDeviceKey(std::move(key), std::move(deviceName), platform);
  }
  nb_kit::Task<nb_kit::Result<nb_kit::ServerInfo>> serverInfo() override {
    return steered<nb_kit::ServerInfo>("serverInfo", [this] { return inner_->serverInfo(); });
  }
  nb_kit::Task<nb_kit::Result<void>> registerAccount(nb_kit::SecretString setupToken,
                                                     std::optional<std::string> email) override {
    return steered<void>("registerAccount", [this, setupToken, email] {
      return inner_->registerAccount(setupToken, email);
    });
  }
  nb_kit::Task<nb_kit::Result<nb_kit::LoginOutcome>> login(
      nb_kit::SecretString masterPassword, nb_kit::SecretString secretKey,
      std::optional<nb_kit::SecretString> totp, std::optional<std::string> email) override {
    // Copies all four arguments, as the call may outlive this method; the vault itself is captured
    // as a pointer and must outlive the call.
    return steered<nb_kit::LoginOutcome>(
        "login", [=, this] { return inner_->login(masterPassword, secretKey, totp, email); });
  }
  nb_kit::Task<nb_kit::Result<nb_kit::AccountDetails>> accountDetails() override {
    return steered<nb_kit::AccountDetails>("accountDetails",
                                           [this] { return inner_->accountDetails(); });
  }
  nb_kit::Task<nb_kit::Result<std::string>> deviceKeyFingerprint() override {
    return steered<std::string>("deviceKeyFingerprint",
                                [this] { return inner_->deviceKeyFingerprint(); });
  }
  nb_kit::Task<nb_kit::Result<void>> logout() override {
    return steered<void>("logout", [this] { return inner_->logout(); });
  }
  nb_kit::Task<nb_kit::Result<void>> deleteAccount(nb_kit::SecretString masterPassword) override {
    return steered<void>("deleteAccount",
                         [this, masterPassword] { return inner_->deleteAccount(masterPassword); });
  }
  nb_kit::Task<std::optional<nb_kit::ServerConfiguration>> configuredServer() override {
    return inner_->configuredServer();
  }
  nb_kit::Task<nb_kit::Result<void>> signOutDevice(bool discardUnsynced) override {
    return steered<void>("signOutDevice", [this, discardUnsynced] {
      return inner_->signOutDevice(discardUnsynced);
    });
  }
  nb_kit::Result<std::string> spkiPin(const nb_kit::Bytes& certificateDER) override {
    return inner_->spkiPin(certificateDER);
  }
  nb_kit::Task<nb_kit::Result<nb_kit::PasskeyRegistration>> createPasskey(
      std::string rpID, nb_kit::Bytes userHandle, std::string userName,
      nb_kit::Bytes clientDataHash, std::optional<std::string> itemID) override {
    return inner_->createPasskey(std::move(rpID), std::move(userHandle), std::move(userName),
                                 std::move(clientDataHash), std::move(itemID));
  }
  nb_kit::Task<nb_kit::Result<nb_kit::PasskeyAssertion>> passkeyAssertion(
      nb_kit::Bytes credentialID, std::string rpID, nb_kit::Bytes clientDataHash) override {
    return inner_->passkeyAssertion(std::move(credentialID), std::move(rpID),
                                    std::move(clientDataHash));
  }
  nb_kit::Task<nb_kit::Result<void>> deletePasskey(nb_kit::Bytes credentialID) override {
    return inner_->deletePasskey(std::move(credentialID));
  }
  nb_kit::Task<nb_kit::Result<nb_kit::SyncedTheme>> appTheme() override {
    return inner_->appTheme();
  }
  nb_kit::Task<nb_kit::Result<void>> setAppTheme(nb_kit::SyncedTheme theme) override {
    return steered<void>("setAppTheme", [this, theme] { return inner_->setAppTheme(theme); });
  }
  nb_kit::Task<nb_kit::Result<nb_kit::Bytes>> exportEncrypted(
      nb_kit::SecretString passphrase) override {
    return inner_->exportEncrypted(std::move(passphrase));
  }
  nb_kit::Result<nb_kit::SetupInfo> parseSetupPayload(const nb_kit::SecretString& text) override {
    return inner_->parseSetupPayload(text);
  }
  nb_kit::Task<nb_kit::Result<nb_kit::SecretString>> setupPayloadForKit() override {
    return steered<nb_kit::SecretString>("setupPayloadForKit",
                                         [this] { return inner_->setupPayloadForKit(); });
  }
  nb_kit::Task<nb_kit::Result<nb_kit::LoginOutcome>> loginWithSetup(
      nb_kit::SetupInfo setup, nb_kit::SecretString masterPassword) override {
    return inner_->loginWithSetup(std::move(setup), std::move(masterPassword));
  }

  std::string lastURL;
  // Empty until the first importPreview() or importCommit(), which both write it.
  std::optional<nb_kit::ImportFormat> lastFormat;
  std::vector<std::string> revokedTickets;

 private:
  // The call waits here while held.
  struct Held {
    ControlledVault* vault;
    std::string op;
    // Always suspends, since the choice to wait was already made by takeHold().
    bool await_ready() const noexcept { return false; }
    // The queue keeps a bare handle that owns nothing: the suspended coroutine must still exist
    // when release() resumes it.
    void await_suspend(std::coroutine_handle<> h) { vault->waiting_[op].push_back(h); }
    void await_resume() const noexcept {}
  };

  // Uses up one hold and tells whether there was one. After hold("save") twice, the first two
  // saves wait and the third goes on.
  bool takeHold(const std::string& op) {
    auto it = holds_.find(op);
    if (it == holds_.end() || it->second == 0) return false;
    --it->second;
    return true;
  }
  std::optional<std::any> takeAnswer(const std::string& op) {
    auto it = answers_.find(op);
    // A queue that has been used up stays in the map, so an empty one must count the same as a
    // missing one before the standing answer is tried.
    if (it == answers_.end() || it->second.empty()) {
      // Returned as a copy, so the standing answer is still there for the next call.
      if (auto a = always_.find(op); a != always_.end()) return a->second;
      return std::nullopt;
    }
    auto a = std::move(it->second.front());
    it->second.pop_front();
    return a;
  }

  template <class T>
  nb_kit::Task<nb_kit::Result<T>> steered(std::string op,
                                          std::function<nb_kit::Task<nb_kit::Result<T>>()> call) {
    calls_.push_back(op);
    // The answer belongs to this call, queued before any later one.
    auto answer = takeAnswer(op);
    // The wait comes after the answer is taken: an error queued while this call is held goes to a
    // later call, and calls released in another order keep their own answers.
    if (takeHold(op)) {
      Held held{this, op};
      co_await held;
    }
    if (answer) {
      // The pointer form of any_cast gives null on another type, so a value falls through to the
      // next line instead of throwing.
      if (auto* e = std::any_cast<std::unexpected<nb_kit::VaultError>>(&*answer)) co_return *e;
      // A void operation has no value to cast, so any queued answer that is not an error means
      // success for it.
      if constexpr (!std::is_void_v<T>) co_return std::any_cast<T>(*answer);
      co_return nb_kit::Result<T>{};
    }
    if constexpr (std::is_void_v<T>) {
      // Reached only without an answer, so failNext() still works on a stubbed operation.
      // Operations with a value ignore the stub and go on to the service, as there is nothing to
      // return for them.
      if (stubs_.contains(op)) co_return nb_kit::Result<T>{};
    }
    // The inner service is first touched here, so a held call has no effect on it before its
    // release.
    co_return co_await call();
  }

  template <class T>
  nb_kit::Task<T> plain(std::string op, std::function<nb_kit::Task<T>()> call) {
    calls_.push_back(op);
    auto answer = takeAnswer(op);
    if (takeHold(op)) {
      Held held{this, op};
      co_await held;
    }
    // There is no error branch, because the result is a bare T: the queued answer must hold
    // exactly that type, a bool for both present callers.
    if (answer) co_return std::any_cast<T>(*answer);
    co_return co_await call();
  }

  nb_kit::Task<void> plainVoid(std::string op, std::function<nb_kit::Task<void>()> call) {
    calls_.push_back(op);
    if (takeHold(op)) {
      Held held{this, op};
      co_await held;
    }
    // The stub is looked up after the wait, so stub() called while the call is held still keeps it
    // from the service.
    if (!stubs_.contains(op)) co_await call();
  }

  std::shared_ptr<nb_kit::VaultService> inner_;
  std::vector<std::string> calls_;
  // How many coming calls are still to be held, by operation; calls already suspended are in
  // waiting_.
  std::map<std::string, int> holds_;
  std::map<std::string, std::deque<std::coroutine_handle<>>> waiting_;
  // std::any lets one map hold the answers of operations with different result types; the type is
  // checked only when a call takes its answer.
  std::map<std::string, std::deque<std::any>> answers_;
  std::set<std::string> stubs_;
  std::map<std::string, std::any> always_;
};

}  // namespace nb_kit_test
