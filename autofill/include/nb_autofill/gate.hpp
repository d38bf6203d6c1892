// The unlock gate in front of every AutoFill screen that needs an open vault: it checks once
// whether this device has a vault and whether it is open, offers system authentication or the
// master password (with the Secret Key stored here), and shows the wrapped screen once the vault
// is unlocked. AutoFillGate holds the logic and state; describe() turns the state into what the
// screen shows.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>

#include "nb_autofill/common.hpp"
#include "nb_kit/vault_service.hpp"

namespace nb_autofill {

class AutoFillGate : public QObject {
  Q_OBJECT

 public:
  enum class Phase { checking, noAccount, locked, unlocked };
  struct State {
    Phase phase = Phase::checking;
    bool biometrics = false;  // the system-authentication button is offered
    nb_kit::SecretString password;
    bool busy = false;  // a master-password unlock runs
    std::optional<std::string> message;
    bool recheckDue = false;
  };

  // `verifyUser`: lock first, so that the user proves presence even if the vault was open.
  // `reason`: the text of the system-authentication prompt.
  AutoFillGate(std::shared_ptr<nb_kit::VaultService> vault, bool verifyUser, std::string reason,
               std::function<void()> onCancel, AutoFillServices services,
               QObject* parent = nullptr);

  const State& state() const { return state_; }
  bool verifyUser() const { return verifyUser_; }
  const std::string& reason() const { return reason_; }
  const AutoFillServices& services() const { return services_; }

  // The start-up check (once, when the gate is shown). It stops when the gate goes away. The
  // automatic system-authentication attempt runs in the checking phase.
  nb_kit::Task<void> check();
  // One attempt with system authentication.
  nb_kit::Task<void> attemptBiometrics();
  // Return in the field or the Unlock button. Ignored while an unlock runs; the empty field is
  // submitted. The unlock it starts runs to its end even if the gate goes away.
  nb_kit::Task<void> submitPassword();
  void setPassword(nb_kit::SecretString password);
  // The Cancel button.
  void cancel();

 Q_SIGNALS:
  void changed();

 private:
  void update(const std::function<void(State&)>& change);

  std::shared_ptr<nb_kit::VaultService> vault_;
  bool verifyUser_;
  std::string reason_;
  std::function<void()> onCancel_;
  AutoFillServices services_;
  State state_;
};

// What the gate shows.
struct GateDescription {
  std::string title = "Nimbrale";
  std::string cancelTitle = "Cancel";
  AutoFillGate::Phase body = AutoFillGate::Phase::checking;
  // noAccount
  std::optional<EmptyPanel> panel;
  // locked
  std::string fieldTitle;
  std::string unlockTitle;
  bool unlockEnabled = false;
  std::optional<std::string> biometricTitle;
  struct Footer {
    std::string text;
    bool danger = false;  // the message, with its symbol, in the danger colour
    friend bool operator==(const Footer&, const Footer&) = default;
  };
  std::optional<Footer> footer;
};

// `recheckDays`: the days of the recheck interval.
GateDescription describe(const AutoFillGate::State& state, int recheckDays,
                         std::string_view biometryName);

}  // namespace nb_autofill
