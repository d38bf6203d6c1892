// The application's side of the browser bridge: starts the bridge on the open vault, writes the
// host manifests, mirrors what the Browsers settings show, and puts the bridge's requests
// (pairings, saves, passkeys) before the user as modal prompts. Main thread only; the bridge's
// callbacks arrive on its threads and are queued here.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#ifndef Q_MOC_RUN
#include "nb_app/native_hosts.hpp"
#include "nb_app/prompter.hpp"
#include "nb_bridge/exported_bridge.hpp"
#include "nb_kit/vault_service.hpp"
#endif

namespace nb_app {

using nb_bridge::BrowserPairing;
using nb_bridge::BrowserPairingRequest;
using nb_bridge::BrowserPasskeyRequest;
using nb_bridge::BrowserSaveRequest;

// The text a core error shows the user: an Invalid's message as it is, else the sentence of
// the kit's error.
std::string userText(const nb_ffi::CoreError& error);
std::string userText(const nb_ffi::UnexpectedError& error);

// The host of an origin exactly as written (no decoding, no case change); nothing when the
// text has no "scheme://host".
std::optional<std::string> siteOf(const std::string& origin);

class BrowserIntegration : public QObject {
  Q_OBJECT

 public:
  // Where the bridge and the manifests live, and who asks the owner to authenticate.
  struct Options {
    NativeHostSettings hosts;
    // Nothing: the system offers no place for the socket.
    std::optional<std::string> socketDir;
    std::filesystem::path pairingsFile;
    std::shared_ptr<nb_bridge::PairingKeyStore> pairingKeys;
    std::function<nb_kit::Task<bool>(std::string reason)> authenticate;
  };

  BrowserIntegration(std::function<bool()> isLocked, std::function<void()> onActivity,
                     std::function<nb_kit::Task<void>()> onSaved, Prompter& prompter,
                     Options options, QObject* parent = nullptr);
  ~BrowserIntegration() override;

  const std::optional<BrowserPairingRequest>& pendingPairing() const { return pendingPairing_; }
  const std::vector<BrowserPairing>& pairings() const { return pairings_; }
  const std::vector<std::string>& registeredBrowsers() const { return registeredBrowsers_; }
  const std::optional<std::string>& problem() const { return problem_; }
  const nb_bridge::exported::Bridge& bridge() const { return bridge_; }
  bool alertShowing() const { return alertShowing_; }
  const std::optional<std::string>& shownPasskey() const { return shownPasskey_; }
  const std::set<std::string>& askedToUnlock() const { return askedToUnlock_; }

  // Starts the bridge once, over the core behind a core-backed service; another service starts
  // nothing.
  void start(nb_kit::VaultService& vault);
  // The same over this core.
  void start(nb_ffi::exported::Core core);
  void disconnect(const BrowserPairing& pairing);

  void promptPairing(BrowserPairingRequest request);
  void promptSave(BrowserSaveRequest request);
  void promptNextPasskey();
  void passkeySettled(const std::string& id);

  std::vector<std::string> installNativeHosts();

  void setPendingPairing(std::optional<BrowserPairingRequest> value);
  void setPairings(std::vector<BrowserPairing> value);

 Q_SIGNALS:
  void pendingPairingChanged();
  void pairingsChanged();
  void registeredBrowsersChanged();
  void problemChanged();
  void bridgeChanged();
  void alertShowingChanged();
  void shownPasskeyChanged();
  void askedToUnlockChanged();

 private:
  friend class BridgeEvents;
  void showPasskeyPrompt(const BrowserPasskeyRequest& request);
  PromptAnswer runMain(const Prompt& prompt);
  void showError(const std::string& title, const std::string& text);
  void rereadPairings();
  void activity();
  void scheduleSaved();
  void setAlertShowing(bool value);
  void setShownPasskey(std::optional<std::string> value);

  std::optional<BrowserPairingRequest> pendingPairing_;
  std::vector<BrowserPairing> pairings_;
  std::vector<std::string> registeredBrowsers_;
  std::optional<std::string> problem_;
  nb_bridge::exported::Bridge bridge_;
  const std::function<bool()> isLocked_;
  const std::function<void()> onActivity_;
  const std::function<nb_kit::Task<void>()> onSaved_;
  bool alertShowing_ = false;
  std::optional<std::string> shownPasskey_;
  std::set<std::string> askedToUnlock_;

  Prompter& prompter_;
  const Options options_;
};

}  // namespace nb_app
