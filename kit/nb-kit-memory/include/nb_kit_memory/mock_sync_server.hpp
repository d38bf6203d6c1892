// MockSyncServer: the sync server inside one process, for tests, benchmarks and screenshots.
//
// It keeps one account, its devices with their approval, sessions, the vault's item records
// under a running revision, enrolment tickets and join rendezvous, and answers with the
// VaultError a real server's status would become (401, 404, 409, 429). There is no network, no
// signing and no sealing: MockVaultService calls the operations below directly.
//
// An actor: it belongs to the thread that made it. Each operation enters through that thread's
// event loop (also when called from it), runs to its end without waiting, and resumes a caller
// from another thread on that caller's own loop. The fault switches and test hooks are plain
// calls made on the server's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "nb_kit/model.hpp"
#include "nb_kit/vault_error.hpp"
#include "nb_kit_memory/environment.hpp"

namespace nb_kit_memory {

class Actor;
class Gate;

class MockSyncServer : public std::enable_shared_from_this<MockSyncServer> {
 public:
  template <class T>
  using Result = std::expected<T, nb_kit::VaultError>;
  template <class T>
  using Task = QCoro::Task<Result<T>>;

  struct Account {
    std::string password;
    std::string secretKey;
    std::string accountID;
  };
  // A device as a client describes it.
  struct Enrollment {
    std::string id;
    std::string name;
    nb_kit::DevicePlatform platform = nb_kit::DevicePlatform::linux;
    std::string fingerprint;
  };
  struct Device {
    std::string id;
    std::string name;
    nb_kit::DevicePlatform platform = nb_kit::DevicePlatform::linux;
    std::string fingerprint;
    bool approved = false;
    bool revoked = false;
    std::int64_t createdAt = 0;  // the device's order number, 1 for the first
  };
  struct Record {
    std::optional<nb_kit::ItemDetail> item;  // none: deleted
    std::int64_t revision = 0;
  };
  struct Ticket {
    std::string secret;
    std::string issuer;                  // the device that made it
    std::optional<std::string> boundTo;  // the only fingerprint it admits
    nb_kit::Date expiresAt{};
    bool used = false;
    bool revoked = false;
  };
  struct Rendezvous {
    Enrollment device;  // the joining device
    std::string readToken;
    nb_kit::Date expiresAt{};
    std::optional<std::string> senderPub;     // the approving device's key
    std::optional<std::string> senderDevice;  // and its id
    std::optional<std::string> bundle;
  };
  struct IssuedTicket {
    std::string id;
    std::string secret;
    nb_kit::Date expiresAt{};
  };
  struct OpenedJoin {
    std::string id;
    std::string readToken;
    nb_kit::Date expiresAt{};
  };
  // A login's session, with the id of the account it belongs to.
  struct Session {
    std::string token;
    std::string accountID;
  };
  enum class JoinState : std::uint8_t { waiting, hello, sealed };
  struct JoinPoll {
    JoinState state = JoinState::waiting;
    std::optional<std::string> senderPub;
    std::optional<std::string> bundle;
  };
  // The operations a test can hold (see hold()).
  enum class Operation : std::uint8_t {
    serverInfo,
    registerAccount,
    login,
    pull,
    push,
    listDevices,
    createTicket,
    openJoin,
    pollJoin,
    joinHello,
    joinSendBundle,
  };

  static constexpr std::chrono::seconds ticketLifetime{600};
  static constexpr std::chrono::seconds joinLifetime{300};

  // A server that takes `setupToken` for its first registration.
  static std::shared_ptr<MockSyncServer> create(
      std::string setupToken, MockEnvironment environment = MockEnvironment::system());
  ~MockSyncServer();
  MockSyncServer(const MockSyncServer&) = delete;
  MockSyncServer& operator=(const MockSyncServer&) = delete;

  const std::string& setupToken() const { return setupToken_; }
  bool setupOpen() const { return !account_; }

