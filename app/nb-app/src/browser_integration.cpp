/*
 * Connects the browser bridge to the user: its callbacks are queued to the main thread and become
 * prompts, and the answers go back through the bridge's resolve calls. A successful start stores
 * the bridge, then publishes the pairings and the registered browsers; a failed one publishes a
 * problem text. alertShowing_ keeps the pairing, save and passkey questions from stacking, since
 * each handler returns at once while it is set. Passkey requests are read from the bridge's
 * pending list, so one passed over now can be taken up by a later call.
 */
#include "nb_app/browser_integration.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include "core_text.hpp"

namespace nb_app {

namespace bx = nb_bridge::exported;

std::string userText(const nb_ffi::CoreError& error) {
  // An invalid error brings its own message, which is shown as it stands; the rest take the kit's
  // wording.
  if (const auto* invalid = std::get_if<nb_ffi::CoreError::Invalid>(&error.value())) {
    return invalid->msg;
  }
  return vaultErrorOf(error).errorDescription();
}

// The details of an unexpected error are not shown, only a general sentence.
std::string userText(const nb_ffi::UnexpectedError&) {
  return nb_kit::VaultError::invalid("internal error").errorDescription();
}

std::optional<std::string> siteOf(const std::string& origin) {
  const auto colon = origin.find("://");
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = origin[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // A scheme begins with a letter; digits, '+', '-' and '.' count only after the first
    // character.
    if (!letter && !(i > 0 && other)) return std::nullopt;
  }
  std::string authority = origin.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string host;
  // An IPv6 address has colons of its own, so it is taken up to its bracket: "[::1]:80" gives
  // "[::1]".
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return std::nullopt;
  return host;
}

// The bridge's callbacks, from its threads: each is queued to the main thread, with a weak hold
// on the integration, and returns at once.
class BridgeEvents final : public nb_bridge::BrowserBridgeUi {
 public:
  explicit BridgeEvents(BrowserIntegration* owner) : owner_(owner) {}

  void pairing_requested(BrowserPairingRequest request) override {
    post([request = std::move(request)](BrowserIntegration& o) {
      // Recorded before the prompt, so a request whose prompt is skipped because another is
      // showing still appears in the settings.
      o.setPendingPairing(request);
      o.promptPairing(request);
    });
  }
  void save_requested(BrowserSaveRequest request) override {
    post([request = std::move(request)](BrowserIntegration& o) { o.promptSave(request); });
  }
  // The request is not passed on: promptNextPasskey reads the pending list afresh, which may have
  // changed before the queued call runs.
  void passkey_requested(BrowserPasskeyRequest) override {
    post([](BrowserIntegration& o) { o.promptNextPasskey(); });
  }
  void passkey_settled(std::string id) override {
    post([id = std::move(id)](BrowserIntegration& o) { o.passkeySettled(id); });
  }
  void activity() override {
    post([](BrowserIntegration& o) { o.activity(); });
  }

 private:
  template <class Work>
  void post(Work work) {
    // Queued on the application object, as the integration may be destroyed before the call runs;
    // the weak pointer is read only inside it, on the main thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [owner = owner_, work = std::move(work)]() mutable {
          if (BrowserIntegration* o = owner.data()) work(*o);
        },
        Qt::QueuedConnection);
  }

  const QPointer<BrowserIntegration> owner_;
};

namespace {

template <class T, class U>
bool assign(T& field, U&& value) {
  // An equal value is not stored and gives false, so the setters below emit their signals only for
  // a real change.
  if (field == value) return false;
  field = std::forward<U>(value);
  return true;
}

std::string joined(const std::vector<std::string>& words, const std::string& separator) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += separator;
    out += w;
  }
  return out;
}

// The error of a bridge call, or nothing when it succeeded.
template <class T>
std::optional<std::string> failure(const nb_ffi::Outcome<T>& outcome) {
  // A call can fail at two levels, the outer outcome and the result inside it; userText picks the
  // wording by the error's type.
  if (!outcome) return userText(outcome.error());
  if (!*outcome) return userText(outcome->error());
  return std::nullopt;
}

