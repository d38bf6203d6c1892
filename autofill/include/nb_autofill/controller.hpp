// The credential provider: one controller serves one AutoFill request. It opens the shared
// vault read-only (once, on first use), puts the unlock gate in front of every screen that shows
// a secret, turns the user's choice into a credential, and ends the request exactly once through
// its extension context, with the vault locked before the request ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "nb_autofill/common.hpp"
#include "nb_autofill/design.hpp"
#include "nb_autofill/extension_context.hpp"
#include "nb_autofill/gate.hpp"
#include "nb_autofill/picker.hpp"
#include "nb_autofill/registration.hpp"
#include "nb_autofill/requests.hpp"
#include "nb_kit/defaults.hpp"
#include "nb_kit/vault_service.hpp"
#include "nb_kit_platform/autofill_identity_sync.hpp"

namespace nb_autofill {

// The log category of the AutoFill provider: "org.nimbrale.autofill".
const QLoggingCategory& autofillLog();

struct AutoFillEnvironment {
  // Opens the vault service (read-only); called at most once per controller.
  std::function<std::shared_ptr<nb_kit::VaultService>()> makeVault;
  AutoFillServices services;
  // The shared defaults: "colorTheme" tints the screens.
  std::shared_ptr<nb_kit::Defaults> sharedDefaults;
  std::shared_ptr<nb_kit_platform::CredentialIdentityStore> identityStore;
  // The newer system's features: one-time-code fills and excluded credentials.
  bool newerSystem = true;
  // The scheme the screens take; the system's when none.
  std::optional<design::Scheme> scheme;
  // Whether a window can come up. Without one, a request that needs a screen or an unlock ends
  // as needing the user, before any prompt.
  bool display = true;
};

class CredentialProviderViewController : public QObject {
  Q_OBJECT

 public:
  CredentialProviderViewController(std::shared_ptr<ExtensionContext> context,
                                   AutoFillEnvironment environment, QObject* parent = nullptr);
  ~CredentialProviderViewController() override;

  // ---- the entry points ----
  void prepareCredentialList(const std::vector<ServiceIdentifier>& serviceIdentifiers);
  void prepareCredentialList(const std::vector<ServiceIdentifier>& serviceIdentifiers,
                             const PasskeyRequestParameters& parameters);
  void prepareOneTimeCodeCredentialList(const std::vector<ServiceIdentifier>& serviceIdentifiers);
  void provideCredentialWithoutUserInteraction(const CredentialRequest& request);
  void prepareInterfaceToProvideCredential(const CredentialRequest& request);
  void prepareInterfaceForPasskeyRegistration(const CredentialRequest& request);
  void prepareInterfaceForExtensionConfiguration();
  // Calls the entry point the request names.
  void begin(const Request& request);

  // The gate's Cancel (closing the window is the same): the vault is locked, then the request
  // is cancelled as the user's.
  void cancelByUser();
  // Ends the request with the cancellation code, the vault locked first (a window that cannot
  // come up, say). Nothing when the request has ended.
  void cancel(int code);

  // The window ("Nimbrale") that shows the hosted screen, made with the first one; the caller
  // shows it. None while nothing was hosted: a fill that the vault's state and system
  // authentication let through needs no window.
  QWidget* view() const { return window_.get(); }
  // The screen hosted last; none before the first.
  QWidget* screen() const { return screen_; }
  bool vaultMade() const { return vault_ != nullptr; }
  // Whether the request has ended (completed or cancelled).
  bool ended() const { return ended_; }
  // Updates of the identity store still running.
  int identityUpdatesRunning() const { return *identityUpdates_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 Q_SIGNALS:
  // A screen was hosted.
  void hosted();
  // The last running identity update ended.
  void identityUpdatesDone();

 private:
  std::shared_ptr<nb_kit::VaultService> vault();
  void showCredentialPicker(const std::vector<ServiceIdentifier>& serviceIdentifiers,
                            bool oneTimeCodesOnly, std::optional<PasskeyListRequest> request);
  void handlePick(CredentialPicker::Pick pick, std::optional<PasskeyListRequest> request,
                  bool oneTimeCodesOnly);
  // The item, once the request is claimed for it and the vault locked; nothing when it failed,
  // was already ended or the controller went meanwhile.
  nb_kit::Task<std::optional<nb_kit::ItemDetail>> claimItem(std::string itemID);
  nb_kit::Task<void> completePassword(std::string itemID);
  nb_kit::Task<void> completeOneTimeCode(std::string itemID);
  nb_kit::Task<void> completeAssertion(Bytes credentialID, std::string rpID, Bytes clientDataHash);
  nb_kit::Task<void> completeRegistration(PasskeyRegistrationRequest request,
                                          std::optional<std::string> itemID);
  // A fill of one credential behind the gate.
  void fillOne(bool verifyUser, std::string reason,
               std::function<void(CredentialProviderViewController&)> run);
  nb_kit::Task<void> passGate(AutoFillGate* gate,
                              std::function<void(CredentialProviderViewController&)> run);
  // False, with the request ended as needing the user, when no window can come up.
  bool canShow();
  void refuse(RegistrationRefusal refusal);
  // The single failure exit.
  void fail(const nb_kit::VaultError& error);
  void host(std::unique_ptr<QWidget> screen);
  std::unique_ptr<QWidget> gate(bool verifyUser, std::string reason,
                                std::function<std::unique_ptr<QWidget>()> content);
  // The completion screen, running the operation from the controller while it lives.
  std::unique_ptr<QWidget> completion(std::function<void(CredentialProviderViewController&)> run);
  // Marks the request ended; false when it already was.
  bool claim();
  // Locks the vault (when one was made), then cancels with the code; the request must be
  // claimed.
  void lockThenCancel(int code);
  void failClaimed(const nb_kit::VaultError& error);

  std::shared_ptr<ExtensionContext> context_;
  AutoFillEnvironment environment_;
  std::shared_ptr<nb_kit::VaultService> vault_;
  std::unique_ptr<QWidget> window_;
  QPointer<QWidget> screen_;
  bool ended_ = false;
  std::shared_ptr<int> identityUpdates_ = std::make_shared<int>(0);
};

}  // namespace nb_autofill
