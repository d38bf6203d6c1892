/*
 * Answers a sync server's operations from maps held in memory: devices, sessions, tickets, joins
 * and records, next to a single account. Operations run on the actor through enter, and those that
 * name an Operation can first be stopped at a gate set by hold. Except for logout, a body starts
 * with the fault check, alone or as part of authenticateNow, before it touches shared state.
 * Devices arrive by registerAccount or login and are approved by a ticket or approveDevice; a join
 * hands a device's enrollment to an approved device and carries a bundle back.
 */
#include "nb_kit_memory/mock_sync_server.hpp"

#include <algorithm>

#include "actor.hpp"
#include "draw.hpp"
#include "nb_kit_memory/gate.hpp"

namespace nb_kit_memory {

using nb_kit::VaultError;
using Kind = VaultError::Kind;

namespace {
// Counted over all issuers together, not per device.
constexpr int kMaxLiveTickets = 5;
constexpr int kMaxOpenJoins = 32;

std::unexpected<VaultError> fail(Kind kind) {
  return std::unexpected(VaultError(kind));
}
std::unexpected<VaultError> status(std::int64_t code) {
  return std::unexpected(VaultError::server(code));
}
}  // namespace

// The server has to be owned by a shared_ptr, since enter calls shared_from_this.
std::shared_ptr<MockSyncServer> MockSyncServer::create(std::string setupToken,
                                                       MockEnvironment environment) {
  return std::shared_ptr<MockSyncServer>(
      new MockSyncServer(std::move(setupToken), std::move(environment)));
}

MockSyncServer::MockSyncServer(std::string setupToken, MockEnvironment environment)
    : actor_(std::make_unique<Actor>()),
      environment_(std::move(environment)),
      setupToken_(std::move(setupToken)) {}

MockSyncServer::~MockSyncServer() = default;

// Runs the body on the actor after an optional stop at a gate. Extracting the gate from holds_
// makes one hold stop one call, and the node keeps the gate alive while the call waits. The body
// runs after the gate opens, so it sees the state of that moment, not of the call. Bodies capture
// a bare this, which self keeps valid. The lambda is a coroutine that reads its captures through
// the lambda object, so that object must outlive the coroutine.
template <class Body>
auto MockSyncServer::enter(Operation operation, Body body) {
  using R = std::invoke_result_t<Body&>;
  return actor_->run(
      [self = shared_from_this(), operation, body = std::move(body)]() mutable -> QCoro::Task<R> {
        if (const auto held = self->holds_.extract(operation)) co_await held.mapped()->pass();
        co_return body();
      });
}

// The variant without a gate, for operations that hold cannot stop.
template <class Body>
auto MockSyncServer::enter(Body body) {
  return actor_->run(
      [self = shared_from_this(), body = std::move(body)]() mutable { return body(); });
}

// ---- test hooks ----

void MockSyncServer::expireTickets() {
  // The earliest date fails the "later than now" test in isLive, while the tickets themselves stay
  // in the map.
  for (auto& [id, ticket] : tickets_)
    ticket.expiresAt = nb_kit::Date::min();
}

void MockSyncServer::expireJoins() {
  for (auto& [id, join] : rendezvous_)
    join.expiresAt = nb_kit::Date::min();
}

// Leaves revokedSessions_ alone: a session cleared here gets notAuthenticated afterwards, one of a
// revoked device still gets deviceRevoked.
void MockSyncServer::expireSessions() {
  sessions_.clear();
}

int MockSyncServer::liveTicketCount() const {
  return static_cast<int>(std::count_if(tickets_.begin(), tickets_.end(),
                                        [this](const auto& t) { return isLive(t.second); }));
}

// Counts by expiry time only and removes nothing; an expired join stays stored until
// liveRendezvous looks it up.
int MockSyncServer::openJoinCount() const {
  const auto now = environment_.now();
  return static_cast<int>(std::count_if(rendezvous_.begin(), rendezvous_.end(),
                                        [now](const auto& r) { return r.second.expiresAt > now; }));
}

// Stops the next call of the operation. A second hold before that call replaces the first gate,
// which the call then no longer reaches.
std::shared_ptr<Gate> MockSyncServer::hold(Operation operation) {
  auto gate = std::make_shared<Gate>();
  holds_[operation] = gate;
  return gate;
}

// ---- rules shared by the operations ----

MockSyncServer::Result<void> MockSyncServer::faultCheck() const {
  // If both faults are set, the network error wins.
  if (unreachable_) return fail(Kind::network);
  if (pinMismatch_) return fail(Kind::pinMismatch);
  return {};
}

// Resolves a session to its device id, or says why it cannot. The revoked set is asked before the
// live sessions because revokeDevice moves sessions from one to the other; without that set, a
// revoked device would get the plain notAuthenticated.
MockSyncServer::Result<std::string> MockSyncServer::authenticateNow(
    const std::string& session) const {
  if (auto fault = faultCheck(); !fault) return std::unexpected(fault.error());
  if (revokedSessions_.contains(session)) return fail(Kind::deviceRevoked);
  const auto found = sessions_.find(session);
  if (found == sessions_.end()) return fail(Kind::notAuthenticated);
  const auto device = devices_.find(found->second);
  if (device == devices_.end() || !device->second.approved || device->second.revoked)
    return fail(Kind::notAuthenticated);
  return found->second;
}

// The comparison is strict, so a ticket is already dead at the exact moment it expires.
bool MockSyncServer::isLive(const Ticket& ticket) const {
  return !ticket.used && !ticket.revoked && ticket.expiresAt > environment_.now();
}

// Finds a join and erases it if it has expired, so expired and unknown ids give the same notFound.
// The pointer leads into rendezvous_ and is good only until that entry is erased.
MockSyncServer::Result<MockSyncServer::Rendezvous*> MockSyncServer::liveRendezvous(
    const std::string& id) {
  const auto found = rendezvous_.find(id);
  if (found == rendezvous_.end()) return fail(Kind::notFound);
  if (!(found->second.expiresAt > environment_.now())) {
    rendezvous_.erase(found);
    return fail(Kind::notFound);
  }
  return &found->second;
}

// Spends a ticket for a device that is logging in. It is marked as used only after all checks
// pass, so a refused attempt, such as one from a device with another fingerprint, leaves it open
// for the right one.
bool MockSyncServer::redeemTicket(const std::string& secret, const Device& device) {
  const auto found = std::find_if(tickets_.begin(), tickets_.end(),
                                  [&](const auto& t) { return t.second.secret == secret; });
  if (found == tickets_.end()) return false;
  Ticket& ticket = found->second;
  if (!isLive(ticket)) return false;
  if (ticket.boundTo && *ticket.boundTo != device.fingerprint) return false;
  // The issuer's standing is judged at redemption, not when the ticket was made.
  const auto issuer = devices_.find(ticket.issuer);
  if (issuer == devices_.end() || !issuer->second.approved || issuer->second.revoked) return false;
  ticket.used = true;
  return true;
}

std::string MockSyncServer::randomToken() const {
  return nb_kit_memory::randomToken(environment_);
}

std::string MockSyncServer::newSession() {
  return upperUuid(environment_);
}

// ---- operations ----

MockSyncServer::Task<nb_kit::ServerInfo> MockSyncServer::serverInfo() {
  return enter(Operation::serverInfo, [this]() -> Result<nb_kit::ServerInfo> {
    if (auto fault = faultCheck(); !fault) return std::unexpected(fault.error());
    // Setup counts as open until registerAccount has stored an account.
    return nb_kit::ServerInfo{.version = "mock",
                              .api = 1,
                              .setupOpen = !account_,
                              .minClient = "0.1.0",
                              .multiUser = false,
                              .openSignup = false};
  });
}

MockSyncServer::Task<std::string> MockSyncServer::registerAccount(std::string setupToken,
                                                                  Account account,
                                                                  Enrollment device) {
  return enter(Operation::registerAccount,
               [this, setupToken = std::move(setupToken), account = std::move(account),
                device = std::move(device)]() mutable -> Result<std::string> {
                 if (auto fault = faultCheck(); !fault) return std::unexpected(fault.error());
                 // Comes before the token check, so once an account exists even a wrong setup
                 // token is answered with 409. Nothing is stored until both checks have passed.
                 if (account_) return status(409);
                 if (setupToken != setupToken_) return status(401);
                 account_ = std::move(account);
                 // This counter serves as createdAt: it gives listDevices its order and is not a
                 // clock time.
                 ++nextDeviceOrder_;
                 devices_[device.id] = Device{.id = device.id,
                                              .name = std::move(device.name),
                                              .platform = device.platform,
                                              .fingerprint = std::move(device.fingerprint),
                                              .approved = true,
                                              .revoked = false,
                                              .createdAt = nextDeviceOrder_};
                 auto token = newSession();
                 sessions_[token] = device.id;
                 return token;
               });
}

MockSyncServer::Task<std::optional<MockSyncServer::Session>> MockSyncServer::login(
    std::string password, std::string secretKey, Enrollment device,
    std::optional<std::string> ticket) {
  return enter(Operation::login,
               [this, password = std::move(password), secretKey = std::move(secretKey),
                device = std::move(device),
                ticket = std::move(ticket)]() mutable -> Result<std::optional<Session>> {
                 if (auto fault = faultCheck(); !fault) return std::unexpected(fault.error());
                 if (!account_) return status(404);
                 // One error for both values, so the caller does not learn which of them was
                 // wrong.
                 if (password != account_->password || secretKey != account_->secretKey)
                   return fail(Kind::badCredentials);
                 // An unknown device is stored before its approval is decided, so it shows up in
                 // listDevices and can be approved there even when this login yields no session. A
                 // known device keeps its stored name and fingerprint, whatever the new enrollment
                 // says.
                 auto [stored, created] = devices_.try_emplace(device.id);
                 if (created) {
                   ++nextDeviceOrder_;
                   stored->second = Device{.id = device.id,
                                           .name = std::move(device.name),
                                           .platform = device.platform,
                                           .fingerprint = std::move(device.fingerprint),
                                           .approved = false,
                                           .revoked = false,
                                           .createdAt = nextDeviceOrder_};
                 }
                 Device& known = stored->second;
                 if (known.revoked) return fail(Kind::deviceRevoked);
                 if (!known.approved) {
                   // An empty result is not an error: the credentials were right, but the device
                   // still needs approval. After approveDevice the same login succeeds, and a
                   // ticket passed along is then not spent.
                   if (!ticket || !redeemTicket(*ticket, known)) return std::nullopt;
                   known.approved = true;
                 }
                 // Earlier sessions of the device stay valid; each successful login adds one.
                 auto token = newSession();
                 sessions_[token] = known.id;
                 return Session{std::move(token), account_->accountID};
               });
}

QCoro::Task<void> MockSyncServer::logout(std::string session) {
  // Erasing an unknown session does nothing, so logging out twice is harmless, and it works even
  // while a fault is set.
  return enter([this, session = std::move(session)] { sessions_.erase(session); });
}

MockSyncServer::Task<std::string> MockSyncServer::authenticate(std::string session) {
  return enter([this, session = std::move(session)] { return authenticateNow(session); });
}

MockSyncServer::Task<std::map<std::string, MockSyncServer::Record>> MockSyncServer::pull(
    std::string session) {
  return enter(Operation::pull,
               [this, session = std::move(session)]() -> Result<std::map<std::string, Record>> {
                 if (auto device = authenticateNow(session); !device)
                   return std::unexpected(device.error());
                 // The alarm fires once: the flag is cleared before returning, so the next pull
                 // gets the records. A pull that fails authentication does not use it up.
                 if (tamperOnNextSync_) {
                   tamperOnNextSync_ = false;
                   return std::unexpected(VaultError::integrityAlarm(
                       "mock-vault", "server head revision went backwards"));
                 }
                 // Hands out the whole map, including records pushed without an item; there is no
                 // filter by revision.
                 return records_;
               });
}

MockSyncServer::Task<std::int64_t> MockSyncServer::push(std::string session, std::string id,
                                                        std::optional<nb_kit::ItemDetail> item) {
  return enter(Operation::push,
               [this, session = std::move(session), id = std::move(id),
                item = std::move(item)]() mutable -> Result<std::int64_t> {
                 if (auto device = authenticateNow(session); !device)
                   return std::unexpected(device.error());
                 // One counter serves all records: if it stands at 7, a push of one id gets 8 and
                 // a push of another gets 9. The last push of an id replaces the record without
                 // comparing revisions.
                 ++revision_;
                 // A push without an item keeps the id with an empty record and a new revision, so
                 // other devices can see the change in their next pull.
                 records_[id] = Record{std::move(item), revision_};
                 return revision_;
               });
}

MockSyncServer::Task<std::vector<nb_kit::DeviceInfo>> MockSyncServer::listDevices(
    std::string session) {
  return enter(Operation::listDevices,
               [this, session = std::move(session)]() -> Result<std::vector<nb_kit::DeviceInfo>> {
                 auto caller = authenticateNow(session);
                 if (!caller) return std::unexpected(caller.error());
                 // Sorting pointers avoids copying devices. They stay valid because nothing in
                 // this body changes devices_.
                 std::vector<const Device*> ordered;
                 for (const auto& [id, device] : devices_)
                   ordered.push_back(&device);
                 std::sort(ordered.begin(), ordered.end(), [](const Device* a, const Device* b) {
                   return a->createdAt < b->createdAt;
                 });
                 std::vector<nb_kit::DeviceInfo> out;
                 out.reserve(ordered.size());
                 for (const Device* d : ordered) {
                   out.push_back({.id = d->id,
                                  .name = d->name,
                                  .platform = d->platform,
                                  .approved = d->approved,
                                  .revoked = d->revoked,
                                  .current = d->id == *caller,
                                  .createdAt = std::to_string(d->createdAt),
                                  .keyFingerprint = d->fingerprint});
                 }
                 return out;
               });
}

MockSyncServer::Task<void> MockSyncServer::approveDevice(std::string session, std::string id) {
  return enter([this, session = std::move(session), id = std::move(id)]() -> Result<void> {
    if (auto caller = authenticateNow(session); !caller) return std::unexpected(caller.error());
    const auto found = devices_.find(id);
    // Revocation is final here: a revoked device is reported as notFound. Approval opens no
    // session, so the device has to log in again.
    if (found == devices_.end() || found->second.revoked) return fail(Kind::notFound);
    found->second.approved = true;
    return {};
  });
}

MockSyncServer::Task<void> MockSyncServer::revokeDevice(std::string session, std::string id) {
  return enter([this, session = std::move(session), id = std::move(id)]() -> Result<void> {
    if (auto caller = authenticateNow(session); !caller) return std::unexpected(caller.error());
    const auto found = devices_.find(id);
    if (found == devices_.end()) return fail(Kind::notFound);
    // The approved flag stays as it is, which is why authenticateNow and redeemTicket test both
    // flags.
    found->second.revoked = true;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (it->second == id) {
        // The token is copied before erase destroys the entry, and erase supplies the next
        // iterator. A device that revokes itself loses the calling session too.
        revokedSessions_.insert(it->first);
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [ticketID, ticket] : tickets_) {
      // redeemTicket would refuse these tickets anyway because of their issuer; marking them also
      // takes them out of the live count, which makes room for new ones.
      if (ticket.issuer == id) ticket.revoked = true;
    }
    return {};
  });
}

MockSyncServer::Task<MockSyncServer::IssuedTicket> MockSyncServer::createTicket(
    std::string session, std::optional<std::string> boundTo) {
  return enter(Operation::createTicket,
               [this, session = std::move(session),
                boundTo = std::move(boundTo)]() mutable -> Result<IssuedTicket> {
                 auto issuer = authenticateNow(session);
                 if (!issuer) return std::unexpected(issuer.error());
                 // Used, revoked and expired tickets do not count. With five live ones a sixth
                 // request gets 429 until one of them is spent, revoked or runs out.
                 if (liveTicketCount() >= kMaxLiveTickets) return status(429);
                 IssuedTicket issued{.id = lowerUuid(environment_),
                                     .secret = randomToken(),
                                     .expiresAt = environment_.now() + ticketLifetime};
                 tickets_[issued.id] = Ticket{.secret = issued.secret,
                                              .issuer = std::move(*issuer),
                                              .boundTo = std::move(boundTo),
                                              .expiresAt = issued.expiresAt,
                                              .used = false,
                                              .revoked = false};
                 return issued;
               });
}

MockSyncServer::Task<void> MockSyncServer::revokeTicket(std::string session, std::string id) {
  return enter([this, session = std::move(session), id = std::move(id)]() -> Result<void> {
    if (auto caller = authenticateNow(session); !caller) return std::unexpected(caller.error());
    const auto found = tickets_.find(id);
    // A ticket that is used, expired or already revoked looks like an unknown one, so revoking
    // twice fails the second time.
    if (found == tickets_.end() || !isLive(found->second)) return fail(Kind::notFound);
    found->second.revoked = true;
    return {};
  });
}

MockSyncServer::Task<MockSyncServer::OpenedJoin> MockSyncServer::openJoin(Enrollment device) {
  return enter(Operation::openJoin,
               [this, device = std::move(device)]() mutable -> Result<OpenedJoin> {
                 // Only the fault check applies, as a joining device has no session yet.
                 if (auto fault = faultCheck(); !fault) return std::unexpected(fault.error());
                 if (openJoinCount() >= kMaxOpenJoins) return status(429);
                 OpenedJoin opened{.id = randomToken(),
                                   .readToken = randomToken(),
                                   .expiresAt = environment_.now() + joinLifetime};
                 // Two separate tokens: the id is what joinHello and joinSendBundle need, while
                 // pollJoin also asks for the read token, which is returned only to the opener.
                 rendezvous_[opened.id] = Rendezvous{.device = std::move(device),
                                                     .readToken = opened.readToken,
                                                     .expiresAt = opened.expiresAt,
                                                     .senderPub = std::nullopt,
                                                     .senderDevice = std::nullopt,
                                                     .bundle = std::nullopt};
                 return opened;
               });
}

MockSyncServer::Task<MockSyncServer::JoinPoll> MockSyncServer::pollJoin(std::string id,
                                                                        std::string readToken) {
  return enter(Operation::pollJoin,
               [this, id = std::move(id), readToken = std::move(readToken)]() -> Result<JoinPoll> {
                 if (auto fault = faultCheck(); !fault) return std::unexpected(fault.error());
                 auto join = liveRendezvous(id);
                 if (!join) return std::unexpected(join.error());
                 Rendezvous& r = **join;
                 // Same answer as for an unknown id, so a caller with a wrong token cannot tell
                 // whether the join exists.
                 if (r.readToken != readToken) return fail(Kind::notFound);
                 if (r.bundle) {
                   // The bundle is delivered once. It is moved out before the erase, because r
                   // refers to the erased entry; a further poll gets notFound.
                   JoinPoll sealed{JoinState::sealed, std::move(r.senderPub), std::move(r.bundle)};
                   rendezvous_.erase(id);
                   return sealed;
                 }
                 // Copied, not moved, so repeated polls between hello and bundle give the same
                 // key.
                 if (r.senderPub) return JoinPoll{JoinState::hello, r.senderPub, std::nullopt};
                 return JoinPoll{};
               });
}

MockSyncServer::Task<MockSyncServer::Enrollment> MockSyncServer::joinHello(std::string session,
                                                                           std::string id,
                                                                           std::string senderPub) {
  return enter(Operation::joinHello,
               [this, session = std::move(session), id = std::move(id),
                senderPub = std::move(senderPub)]() mutable -> Result<Enrollment> {
                 auto caller = authenticateNow(session);
                 if (!caller) return std::unexpected(caller.error());
                 auto join = liveRendezvous(id);
                 if (!join) return std::unexpected(join.error());
                 Rendezvous& r = **join;
                 // The first hello wins; a second one gets 409, even from the same device.
                 if (r.senderPub) return status(409);
                 r.senderPub = std::move(senderPub);
                 // Keeps the device id rather than the session, so the bundle may come through
                 // another session of the same device.
                 r.senderDevice = std::move(*caller);
                 return r.device;
               });
}

MockSyncServer::Task<void> MockSyncServer::joinSendBundle(std::string session, std::string id,
                                                          std::string bundle) {
  return enter(Operation::joinSendBundle,
               [this, session = std::move(session), id = std::move(id),
                bundle = std::move(bundle)]() mutable -> Result<void> {
                 auto caller = authenticateNow(session);
                 if (!caller) return std::unexpected(caller.error());
                 auto join = liveRendezvous(id);
                 if (!join) return std::unexpected(join.error());
                 Rendezvous& r = **join;
                 // senderDevice is empty until joinHello, and an empty optional differs from any
                 // id, so a bundle sent before the hello is refused like one from another device
                 // or a second one.
                 if (r.senderDevice != *caller || r.bundle) return status(409);
                 r.bundle = std::move(bundle);
                 return {};
               });
}

}  // namespace nb_kit_memory
