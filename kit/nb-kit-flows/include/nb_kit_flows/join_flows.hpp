// The device-link flows: a new device joins by showing a join link (JoinFlow) that a signed-in
// device scans and approves (ApproveJoinFlow); a signed-in device shows a setup code for another
// (AddDeviceFlow). Main-thread objects; each phase change is signalled, and only a change.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <QObject>

// moc cannot read these headers (it need not: it sees only these classes).
#ifndef Q_MOC_RUN
#include "nb_kit/vault_service.hpp"
#include "nb_kit_platform/clock.hpp"
#endif

namespace nb_kit_flows {

class JoinFlow : public QObject {
  Q_OBJECT

 public:
  struct Showing {
    nb_kit::SecretString qr;
    nb_kit::Date expiresAt;
    std::optional<std::string> code;  // once the approving device answered
    friend bool operator==(const Showing&, const Showing&) = default;
  };
  struct Received {
    nb_kit::SetupInfo setup;
    friend bool operator==(const Received&, const Received&) = default;
  };
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };
  struct Starting {
    friend bool operator==(const Starting&, const Starting&) = default;
  };
  struct Expired {
    friend bool operator==(const Expired&, const Expired&) = default;
  };
  using Phase = std::variant<Showing, Received, Failed, Idle, Starting, Expired>;

  JoinFlow(std::shared_ptr<nb_kit::VaultService> vault, std::chrono::nanoseconds pollInterval,
           nb_kit_platform::WallClock now, nb_kit_platform::Scheduler& scheduler,
           QObject* parent = nullptr);

  const Phase& phase() const { return phase_; }
  // The last poll hit a rate limit or the network, and polling goes on.
  bool reconnecting() const { return reconnecting_; }
  const std::string& serverURL() const { return serverURL_; }
  std::optional<std::string> code() const;

  // A new attempt at the server (trimmed), ending any earlier one.
  nb_kit::Task<void> start(std::string serverURL);
  nb_kit::Task<void> retry();
  nb_kit::Task<void> cancel();
  nb_kit::Task<void> finish();
  // One poll for the current attempt, outside the poll loop.
  nb_kit::Task<void> pollOnce();

 Q_SIGNALS:
  void phaseChanged();
  void reconnectingChanged();
  void serverURLChanged();

 private:
  friend struct JoinFlowTasks;
  nb_kit::Task<void> stopPolling();
  nb_kit::Task<void> expire();
  nb_kit::Task<void> poll(std::int64_t generation);
  void setPhase(Phase phase);
  void setReconnecting(bool value);

  const std::shared_ptr<nb_kit::VaultService> vault_;
  const std::chrono::nanoseconds pollInterval_;
  const nb_kit_platform::WallClock now_;
  nb_kit_platform::Scheduler& scheduler_;
  Phase phase_ = Idle{};
  bool reconnecting_ = false;
  std::string serverURL_;
  std::optional<nb_kit_platform::CancelToken> pollTask_;
  std::int64_t generation_ = 0;
};

class ApproveJoinFlow : public QObject {
  Q_OBJECT

 public:
  struct Confirm {
    nb_kit::JoinConfirm confirm;
    friend bool operator==(const Confirm&, const Confirm&) = default;
  };
  struct Sent {
    std::string deviceName;
    friend bool operator==(const Sent&, const Sent&) = default;
  };
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };
  struct Contacting {
    friend bool operator==(const Contacting&, const Contacting&) = default;
  };
  struct Sending {
    friend bool operator==(const Sending&, const Sending&) = default;
  };
  using Phase = std::variant<Confirm, Sent, Failed, Idle, Contacting, Sending>;

  explicit ApproveJoinFlow(std::shared_ptr<nb_kit::VaultService> vault, QObject* parent = nullptr);

  const Phase& phase() const { return phase_; }

  // The scanned or pasted text. Only the answer to the latest scan counts: an answer that comes
  // after a newer scan or a cancel is dropped, and the join it opened is discarded.
  nb_kit::Task<void> scanned(std::string text);
  // Sends the account to the device of the confirm shown.
  nb_kit::Task<void> approve();
  nb_kit::Task<void> cancel();

 Q_SIGNALS:
  void phaseChanged();

 private:
  void setPhase(Phase phase);

  const std::shared_ptr<nb_kit::VaultService> vault_;
  Phase phase_ = Idle{};
  // The attempt an answer belongs to, raised by each scan and each cancel.
  std::int64_t generation_ = 0;
};

class AddDeviceFlow : public QObject {
  Q_OBJECT

 public:
  struct Showing {
    nb_kit::AddDevicePayload payload;
    friend bool operator==(const Showing&, const Showing&) = default;
  };
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };
  struct Loading {
    friend bool operator==(const Loading&, const Loading&) = default;
  };
  struct Expired {
    friend bool operator==(const Expired&, const Expired&) = default;
  };
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  using Phase = std::variant<Showing, Failed, Idle, Loading, Expired, Cancelled>;

  AddDeviceFlow(std::shared_ptr<nb_kit::VaultService> vault, nb_kit_platform::WallClock now,
                nb_kit_platform::Scheduler& scheduler, QObject* parent = nullptr);

  const Phase& phase() const { return phase_; }
  std::optional<nb_kit::AddDevicePayload> payload() const;

  // A new setup code. A code shown before has its ticket revoked; a code that arrives after a
  // newer start or a cancel is not shown, and its ticket is revoked.
  nb_kit::Task<void> start();
  // Marks the code expired once no second remains.
  void tick();
  // Whole seconds until the shown code expires (rounded up); 0 when none is shown.
  std::int64_t secondsRemaining(std::optional<nb_kit::Date> at = std::nullopt) const;
  // Ends the flow; the shown code's ticket is revoked.
  nb_kit::Task<void> cancel();
  // Why the revocation of the code shown when the flow was cancelled failed (the error's text);
  // nothing while it succeeded or is under way. Cleared by a start.
  const std::optional<std::string>& revokeError() const { return revokeError_; }

 Q_SIGNALS:
  void phaseChanged();
  void revokeErrorChanged();

 private:
  void setPhase(Phase phase);
  void setRevokeError(std::optional<std::string> error);
  void revoke(std::string ticketID);

  const std::shared_ptr<nb_kit::VaultService> vault_;
  const nb_kit_platform::WallClock now_;
  nb_kit_platform::Scheduler& scheduler_;
  Phase phase_ = Idle{};
  std::optional<nb_kit_platform::CancelToken> expiryTask_;
  // The start an answer belongs to, raised by each start and each cancel.
  std::int64_t generation_ = 0;
  std::optional<std::string> revokeError_;
};

}  // namespace nb_kit_flows
