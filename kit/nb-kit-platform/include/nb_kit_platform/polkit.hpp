// System authentication: polkit's CheckAuthorization for the action "org.nimbrale.authenticate"
// (auth_self), which the system answers with the owner's fingerprint or password, as its PAM
// offers. Where no polkit authority runs, system authentication is not available.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <QDBusConnection>

#include <QCoro/QCoroTask>

namespace nb_kit_platform {

enum class Authorization {
  authorized,
  denied,       // the authority said no, or the user failed to authenticate
  dismissed,    // the user closed the prompt
  unavailable,  // no authority on the system bus, or it does not know the action
};

// What asks the owner of the computer to prove themselves.
class SystemAuthentication {
 public:
  virtual ~SystemAuthentication() = default;
  // Asks, prompting the user when the authority needs to; blocks until the answer comes.
  virtual Authorization authenticate() = 0;
  // True when an authority answers for the action (asked without prompting).
  virtual bool available() = 0;
  // The name the screens give this kind of authentication.
  static constexpr std::string_view name = "system authentication";
};

class PolkitAuthentication : public SystemAuthentication {
 public:
  static constexpr std::string_view action = "org.nimbrale.authenticate";

  // The system bus by default (DBUS_SYSTEM_BUS_ADDRESS names another, as in the tests).
  explicit PolkitAuthentication(QDBusConnection bus = QDBusConnection::systemBus(),
                                std::string actionId = std::string(action));

  Authorization authenticate() override;
  bool available() override;

  // The same question without blocking the calling thread.
  QCoro::Task<Authorization> authenticateAsync();

  // One process-wide instance on the system bus.
  static std::shared_ptr<SystemAuthentication> shared();

 private:
  QDBusConnection bus_;
  std::string action_;
};

}  // namespace nb_kit_platform
