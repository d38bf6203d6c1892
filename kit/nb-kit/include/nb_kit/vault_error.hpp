// The one error of VaultService, with the sentence a screen shows for it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace nb_kit {

class VaultError {
 public:
  // The cases in their fixed order.
  enum class Kind : std::uint8_t {
    invalid,  // a message, lower case and without a full stop
    integrityAlarm,
    server,
    locked,
    noAccount,
    badCredentials,
    notFound,
    biometricsUnavailable,
    cancelled,
    notConfigured,
    notAuthenticated,
    pendingApproval,
    deviceRevoked,
    pinMismatch,
    network,
  };

  // A case without payload.
  explicit VaultError(Kind kind) : kind_(kind) {}
  static VaultError invalid(std::string message) {
    VaultError e(Kind::invalid);
    e.message_ = std::move(message);
    return e;
  }
  static VaultError integrityAlarm(std::string vaultID, std::string reason) {
    VaultError e(Kind::integrityAlarm);
    e.vaultID_ = std::move(vaultID);
    e.message_ = std::move(reason);
    return e;
  }
  static VaultError server(std::int64_t status) {
    VaultError e(Kind::server);
    e.status_ = status;
    return e;
  }

  Kind kind() const noexcept { return kind_; }
  bool is(Kind kind) const noexcept { return kind_ == kind; }
  // invalid: its message; integrityAlarm: its reason; otherwise empty.
  const std::string& message() const noexcept { return message_; }
  const std::string& reason() const noexcept { return message_; }
  const std::string& vaultID() const noexcept { return vaultID_; }
  std::int64_t status() const noexcept { return status_; }

  // The sentence the user sees: "Only the Nimbrale app can do this." for
  // invalid("only the Nimbrale app can do this"), "The vault is locked." for locked, ...
  std::string errorDescription() const;

  // Same case, equal payloads.
  friend bool operator==(const VaultError&, const VaultError&) = default;

 private:
  Kind kind_;
  std::int64_t status_ = 0;
  std::string vaultID_;
  std::string message_;
};

// The refusal of an operation that only the application may do.
inline constexpr const char* kOnlyTheApp = "only the Nimbrale app can do this";

}  // namespace nb_kit
