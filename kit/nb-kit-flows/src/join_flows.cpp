/*
 * Runs the three sides of linking a device: showing a join code and polling until the account
 * arrives, approving a scanned join code, and showing a setup code until it expires. Each flow
 * keeps its step in phase_ and asks the vault in coroutines. As the flow may be destroyed or
 * restarted during a wait, these hold it through a QPointer, keep their own reference to the
 * vault, and compare generation_ with the number noted before. Timers end through a cancel token,
 * and steps that leave a join behind call joinCancel so that the vault drops it.
 */
#include "nb_kit_flows/join_flows.hpp"

#include <cmath>

#include <QPointer>

#include "assign.hpp"
#include "nb_base/unicode.hpp"
#include "nb_kit_flows/onboarding.hpp"

namespace nb_kit_flows {

using nb_kit::VaultError;
using nb_kit_platform::CancelToken;

namespace {

std::string trimmed(std::string_view text) {
  return std::string(nb_base::trim_white_space(text));
}

// Revokes a ticket without waiting; a failure is neither reported nor retried.
nb_kit::Task<void> revokeTicket(std::shared_ptr<nb_kit::VaultService> vault, std::string id) {
  co_await vault->revokeEnrollmentTicket(std::move(id));
}

}  // namespace

// The tasks the flows start: each holds its flow weakly and ends once it is gone.
struct JoinFlowTasks {
  // Started without being awaited. It sleeps before it polls, so the first poll comes one interval
  // after the code is shown. A poll that leaves Showing ends the loop at the next check.
  static nb_kit::Task<void> pollLoop(QPointer<JoinFlow> self, CancelToken token,
                                     std::int64_t generation) {
    while (true) {
      if (token.cancelled() || !self || self->generation_ != generation ||
          !std::holds_alternative<JoinFlow::Showing>(self->phase_)) {
        co_return;
      }
      // Taken out before the sleep, because the flow may be gone by the time it ends.
      nb_kit_platform::Scheduler& scheduler = self->scheduler_;
      const auto interval = self->pollInterval_;
      co_await scheduler.sleep(interval, token);
      // Checked again after the sleep: a cancelled token or a newer attempt must not lead to one
      // more poll.
      if (token.cancelled() || !self || self->generation_ != generation) co_return;
      co_await self->poll(generation);
    }
  }
};

namespace {

// Sleeps once, then lets tick decide by the clock. The scheduler comes as a parameter, so the flow
// is not touched until the wait is over and it is known to exist.
nb_kit::Task<void> expiryWait(QPointer<AddDeviceFlow> self, CancelToken token,
                              nb_kit_platform::Scheduler& scheduler,
                              std::chrono::nanoseconds delay) {
  co_await scheduler.sleep(delay, token);
  if (!token.cancelled() && self) self->tick();
}

}  // namespace

// ---- JoinFlow ----

JoinFlow::JoinFlow(std::shared_ptr<nb_kit::VaultService> vault,
                   std::chrono::nanoseconds pollInterval, nb_kit_platform::WallClock now,
                   nb_kit_platform::Scheduler& scheduler, QObject* parent)
    : QObject(parent),
      vault_(std::move(vault)),
      pollInterval_(pollInterval),
      now_(std::move(now)),
      scheduler_(scheduler) {}

// Empty outside Showing, and within it until a poll has brought a code.
std::optional<std::string> JoinFlow::code() const {
  if (const auto* s = std::get_if<Showing>(&phase_)) return s->code;
  return std::nullopt;
}

void JoinFlow::setPhase(Phase phase) {
  if (assign(phase_, std::move(phase))) Q_EMIT phaseChanged();
}

void JoinFlow::setReconnecting(bool value) {
  if (assign(reconnecting_, value)) Q_EMIT reconnectingChanged();
}

nb_kit::Task<void> JoinFlow::start(std::string serverURL) {
  QPointer<JoinFlow> self(this);
  const auto vault = vault_;
  std::string url = trimmed(serverURL);
  // Ends the attempt before, both its polling and the join held by the vault, before a new one is
  // asked for.
  co_await stopPolling();
  if (!self) co_return;
  if (assign(serverURL_, url)) Q_EMIT serverURLChanged();
  // Raised again although stopPolling did so: two starts may wait there together, and each needs a
  // number of its own so that the later one to go on wins.
  const std::int64_t generation = ++generation_;
  setPhase(Starting{});
  auto session = co_await vault->joinStart(url);
  // An answer for an attempt that has ended is dropped.
  if (!self || generation_ != generation) co_return;
  if (!session) {
    setPhase(Failed{OnboardingMessages::describe(session.error())});
    co_return;
  }
  Showing showing{std::move(session->qr), session->expiresAt, std::nullopt};
  setPhase(std::move(showing));
  // A fresh token for each attempt, since the one before may have been cancelled. The phase must
  // already be Showing, or the loop would end at its first check.
  pollTask_ = CancelToken();
  JoinFlowTasks::pollLoop(self, *pollTask_, generation);
}

nb_kit::Task<void> JoinFlow::retry() {
  co_await start(serverURL_);
}

nb_kit::Task<void> JoinFlow::stopPolling() {
  // Raised before the wait on joinCancel, so that a poll or start still under way finds its number
  // stale and leaves the phase alone.
  ++generation_;
  if (pollTask_) {
    pollTask_->cancel();
    pollTask_.reset();
  }
  setReconnecting(false);
  const auto vault = vault_;
  co_await vault->joinCancel();
}

nb_kit::Task<void> JoinFlow::cancel() {
  QPointer<JoinFlow> self(this);
  co_await stopPolling();
  if (self) setPhase(Idle{});
}

nb_kit::Task<void> JoinFlow::finish() {
  co_await cancel();
}

// Reached from a poll, when the time is up or the join is not found. Cancelling the token ends the
// loop that called it; the vault's join is dropped before the phase changes.
nb_kit::Task<void> JoinFlow::expire() {
  QPointer<JoinFlow> self(this);
  if (pollTask_) pollTask_->cancel();
  setReconnecting(false);
  const auto vault = vault_;
  co_await vault->joinCancel();
  if (self) setPhase(Expired{});
}

nb_kit::Task<void> JoinFlow::pollOnce() {
  co_await poll(generation_);
}

nb_kit::Task<void> JoinFlow::poll(std::int64_t generation) {
  const auto* showing = std::get_if<Showing>(&phase_);
  if (!showing) co_return;
  // A copy, because the pointer leads into phase_, which may change during the wait.
  const Showing kept = *showing;
  // Expiry is judged by the local clock before the vault is asked, and the exact moment counts as
  // expired.
  if (now_() >= kept.expiresAt) {
    co_await expire();
    co_return;
  }
  QPointer<JoinFlow> self(this);
  const auto vault = vault_;
  auto progress = co_await vault->joinPoll();
  if (!self) co_return;
  if (progress) {
    if (generation_ != generation) co_return;
    setReconnecting(false);
    // A setup ends the polling. Otherwise the phase is rebuilt only when the code differs, with
    // the same QR text and expiry, so a poll without news sends no phase signal.
    if (progress->setup) {
      if (pollTask_) pollTask_->cancel();
      setPhase(Received{std::move(*progress->setup)});
    } else if (progress->code != kept.code) {
      setPhase(Showing{kept.qr, kept.expiresAt, progress->code});
    }
    co_return;
  }
  const VaultError& error = progress.error();
  // Status 429 and network failures are passing: the code stays on screen, the loop goes on, and
  // the next good answer clears the reconnecting mark. If none comes, the expiry check ends the
  // attempt.
  if ((error.is(VaultError::Kind::server) && error.status() == 429) ||
      error.is(VaultError::Kind::network)) {
    if (generation_ == generation) setReconnecting(true);
  } else if (error.is(VaultError::Kind::notFound)) {
    if (generation_ == generation) co_await expire();
  } else if (generation_ == generation) {
    // Other failures are final: the polling stops, the join is dropped, and then the error is
    // shown.
    if (pollTask_) pollTask_->cancel();
    const std::string message = OnboardingMessages::describe(error);
    co_await vault->joinCancel();
    if (self) setPhase(Failed{message});
  }
}

// ---- ApproveJoinFlow ----

ApproveJoinFlow::ApproveJoinFlow(std::shared_ptr<nb_kit::VaultService> vault, QObject* parent)
    : QObject(parent), vault_(std::move(vault)) {}

void ApproveJoinFlow::setPhase(Phase phase) {
  if (assign(phase_, std::move(phase))) Q_EMIT phaseChanged();
}

nb_kit::Task<void> ApproveJoinFlow::scanned(std::string text) {
  // Raised even for a text that is no join link, so the answer to an earlier scan cannot replace
  // the message about this one.
  const std::int64_t generation = ++generation_;
  switch (classify(text)) {
    case OnboardingCode::setup:
      setPhase(Failed{std::string(OnboardingMessages::setupCodeOnApprover)});
      co_return;
    case OnboardingCode::unknown:
      setPhase(Failed{std::string(OnboardingMessages::notANimbraleCode)});
      co_return;
    case OnboardingCode::join:
      break;
  }
  QPointer<ApproveJoinFlow> self(this);
  const auto vault = vault_;
  setPhase(Contacting{});
  nb_kit::SecretString qr(trimmed(text));
  auto confirm = co_await vault->joinApprove(std::move(qr));
  if (!self || generation_ != generation) {
    // Only the latest scan counts. The core keeps one answered join: one that no screen shows
    // any more must not be the one the account is sent to.
    if (confirm) co_await vault->joinCancel();
    co_return;
  }
  if (confirm) {
    setPhase(Confirm{std::move(*confirm)});
    co_return;
  }
  const std::string message = OnboardingMessages::describe(confirm.error());
  co_await vault->joinCancel();
  // Compared once more, because joinCancel was a second wait in which a new scan or a cancel may
  // have come.
  if (self && generation_ == generation) setPhase(Failed{message});
}

nb_kit::Task<void> ApproveJoinFlow::approve() {
  const auto* shown = std::get_if<Confirm>(&phase_);
  if (!shown) co_return;
  // Copied before the phase becomes Sending, which destroys the Confirm that shown points to.
  // Leaving Confirm also makes a second call return at once while the first is sending.
  const std::string deviceName = shown->confirm.deviceName;
  const std::int64_t generation = generation_;
  QPointer<ApproveJoinFlow> self(this);
  const auto vault = vault_;
  setPhase(Sending{});
  auto sent = co_await vault->joinSend();
  // A cancel or a new scan during the sending has already set its own phase, so this outcome is
  // dropped.
  if (!self || generation_ != generation) co_return;
  if (sent) {
    setPhase(Sent{deviceName});
  } else {
    setPhase(Failed{OnboardingMessages::describe(sent.error())});
  }
}

nb_kit::Task<void> ApproveJoinFlow::cancel() {
  // Makes a running scan or approval stale at once. Idle is set after the wait, and only if no
  // newer scan has taken over by then.
  const std::int64_t generation = ++generation_;
  QPointer<ApproveJoinFlow> self(this);
  const auto vault = vault_;
  co_await vault->joinCancel();
  if (self && generation_ == generation) setPhase(Idle{});
}

// ---- AddDeviceFlow ----

AddDeviceFlow::AddDeviceFlow(std::shared_ptr<nb_kit::VaultService> vault,
                             nb_kit_platform::WallClock now, nb_kit_platform::Scheduler& scheduler,
                             QObject* parent)
    : QObject(parent), vault_(std::move(vault)), now_(std::move(now)), scheduler_(scheduler) {}

std::optional<nb_kit::AddDevicePayload> AddDeviceFlow::payload() const {
  if (const auto* s = std::get_if<Showing>(&phase_)) return s->payload;
  return std::nullopt;
}

void AddDeviceFlow::setPhase(Phase phase) {
  if (assign(phase_, std::move(phase))) Q_EMIT phaseChanged();
}

void AddDeviceFlow::setRevokeError(std::optional<std::string> error) {
  if (assign(revokeError_, std::move(error))) Q_EMIT revokeErrorChanged();
}

void AddDeviceFlow::revoke(std::string ticketID) {
  revokeTicket(vault_, std::move(ticketID));
}

nb_kit::Task<void> AddDeviceFlow::start() {
  if (expiryTask_) expiryTask_->cancel();
  // The code shown so far holds the Secret Key: its ticket ends with it.
  if (const auto* shown = std::get_if<Showing>(&phase_)) revoke(shown->payload.ticketID);
  // From here an earlier start still waiting for its payload is stale; it revokes the ticket it
  // receives instead of showing it.
  const std::int64_t generation = ++generation_;
  QPointer<AddDeviceFlow> self(this);
  const auto vault = vault_;
  setRevokeError(std::nullopt);
  setPhase(Loading{});
  auto payload = co_await vault->addDevicePayload();
  if (!self) co_return;
  if (generation_ != generation) {
    // Cancelled, or started again, meanwhile: this code is never shown, and is no good either.
    if (payload) revoke(payload->ticketID);
    co_return;
  }
  if (!payload) {
    setPhase(Failed{OnboardingMessages::describe(payload.error())});
    co_return;
  }
  // Worked out before the payload is moved into the phase. An expiry 5 seconds in the past gives
  // -5, which becomes a wait of zero below, so the code expires without delay.
  const double delay = std::chrono::duration<double>(payload->expiresAt - now_()).count();
  setPhase(Showing{std::move(*payload)});
  expiryTask_ = CancelToken();
  const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(delay >= 0 ? delay : 0));
  expiryWait(self, *expiryTask_, scheduler_, wait);
}