// After the prompt: the owner's authentication, the resolution, the next request.
nb_kit::Task<void> finishPasskeyPrompt(QPointer<BrowserIntegration> self,
                                       BrowserPasskeyRequest request, bool accepted,
                                       std::string site, std::optional<std::string> credentialId,
                                       std::function<nb_kit::Task<bool>(std::string)> authenticate,
                                       std::function<void(std::string, std::string)> showError,
                                       std::function<nb_kit::Task<void>()> onSaved) {
  // Stays false when the prompt was refused, when no authenticate function is set or when the
  // owner is not authenticated. The request is still resolved below, as a refusal, so it does not
  // stay open.
  bool accept = false;
  if (accepted && authenticate) {
    accept = co_await authenticate((request.create ? "save a passkey for " : "sign in to ") + site);
  }
  // The integration may be destroyed during the authentication. The parameters are held by value
  // for the same reason: the coroutine goes on after its caller has returned.
  if (!self) co_return;
  if (const auto bridge = self->bridge()) {
    const auto resolved = bx::resolve_passkey(bridge, request.id, accept, std::move(credentialId));
    if (auto error = failure(resolved)) {
      showError("Couldn't use the passkey", *error);
    } else if (accept && request.create && onSaved) {
      co_await onSaved();
    }
  }
  // Reached after a failed resolve too, so one bad request does not hold up the next.
  if (self) self->promptNextPasskey();
}

}  // namespace

BrowserIntegration::BrowserIntegration(std::function<bool()> isLocked,
                                       std::function<void()> onActivity,
                                       std::function<nb_kit::Task<void>()> onSaved,
                                       Prompter& prompter, Options options, QObject* parent)
    : QObject(parent),
      isLocked_(std::move(isLocked)),
      onActivity_(std::move(onActivity)),
      onSaved_(std::move(onSaved)),
      prompter_(prompter),
      options_(std::move(options)) {}

BrowserIntegration::~BrowserIntegration() = default;

void BrowserIntegration::start(nb_kit::VaultService& vault) {
  // A second start does nothing while a bridge is held; a service without a core starts nothing
  // and sets no problem.
  if (bridge_) return;
  if (auto core = coreOf(vault)) start(std::move(*core));
}

void BrowserIntegration::start(nb_ffi::exported::Core core) {
  if (bridge_) return;
  const auto fail = [this](const std::string& why) {
    if (assign(problem_, "The browser extension can't connect: " + why)) Q_EMIT problemChanged();
  };
  if (!options_.socketDir) {
    fail("this system has no private place for the browser channel");
    return;
  }
  auto started = bx::start(core, *options_.socketDir, options_.pairingsFile.string(),
                           std::make_shared<BridgeEvents>(this), options_.pairingKeys);
  // The bridge is stored only after this test, so a failed start leaves bridge_ empty and can be
  // tried again.
  if (auto error = failure(started)) {
    fail(*error);
    return;
  }
  // Set before rereadPairings, which reads through it and would otherwise publish an empty list.
  // The problem left by an earlier failed start is cleared next.
  bridge_ = std::move(**started);
  Q_EMIT bridgeChanged();
  if (assign(problem_, std::nullopt)) Q_EMIT problemChanged();
  rereadPairings();
  if (assign(registeredBrowsers_, installNativeHosts())) Q_EMIT registeredBrowsersChanged();
}

std::vector<std::string> BrowserIntegration::installNativeHosts() {
  return nb_app::installNativeHosts(options_.hosts);
}

void BrowserIntegration::disconnect(const BrowserPairing& pairing) {
  // The result is dropped; the list read afterwards shows what the bridge still holds.
  if (bridge_) (void)bx::revoke_pairing(bridge_, pairing.id);
  rereadPairings();
}

void BrowserIntegration::rereadPairings() {
  std::vector<BrowserPairing> now;
  if (bridge_) {
    if (auto listed = bx::pairings(bridge_)) now = std::move(*listed);
  }
  setPairings(std::move(now));
}

