// The screen that confirms a new passkey and chooses the login it is kept in. It checks the
// site's excluded credentials against the vault, collects the logins of the site that may take
// the passkey and hands the choice back; creating the passkey is the controller's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "nb_autofill/common.hpp"
#include "nb_kit/vault_service.hpp"
#include "nb_kit_platform/passkey_rules.hpp"

namespace nb_autofill {

struct PasskeyRegistrationRequest {
  std::string rpID;  // normalised by the controller
  std::string userName;
  nb_kit::Bytes userHandle;
  nb_kit::Bytes clientDataHash;
  std::vector<std::int64_t> supportedAlgorithms;
  std::vector<nb_kit::Bytes> excludedCredentials;
  friend bool operator==(const PasskeyRegistrationRequest&,
                         const PasskeyRegistrationRequest&) = default;
};

using RegistrationRefusal = nb_kit_platform::PasskeyRules::RegistrationRefusal;
// The refusal's case name, its text in logs.
std::string_view refusalName(RegistrationRefusal refusal);

class PasskeyRegistrationView : public QObject {
  Q_OBJECT

 public:
  struct State {
    std::vector<nb_kit::ItemSummary> candidates;
    std::optional<std::string> target;  // none: the vault chooses
    bool ready = false;
    bool saving = false;
  };

  PasskeyRegistrationView(std::shared_ptr<nb_kit::VaultService> vault,
                          PasskeyRegistrationRequest request, std::function<void()> onCancel,
                          std::function<void(RegistrationRefusal)> onRefuse,
                          std::function<nb_kit::Task<void>(std::optional<std::string>)> onSave,
                          QObject* parent = nullptr);

  const State& state() const { return state_; }
  const PasskeyRegistrationRequest& request() const { return request_; }

  // Once, when the screen is shown: the excluded-credential check, then the candidates.
  nb_kit::Task<void> load();
  void setTarget(std::optional<std::string> itemID);
  // The Save button: once; later presses do nothing (the button is disabled).
  nb_kit::Task<void> save();

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<nb_kit::VaultService> vault_;
  PasskeyRegistrationRequest request_;
  std::function<void()> onCancel_;
  std::function<void(RegistrationRefusal)> onRefuse_;
  std::function<nb_kit::Task<void>(std::optional<std::string>)> onSave_;
  State state_;
};

struct RegistrationDescription {
  std::string header = "Save a passkey";
  std::string footer =
      "Nimbrale keeps the passkey in your vault and syncs it to your other devices.";
  struct Field {
    std::string label;
    std::string value;
    friend bool operator==(const Field&, const Field&) = default;
  };
  std::vector<Field> fields;  // "Website", "Account"
  struct Choice {
    std::optional<std::string> itemID;
    std::string label;
    friend bool operator==(const Choice&, const Choice&) = default;
  };
  // The "Save in" section, while there are candidates.
  std::optional<std::vector<Choice>> saveIn;
  std::optional<std::string> selected;
  std::string saveTitle = "Save passkey";
  bool saveEnabled = false;
  bool saveBusy = false;
};

RegistrationDescription describe(const PasskeyRegistrationView::State& state,
                                 const PasskeyRegistrationRequest& request);

}  // namespace nb_autofill