// Rounded up, so that 0 means the time is really over: 0.2 seconds left gives 1, and 0 or less
// gives 0. Outside Showing it is 0 as well.
std::int64_t AddDeviceFlow::secondsRemaining(std::optional<nb_kit::Date> at) const {
  const auto* shown = std::get_if<Showing>(&phase_);
  if (!shown) return 0;
  const nb_kit::Date reference = at ? *at : now_();
  const double left = std::chrono::duration<double>(shown->payload.expiresAt - reference).count();
  const double rounded = std::ceil(left);
  return rounded >= 1 ? static_cast<std::int64_t>(rounded) : 0;
}

void AddDeviceFlow::tick() {
  // Needed because secondsRemaining is also 0 in the other phases, and a cancelled or failed flow
  // must not turn into Expired.
  if (!std::holds_alternative<Showing>(phase_)) return;
  if (secondsRemaining() != 0) return;
  if (expiryTask_) expiryTask_->cancel();
  setPhase(Expired{});
}

// Also stops a start that is still loading: its number becomes stale, and it revokes its ticket
// when the payload comes.
nb_kit::Task<void> AddDeviceFlow::cancel() {
  ++generation_;
  if (expiryTask_) expiryTask_->cancel();
  if (const auto* shown = std::get_if<Showing>(&phase_)) {
    // Copied before the phase change destroys the payload. The screen shows Cancelled at once,
    // while the revocation is still running.
    std::string ticketID = shown->payload.ticketID;
    const std::int64_t generation = generation_;
    QPointer<AddDeviceFlow> self(this);
    setPhase(Cancelled{});
    const auto vault = vault_;
    const auto revoked = co_await vault->revokeEnrollmentTicket(std::move(ticketID));
    // The code still works until it expires: the screen must not say it was revoked.
    if (self && generation_ == generation && !revoked) {
      setRevokeError(revoked.error().errorDescription());
    }
    co_return;
  }
  // An expired code stays Expired, as there is nothing left to cancel; the remaining phases become
  // Cancelled.
  if (!std::holds_alternative<Expired>(phase_)) setPhase(Cancelled{});
}

}  // namespace nb_kit_flows