void BrowserIntegration::setPendingPairing(std::optional<BrowserPairingRequest> value) {
  if (assign(pendingPairing_, std::move(value))) Q_EMIT pendingPairingChanged();
}

void BrowserIntegration::setPairings(std::vector<BrowserPairing> value) {
  if (assign(pairings_, std::move(value))) Q_EMIT pairingsChanged();
}

void BrowserIntegration::setAlertShowing(bool value) {
  if (assign(alertShowing_, value)) Q_EMIT alertShowingChanged();
}

void BrowserIntegration::setShownPasskey(std::optional<std::string> value) {
  if (assign(shownPasskey_, std::move(value))) Q_EMIT shownPasskeyChanged();
}

void BrowserIntegration::activity() {
  if (onActivity_) onActivity_();
}

PromptAnswer BrowserIntegration::runMain(const Prompt& prompt) {
  // Set around the whole run, since the prompt handlers test this flag before they show anything.
  setAlertShowing(true);
  const PromptAnswer answer = prompter_.run(prompt);
  setAlertShowing(false);
  return answer;
}

void BrowserIntegration::showError(const std::string& title, const std::string& text) {
  prompter_.run({title, text, {}, {}});
}

void BrowserIntegration::scheduleSaved() {
  if (!onSaved_) return;
  // Runs from the event loop after the current handler has returned, and not at all if this object
  // is destroyed first.
  QTimer::singleShot(0, this, [saved = onSaved_] { (void)saved(); });
}

void BrowserIntegration::promptPairing(BrowserPairingRequest request) {
  if (alertShowing_) return;
  prompter_.activate();
  const PromptAnswer answer =
      runMain({"Connect " + request.name + " to Nimbrale?",
               "Check that the browser extension shows these same six words:\n\n" +
                   joined(request.words, "  ") +
                   "\n\nIf they differ, or you didn't just start this, choose Don't Connect.",
               {"Connect", "Don't Connect"},
               {}});
  const bool accept = answer.code == kFirstButton;
  // The lock is tested after the answer and only for an acceptance, so a refusal goes through
  // while locked. This path leaves the request unresolved and pendingPairing_ set, which keeps the
  // Review row in the settings.
  if (accept && isLocked_()) {
    prompter_.run({"Unlock Nimbrale first",
                   "Then open Settings > Browsers and choose Review to finish connecting " +
                       request.name + ".",
                   {},
                   {}});
    return;
  }
  if (bridge_) {
    // When the resolve fails, pendingPairing_ stays set and the request can be reviewed again.
    if (auto error = failure(bx::resolve_pairing(bridge_, request.id, accept))) {
      showError("Couldn't connect the browser", *error);
    } else {
      setPendingPairing(std::nullopt);
    }
  } else {
    setPendingPairing(std::nullopt);
  }
  rereadPairings();
}

void BrowserIntegration::promptSave(BrowserSaveRequest request) {
  if (alertShowing_) return;
  prompter_.activate();
  const std::string site = siteOf(request.origin).value_or(request.origin);
  const std::string account =
      request.username.empty() ? "No username." : "Username: " + request.username;
  Prompt prompt;
  if (request.provider) {
    prompt.message = "Remember that you sign in to " + site + " with " + *request.provider + "?";
    prompt.informative = (request.username.empty() ? "" : "Account: " + request.username + "\n\n") +
                         "Nimbrale will offer \"Continue with " + *request.provider +
                         "\" next time.";
    prompt.buttons = {"Remember", "Not Now"};
  } else if (request.update) {
    prompt = {"Update the password for " + site + "?", account, {"Update", "Not Now"}, {}};
  } else {
    prompt = {"Save this login for " + site + "?", account, {"Save", "Not Now"}, {}};
  }
  const bool accept = runMain(prompt).code == kFirstButton;
  if (!bridge_) return;
  const auto resolved = bx::resolve_save(bridge_, request.id, accept);
  if (auto error = failure(resolved)) {
    showError("Couldn't save the login", *error);
  } else if (**resolved) {
    // Reached only when the bridge answers true; a call that succeeds with false runs no callback.
    scheduleSaved();
  }
}