  // Fault switches. unreachable: every operation that checks faults fails with network;
  // pinMismatch: with pinMismatch; tamperOnNextSync: the next pull reports an integrity alarm.
  bool tamperOnNextSync() const { return tamperOnNextSync_; }
  bool pinMismatch() const { return pinMismatch_; }
  bool unreachable() const { return unreachable_; }
  void setTamperOnNextSync(bool on) { tamperOnNextSync_ = on; }
  void setPinMismatch(bool on) { pinMismatch_ = on; }
  void setUnreachable(bool on) { unreachable_ = on; }

  // Test hooks.
  void expireTickets();   // every ticket expired
  void expireJoins();     // every rendezvous expired
  void expireSessions();  // every session forgotten (revoked tokens stay revoked)
  int liveTicketCount() const;
  int openJoinCount() const;
  // The next call of `operation` waits, once inside the server, until the returned gate is
  // opened; reached() then tells that it waits. One hold per operation at a time.
  std::shared_ptr<Gate> hold(Operation operation);

  // What the server holds, for tests to look at.
  const std::map<std::string, Device>& devices() const { return devices_; }
  const std::map<std::string, Record>& records() const { return records_; }
  std::int64_t revision() const { return revision_; }

  // ---- the in-memory service's calls ----

  Task<nb_kit::ServerInfo> serverInfo();
  // The new session's token.
  Task<std::string> registerAccount(std::string setupToken, Account account, Enrollment device);
  // A session, or none while the device waits for approval.
  Task<std::optional<Session>> login(std::string password, std::string secretKey, Enrollment device,
                                     std::optional<std::string> ticket);
  QCoro::Task<void> logout(std::string session);
  Task<std::string> authenticate(std::string session);  // the session's device id
  Task<std::map<std::string, Record>> pull(std::string session);
  // The record's new revision; no item is a deletion.
  Task<std::int64_t> push(std::string session, std::string id,
                          std::optional<nb_kit::ItemDetail> item);
  Task<std::vector<nb_kit::DeviceInfo>> listDevices(std::string session);
  Task<void> approveDevice(std::string session, std::string id);
  Task<void> revokeDevice(std::string session, std::string id);
  Task<IssuedTicket> createTicket(std::string session, std::optional<std::string> boundTo);
  Task<void> revokeTicket(std::string session, std::string id);
  Task<OpenedJoin> openJoin(Enrollment device);
  Task<JoinPoll> pollJoin(std::string id, std::string readToken);
  // The joining device's description.
  Task<Enrollment> joinHello(std::string session, std::string id, std::string senderPub);
  Task<void> joinSendBundle(std::string session, std::string id, std::string bundle);

 private:
  MockSyncServer(std::string setupToken, MockEnvironment environment);

  // Each operation body runs on the server's thread, after the hold of its operation if any.
  template <class Body>
  auto enter(Operation operation, Body body);
  template <class Body>
  auto enter(Body body);

  Result<void> faultCheck() const;
  Result<std::string> authenticateNow(const std::string& session) const;
  Result<Rendezvous*> liveRendezvous(const std::string& id);
  bool redeemTicket(const std::string& secret, const Device& device);
  bool isLive(const Ticket& ticket) const;
  std::string randomToken() const;
  std::string newSession();

  std::unique_ptr<Actor> actor_;
  MockEnvironment environment_;
  std::map<Operation, std::shared_ptr<Gate>> holds_;

  std::string setupToken_;
  std::optional<Account> account_;
  std::map<std::string, Device> devices_;
  std::map<std::string, std::string> sessions_;  // token to device id
  std::set<std::string> revokedSessions_;
  std::map<std::string, Record> records_;
  std::int64_t revision_ = 0;
  std::int64_t nextDeviceOrder_ = 0;
  std::map<std::string, Ticket> tickets_;
  std::map<std::string, Rendezvous> rendezvous_;
  bool tamperOnNextSync_ = false;
  bool pinMismatch_ = false;
  bool unreachable_ = false;
};

}  // namespace nb_kit_memory
