/*
 * Carries one AutoFill request from its entry point to a single ending on the ExtensionContext. A
 * fill of one known credential first runs the gate's check without a window and shows a screen
 * only if the user must act; lists and registration are hosted behind a gate widget that builds
 * their content later. Work that awaits the vault checks afterwards that the controller still
 * lives, then claims the ending through the shared flag ended_, so a cancel and a completion
 * cannot both answer. The vault service is made on first use and, where one exists, is locked
 * before a cancel is reported.
 */
#include "nb_autofill/controller.hpp"

#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "nb_autofill/widgets.hpp"
#include "nb_design/environment.hpp"
#include "nb_kit_platform/passkey_rules.hpp"

Q_LOGGING_CATEGORY(nbAutofillLog, "org.nimbrale.autofill", QtInfoMsg)

namespace nb_autofill {
namespace {

using K = nb_kit::VaultError::Kind;
namespace Rules = nb_kit_platform::PasskeyRules;

constexpr const char* kFillReason = "Fill your password with Nimbrale";

// Works for whichever identity type the variant holds, since they share this member. The reference
// points into the argument, so a caller that needs it for longer must copy it.
const std::string& recordIdentifier(const CredentialIdentity& identity) {
  return std::visit([](const auto& i) -> const std::string& { return i.recordIdentifier; },
                    identity);
}

// A task that is already finished, for a callback that must return one when there is nothing left
// to do.
nb_kit::Task<void> nothing() {
  co_return;
}

// The lock is awaited before the request ends: the next request must find the vault locked.
nb_kit::Task<void> lockThen(std::shared_ptr<nb_kit::VaultService> vault,
                            std::shared_ptr<ExtensionContext> context, int code) {
  // The coroutine's frame holds both shared pointers, so the lock and the answer still go through
  // if the controller is destroyed in the meantime.
  co_await vault->lock();
  context->cancelRequest(code);
}

// The frame shares ownership of the store and the counter but only watches the controller, so the
// update can outlive it.
nb_kit::Task<void> addIdentity(std::shared_ptr<nb_kit_platform::CredentialIdentityStore> store,
                               nb_kit::PasskeySummary summary, std::shared_ptr<int> running,
                               QPointer<CredentialProviderViewController> controller) {
  // A store that refuses changes nothing for the requester.
  (void)co_await nb_kit_platform::AutoFillIdentitySync::add(*store, std::move(summary));
  // Only the last update to finish reports: with two running, the first takes the count from 2 to
  // 1 silently and the second takes it to 0 and emits.
  if (--*running == 0 && controller) Q_EMIT controller->identityUpdatesDone();
}

}  // namespace

const QLoggingCategory& autofillLog() {
  return nbAutofillLog();
}

CredentialProviderViewController::CredentialProviderViewController(
    std::shared_ptr<ExtensionContext> context, AutoFillEnvironment environment, QObject* parent)
    : QObject(parent), context_(std::move(context)), environment_(std::move(environment)) {}

CredentialProviderViewController::~CredentialProviderViewController() {
  // The window is a member and is destroyed after this body. Its last events must not reach a
  // filter whose object is already being torn down.
  if (window_) window_->removeEventFilter(this);
}

// The event is passed on, not swallowed, so the window still closes. After the request has ended,
// a close cancels nothing.
bool CredentialProviderViewController::eventFilter(QObject* watched, QEvent* event) {
  // Closing the window is the gate's Cancel.
  if (watched == window_.get() && event->type() == QEvent::Close && !ended_) cancelByUser();
  return QObject::eventFilter(watched, event);
}

// Made at the first call and the same service from then on. Callers put this off until the vault
// is needed, because lockThenCancel takes a null vault_ to mean there is nothing to lock.
std::shared_ptr<nb_kit::VaultService> CredentialProviderViewController::vault() {
  if (!vault_) vault_ = environment_.makeVault();
  return vault_;
}

// The first caller gets true and must see that the request is answered; later callers get false
// and must not answer. If the user closes the window while a password is being fetched, the cancel
// claims first and the fetched item is dropped.
bool CredentialProviderViewController::claim() {
  if (ended_) return false;
  ended_ = true;
  return true;
}

// The caller must have claimed the ending. The locking task is not awaited, so with a vault the
// context may hear of the cancel after this has returned; without one it hears at once.
void CredentialProviderViewController::lockThenCancel(int code) {
  // Only a service already made is locked: making one only to lock it would open (or create)
  // the vault file for nothing.
  if (vault_) {
    lockThen(vault_, context_, code);
  } else {
    context_->cancelRequest(code);
  }
}

// ---- entry points ----

void CredentialProviderViewController::begin(const Request& request) {
  // The optional members are dereferenced as they are: the request must carry requestParameters
  // for the passkey list, and a credential request for the entries that work on one credential.
  switch (request.entry) {
    case Entry::prepareCredentialList:
      return prepareCredentialList(request.serviceIdentifiers);
    case Entry::prepareCredentialListWithPasskeys:
      return prepareCredentialList(request.serviceIdentifiers, *request.requestParameters);
    case Entry::prepareOneTimeCodeCredentialList:
      return prepareOneTimeCodeCredentialList(request.serviceIdentifiers);
    case Entry::provideCredentialWithoutUserInteraction:
      return provideCredentialWithoutUserInteraction(*request.request);
    case Entry::prepareInterfaceToProvideCredential:
      return prepareInterfaceToProvideCredential(*request.request);
    case Entry::prepareInterfaceForPasskeyRegistration:
      return prepareInterfaceForPasskeyRegistration(*request.request);
    case Entry::prepareInterfaceForExtensionConfiguration:
      return prepareInterfaceForExtensionConfiguration();
  }
}

void CredentialProviderViewController::prepareCredentialList(
    const std::vector<ServiceIdentifier>& serviceIdentifiers) {
  showCredentialPicker(serviceIdentifiers, false, std::nullopt);
}

void CredentialProviderViewController::prepareCredentialList(
    const std::vector<ServiceIdentifier>& serviceIdentifiers,
    const PasskeyRequestParameters& parameters) {
  // The hash travels with the list request because handlePick needs it to sign once a passkey is
  // chosen.
  PasskeyListRequest request{Rules::normalizedRPID(parameters.relyingPartyIdentifier),
                             parameters.allowedCredentials, parameters.clientDataHash};
  showCredentialPicker(serviceIdentifiers, false, std::move(request));
}

void CredentialProviderViewController::prepareOneTimeCodeCredentialList(
    const std::vector<ServiceIdentifier>& serviceIdentifiers) {
  showCredentialPicker(serviceIdentifiers, true, std::nullopt);
}

void CredentialProviderViewController::provideCredentialWithoutUserInteraction(
    const CredentialRequest&) {
  // The credential request is not looked at: the answer is that the user is needed, whatever was
  // asked for.
  if (claim()) lockThenCancel(ExtensionError::userInteractionRequired);
}

void CredentialProviderViewController::prepareInterfaceToProvideCredential(
    const CredentialRequest& request) {
  const std::string record = recordIdentifier(request.credentialIdentity);
  // An empty identifier ends the request before any vault is made. This test comes first, so it
  // covers passkey requests too, although those are later looked up by credential ID.
  if (record.empty()) {
    if (claim()) lockThenCancel(ExtensionError::credentialIdentityNotFound);
    return;
  }
  // With newerSystem off, a one-time code request matches none of the branches and reaches the
  // failure at the end.
  if (request.type == RequestType::oneTimeCode && environment_.newerSystem) {
    fillOne(false, kFillReason, [record](auto& c) { c.completeOneTimeCode(record); });
    return;
  }
  if (request.type == RequestType::passkeyAssertion) {
    // An assertion needs both halves: the credential from the identity and the hash from the
    // passkey part. If either is missing, the request ends as not found.
    const auto* identity = std::get_if<PasskeyIdentity>(&request.credentialIdentity);
    if (!request.passkey || identity == nullptr) {
      if (claim()) lockThenCancel(ExtensionError::credentialIdentityNotFound);
      return;
    }
    const std::string rpID = Rules::normalizedRPID(identity->relyingPartyIdentifier);
    // The values are copied into the callback because the fill may run long after the request
    // reference has gone. Unlike the password and code fills, this one asks the gate to verify the
    // user.
    fillOne(true, "Sign in with your passkey",
            [credential = identity->credentialID, rpID, hash = request.passkey->clientDataHash](
                auto& c) { c.completeAssertion(credential, rpID, hash); });
    return;
  }
  if (request.type == RequestType::password) {
    fillOne(false, kFillReason, [record](auto& c) { c.completePassword(record); });
    return;
  }
  if (claim()) lockThenCancel(ExtensionError::failed);
}

void CredentialProviderViewController::fillOne(
    bool verifyUser, std::string reason,
    std::function<void(CredentialProviderViewController&)> run) {
  // Asked before the vault is made. Without a display the request ends here, even if the check
  // would have needed no window.
  if (!canShow()) return;
  const QPointer<CredentialProviderViewController> self(this);
  // As a child of the controller, the gate goes with it if the controller is destroyed while the
  // check is running.
  auto* checking = new AutoFillGate(
      vault(), verifyUser, std::move(reason),
      [self] {
        if (self) self->cancelByUser();
      },
      environment_.services, this);
  passGate(checking, std::move(run));
}

// The gate's check runs before any screen: when it unlocks (the vault was open, or system
// authentication let the user through), the fill runs at once, and no window, gate or progress
// indicator is made for it. The gate comes up only for what the user must do.
nb_kit::Task<void> CredentialProviderViewController::passGate(
    AutoFillGate* gate, std::function<void(CredentialProviderViewController&)> run) {
  const QPointer<CredentialProviderViewController> self(this);
  const QPointer<AutoFillGate> checking(gate);
  co_await gate->check();
  // Either object may have been destroyed during the check, so nothing of this controller is
  // touched before both pointers are tested.
  if (!self || !checking) co_return;
  // A request that ended during the check takes this branch too: the gate is deleted and the fill
  // is skipped. Otherwise the gate is gone before the fill starts.
  if (ended_ || gate->state().phase == AutoFillGate::Phase::unlocked) {
    delete gate;
    if (!ended_) run(*this);
    co_return;
  }
  // The gate that was just checked is handed on to the widget instead of a new one, and the fill
  // becomes the content it builds.
  host(std::make_unique<AutoFillGateWidget>(
      gate, [this, run = std::move(run)] { return completion(run); }));
}

// More than a question: without a display it also ends the request, so a caller only has to return
// on false. Asking twice is harmless, since the second cancel finds the ending already claimed.
bool CredentialProviderViewController::canShow() {
  if (environment_.display) return true;
  qCInfo(nbAutofillLog) << "no display to show the AutoFill window on";
  cancel(ExtensionError::userInteractionRequired);
  return false;
}

void CredentialProviderViewController::prepareInterfaceForPasskeyRegistration(
    const CredentialRequest& request) {
  const auto* identity = std::get_if<PasskeyIdentity>(&request.credentialIdentity);
  if (!request.passkey || identity == nullptr) {
    if (claim()) lockThenCancel(ExtensionError::failed);
    return;
  }
  // The members are copied because the screen and the save use them after this method has
  // returned. With newerSystem off, the excluded list is left empty.
  PasskeyRegistrationRequest registration{
      Rules::normalizedRPID(identity->relyingPartyIdentifier),
      identity->userName,
      identity->userHandle,
      request.passkey->clientDataHash,
      request.passkey->supportedAlgorithms,
      environment_.newerSystem ? request.passkey->excludedCredentials : std::vector<Bytes>{}};
  // The excluded credentials are checked by the screen, against the unlocked vault.
  if (const auto refusal = Rules::checkRegistration(registration.rpID, registration.userHandle,
                                                    registration.clientDataHash,
                                                    registration.supportedAlgorithms, {})) {
    refuse(*refusal);
    return;
  }
  // The rules are checked before this, so a request that breaks them gets its refusal even without
  // a display, and no vault is made for it.
  if (!canShow()) return;
  const auto v = vault();
  const QPointer<CredentialProviderViewController> self(this);
  const std::string reason = "Save a passkey for " + registration.rpID;
  host(gate(true, reason, [self, v, registration] {
    return std::make_unique<PasskeyRegistrationWidget>(
        v, registration,
        [self] {
          if (self) self->cancelByUser();
        },
        [self](RegistrationRefusal refusal) {
          if (self) self->refuse(refusal);
        },
        [self, registration](std::optional<std::string> itemID) -> nb_kit::Task<void> {
          // The screen expects a task in either case, so a finished one stands in when the
          // controller is gone.
          if (!self) return nothing();
          return self->completeRegistration(registration, std::move(itemID));
        });
  }));
}

// This screen has no gate and makes no vault. The ending is claimed inside the callback, so
// finishing and closing the window give one answer between them.
void CredentialProviderViewController::prepareInterfaceForExtensionConfiguration() {
  const QPointer<CredentialProviderViewController> self(this);
  host(std::make_unique<AutoFillConfigurationWidget>([self] {
    if (self && self->claim()) self->context_->completeExtensionConfigurationRequest();
  }));
}

// ---- lists and picks ----

void CredentialProviderViewController::showCredentialPicker(
    const std::vector<ServiceIdentifier>& serviceIdentifiers, bool oneTimeCodesOnly,
    std::optional<PasskeyListRequest> request) {
  // Without a window the vault stays closed: opening it would make a missing file for nothing.
  if (!canShow()) return;
  auto urls = nb_kit_platform::AutoFillIdentitySync::pageURLs(serviceIdentifiers);
  const auto v = vault();
  const QPointer<CredentialProviderViewController> self(this);
  // Only a list that may offer passkeys asks for user verification; it also changes the reason
  // shown.
  const bool verify = request.has_value();
  host(gate(verify, verify ? "Sign in with Nimbrale" : kFillReason,
            [self, v, urls, oneTimeCodesOnly, request] {
              return std::make_unique<CredentialPickerWidget>(
                  v, urls, oneTimeCodesOnly, request,
                  [self, request, oneTimeCodesOnly](CredentialPicker::Pick pick) {
                    if (self) self->handlePick(std::move(pick), request, oneTimeCodesOnly);
                  });
            }));
}

void CredentialProviderViewController::handlePick(CredentialPicker::Pick pick,
                                                  std::optional<PasskeyListRequest> request,
                                                  bool oneTimeCodesOnly) {
  // From the event loop, and only while the controller lives.
  QTimer::singleShot(0, this, [this, pick = std::move(pick), request, oneTimeCodesOnly] {
    // A string is the identifier of a vault item; the other kind of pick is a passkey. With
    // newerSystem off, a pick from a code list takes the password path as well.
    if (const auto* id = std::get_if<std::string>(&pick)) {
      if (oneTimeCodesOnly && environment_.newerSystem) {
        completeOneTimeCode(*id);
      } else {
        completePassword(*id);
      }
      return;
    }
    // Passkeys are offered only with a passkey request.
    if (request) {
      const auto& passkey = std::get<nb_kit::PasskeySummary>(pick);
      completeAssertion(passkey.credentialID, request->rpID, request->clientDataHash);
    }
  });
}

// ---- completions ----
//
// Each reads the controller again after it resumes: a controller that is gone completes nothing.

nb_kit::Task<std::optional<nb_kit::ItemDetail>> CredentialProviderViewController::claimItem(
    std::string itemID) {
  // An empty result means that the request was answered elsewhere or that the controller is gone,
  // so callers return without touching a member. With an item in hand the ending is claimed, and
  // the caller must answer.
  const QPointer<CredentialProviderViewController> self(this);
  auto item = co_await vault()->itemThenLock(std::move(itemID));
  if (!self) co_return std::nullopt;
  if (!item) {
    fail(item.error());
    co_return std::nullopt;
  }
  // The claim comes after the await because the user may have cancelled while the item was being
  // read.
  if (!claim()) co_return std::nullopt;
  co_return std::move(*item);
}

nb_kit::Task<void> CredentialProviderViewController::completePassword(std::string itemID) {
  const auto item = co_await claimItem(std::move(itemID));
  if (!item) co_return;
  // A login without a username or password is still completed, with an empty value in its place.
  context_->completeRequest(
      {item->username.value_or(""), item->password.value_or(nb_kit::SecretString())});
}

nb_kit::Task<void> CredentialProviderViewController::completeOneTimeCode(std::string itemID) {
  // Held in the frame because it is used again after the await. The code is computed from the
  // secret in the fetched item, after the item call that also locks.
  const auto v = vault();
  const auto item = co_await claimItem(std::move(itemID));
  if (!item) co_return;
  if (!item->totp) {
    // failClaimed and not fail: claimItem has already claimed the ending, so fail would be turned
    // away by claim and the request would never be answered.
    failClaimed(nb_kit::VaultError(K::notFound));
    co_return;
  }
  auto code = v->totp(*item->totp, environment_.services.now());
  if (!code) {
    failClaimed(code.error());
    co_return;
  }
  context_->completeOneTimeCodeRequest({std::move(code->code)});
}

nb_kit::Task<void> CredentialProviderViewController::completeAssertion(Bytes credentialID,
                                                                       std::string rpID,
                                                                       Bytes clientDataHash) {
  const QPointer<CredentialProviderViewController> self(this);
  const auto v = vault();
  qCInfo(nbAutofillLog) << "passkey assertion requested";
  // The hash is passed without being moved, since the answer below needs it again.
  auto assertion = co_await v->passkeyAssertion(std::move(credentialID), rpID, clientDataHash);
  if (!self) co_return;
  if (!assertion) {
    fail(assertion.error());
    co_return;
  }
  qCInfo(nbAutofillLog) << "passkey assertion signed";
  // Claimed before the lock is awaited: from here on, closing the window can no longer turn a
  // signed assertion into a cancel.
  if (!claim()) co_return;
  co_await v->lock();
  if (!self) co_return;
  // The hash the system sent, not one from the vault.
  context_->completeAssertionRequest({assertion->userHandle, assertion->rpID, assertion->signature,
                                      clientDataHash, assertion->authenticatorData,
                                      assertion->credentialID});
}

nb_kit::Task<void> CredentialProviderViewController::completeRegistration(
    PasskeyRegistrationRequest request, std::optional<std::string> itemID) {
  // The request is taken by value, so its fields stay valid across both awaits and can be used in
  // the answer.
  const QPointer<CredentialProviderViewController> self(this);
  const auto v = vault();
  auto registration = co_await v->createPasskey(request.rpID, request.userHandle, request.userName,
                                                request.clientDataHash, itemID);
  if (!self) co_return;
  if (!registration) {
    fail(registration.error());
    co_return;
  }
  if (!claim()) co_return;
  co_await v->lock();
  if (!self) co_return;
  if (environment_.identityStore) {
    // Counted before the task starts, since it may finish without ever suspending. The update is
    // not awaited, but whoever handles the answer below already sees it in the count and can wait
    // for identityUpdatesDone.
    ++*identityUpdates_;
    addIdentity(environment_.identityStore,
                {registration->itemID, registration->credentialID, request.rpID, request.userHandle,
                 request.userName, environment_.services.now()},
                identityUpdates_, self);
  }
  context_->completeRegistrationRequest({request.rpID, request.clientDataHash,
                                         registration->credentialID,
                                         registration->attestationObject});
}

// ---- endings ----

void CredentialProviderViewController::cancelByUser() {
  cancel(ExtensionError::userCanceled);
}

void CredentialProviderViewController::cancel(int code) {
  if (claim()) lockThenCancel(code);
}

void CredentialProviderViewController::refuse(RegistrationRefusal refusal) {
  // Logged before the claim, so a refusal that comes too late to be the answer still leaves a
  // line. The name is passed with its length, so it need not end in a null character.
  qCInfo(nbAutofillLog).noquote() << "passkey registration refused:"
                                  << QString::fromLatin1(refusalName(refusal).data(),
                                                         refusalName(refusal).size());
  if (!claim()) return;
  // Only a passkey that is already registered, on a newer system, gets the specific code; other
  // refusals are reported as a plain failure.
  const bool excluded =
      refusal == RegistrationRefusal::alreadyRegistered && environment_.newerSystem;
  lockThenCancel(excluded ? ExtensionError::matchedExcludedCredential : ExtensionError::failed);
}

// For errors met before the ending is claimed. If a cancel came first, the error is neither logged
// nor reported.
void CredentialProviderViewController::fail(const nb_kit::VaultError& error) {
  if (claim()) failClaimed(error);
}

// For errors met after the claim. A missing item keeps its own code, and the other kinds become a
// general failure.
void CredentialProviderViewController::failClaimed(const nb_kit::VaultError& error) {
  // The type's name only: never the message, which may carry what the vault holds.
  qCCritical(nbAutofillLog) << "autofill request failed: VaultError";
  lockThenCancel(error.is(K::notFound) ? ExtensionError::credentialIdentityNotFound
                                       : ExtensionError::failed);
}

// ---- screens ----

std::unique_ptr<QWidget> CredentialProviderViewController::gate(
    bool verifyUser, std::string reason, std::function<std::unique_ptr<QWidget>()> content) {
  // The gate widget may call back late, so it gets a guarded pointer to the controller.
  const QPointer<CredentialProviderViewController> self(this);
  return std::make_unique<AutoFillGateWidget>(
      vault(), verifyUser, std::move(reason),
      [self] {
        if (self) self->cancelByUser();
      },
      environment_.services, std::move(content));
}

// Wraps a fill as a screen, so that a gate can build it like other content. The controller is
// tested when the fill is due, not when the screen is made.
std::unique_ptr<QWidget> CredentialProviderViewController::completion(
    std::function<void(CredentialProviderViewController&)> run) {
  const QPointer<CredentialProviderViewController> self(this);
  return std::make_unique<CompletionScreen>([self, run = std::move(run)] {
    if (self) run(*self);
  });
}

void CredentialProviderViewController::host(std::unique_ptr<QWidget> screen) {
  // A screen that cannot come up goes before its gate starts: no unlock prompt without a window.
  if (!canShow()) return;
  // The window is made once and used again for later screens; its close events come to
  // eventFilter.
  if (!window_) {
    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle("Nimbrale");
    window_->setObjectName("autofillWindow");
    window_->resize(420, 580);
    window_->setMinimumSize(360, 420);
    auto* box = new QVBoxLayout(window_.get());
    box->setContentsMargins(0, 0, 0, 0);
    window_->installEventFilter(this);
  }
  // One screen at a time: the one before goes.
  delete screen_.data();
  design::registerBundledFonts();
  // The tint is read afresh from the shared defaults; unknown or missing is spruce.
  nb_design::env().setThemeSource([defaults = environment_.sharedDefaults] {
    return defaults ? defaults->string("colorTheme") : std::nullopt;
  });
  const auto theme = nb_design::env().theme();
  // A scheme set in the environment wins over the system's.
  const auto scheme = environment_.scheme.value_or(design::systemScheme());
  design::style(window_.get(), theme, scheme);
  design::style(screen.get(), theme, scheme);
  // The layout makes the window the screen's parent, which then owns it. That is why the unique
  // pointer lets go right after, and screen_ only remembers which one to delete next.
  window_->layout()->addWidget(screen.get());
  screen_ = screen.release();
  // The window is not shown here: whoever listens to this signal does that.
  Q_EMIT hosted();
}

}  // namespace nb_autofill