// Shows at most one prompt or unlock notice per call; passkey_requested, finishPasskeyPrompt and
// the aborted path call it again to move on.
void BrowserIntegration::promptNextPasskey() {
  if (alertShowing_ || !bridge_) return;
  auto pending = bx::pending_passkeys(bridge_);
  if (!pending) return;
  for (const auto& request : *pending) {
    if (!request.locked && !isLocked_()) {
      showPasskeyPrompt(request);
      return;
    }
    // Each locked request brings up the unlock notice once. If A was announced before and B is
    // new, the loop passes over A and announces B. The id is stored before the notice runs, so a
    // call made meanwhile does not repeat it.
    if (!askedToUnlock_.contains(request.id)) {
      askedToUnlock_.insert(request.id);
      Q_EMIT askedToUnlockChanged();
      prompter_.activate();
      prompter_.run(
          {request.rp_id + " asks for a passkey", "Unlock Nimbrale to continue.", {}, {}});
      return;
    }
  }
}

void BrowserIntegration::showPasskeyPrompt(const BrowserPasskeyRequest& request) {
  const std::string site = siteOf(request.origin).value_or(request.rp_id);
  Prompt prompt;
  if (request.create) {
    prompt = {"Save a passkey for " + site + "?",
              "Nimbrale keeps it with your logins and syncs it to your devices.\n\nAccount: " +
                  (request.user_name.empty() ? std::string("this account") : request.user_name),
              {"Save Passkey", "Use Another Device"},
              {}};
  } else {
    prompt.message = "Sign in to " + site + " with a passkey?";
    prompt.buttons = {"Sign In", "Not Now"};
    // With fewer than two accounts there is no list to choose from, and the bridge is given no
    // credential id.
    if (request.choices.size() < 2) {
      prompt.informative =
          "Account: " + (request.choices.empty() ? site : request.choices.front().user_name);
    } else {
      prompt.informative = "Choose the account:";
      for (const auto& c : request.choices) {
        prompt.choices.push_back(c.user_name + " \u00b7 " + c.title);
      }
    }
  }
  setAlertShowing(true);
  // Set while the prompt runs, so that passkeySettled can tell whether the open prompt belongs to
  // the request that was settled.
  setShownPasskey(request.id);
  const PromptAnswer answer = prompter_.run(prompt);
  setShownPasskey(std::nullopt);
  setAlertShowing(false);
  // An aborted prompt is no answer, so nothing is resolved and the next request is looked at.
  if (answer.code == kAborted) {
    promptNextPasskey();
    return;
  }
  std::optional<std::string> credentialId;
  // Both lists have the same order, so answer 1 means the second account in each. An index outside
  // the list leaves the credential unset.
  if (!prompt.choices.empty() && answer.choice >= 0 &&
      static_cast<std::size_t>(answer.choice) < request.choices.size()) {
    credentialId = request.choices[static_cast<std::size_t>(answer.choice)].credential_id;
  }
  QPointer<BrowserIntegration> self(this);
  const bool accepted = answer.code == kFirstButton;
  // The request is copied because it refers into the pending list of promptNextPasskey, which is
  // gone when this runs. Starting later also lets the prompt's call return before authentication
  // begins.
  QTimer::singleShot(0, this, [self, request, accepted, site, credentialId] {
    if (!self) return;
    (void)finishPasskeyPrompt(
        self, request, accepted, site, credentialId, self->options_.authenticate,
        [self](std::string title, std::string text) {
          if (self) self->showError(title, text);
        },
        self->onSaved_);
  });
}

void BrowserIntegration::passkeySettled(const std::string& id) {
  // Forgotten here so that the set does not keep the ids of settled requests.
  askedToUnlock_.erase(id);
  Q_EMIT askedToUnlockChanged();
  // Closes only the prompt of this very request; one for another request stays open.
  if (shownPasskey_ == id) prompter_.abort();
}

}  // namespace nb_app
