// The bridge object and its threads: one accept thread on the per-user socket and one thread
// per connection, each holding its own references to the broker and the hub.
#include "nb_bridge/browser_bridge.hpp"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "hub.hpp"

namespace nb_bridge {

ConnectionHub::Admission ConnectionHub::admit(const std::shared_ptr<nb_ipc::Conn>& conn) {
  const int pid = conn->peer_pid();
  std::lock_guard lock(mutex_);
  if (closing_) return Admission::closing;
  const auto same =
      std::count_if(conns_.begin(), conns_.end(), [&](const Tracked& t) { return t.pid == pid; });
  if (conns_.size() >= limits.connections ||
      static_cast<std::size_t>(same) >= limits.connections_per_process) {
    ++counts_.refused;
    changed_.notify_all();
    return Admission::refused;
  }
  conns_.push_back({conn, pid});
  return Admission::admitted;
}

void ConnectionHub::untrack(const nb_ipc::Conn* conn) {
  std::lock_guard lock(mutex_);
  std::erase_if(conns_, [&](const Tracked& t) { return t.conn.get() == conn; });
}

void ConnectionHub::end_connections() {
  std::lock_guard lock(mutex_);
  closing_ = true;
  for (const auto& t : conns_)
    t.conn->shutdown();
}

void ConnectionHub::count(int Counts::*which) {
  std::lock_guard lock(mutex_);
  ++(counts_.*which);
  changed_.notify_all();
}

Counts ConnectionHub::counts() {
  std::lock_guard lock(mutex_);
  return counts_;
}

bool ConnectionHub::wait_for(const std::function<bool(const Counts&)>& done,
                             std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(counts_); });
}

void ConnectionHub::thread_begins() {
  std::lock_guard lock(mutex_);
  ++threads_;
}

void ConnectionHub::thread_ends() {
  std::lock_guard lock(mutex_);
  if (--threads_ == 0) changed_.notify_all();
}

bool ConnectionHub::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return threads_ == 0; });
}

namespace {

void name_thread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

void connection_thread(std::shared_ptr<ConnectionHub> hub, std::shared_ptr<nb_ipc::Conn> conn,
                       std::shared_ptr<Broker> broker) {
  name_thread(kConnectionThreadName);
  ConnState state;
  serve(*conn, state, *broker, *hub);
  hub->untrack(conn.get());
  conn.reset();
  hub->count(&Counts::ended);
  // A pairing prompt this connection held back is still the application's to see.
  if (const auto due = broker->prompt_due(state)) {
    std::this_thread::sleep_until(*due);
    broker->deliver_prompt(state);
  }
  broker.reset();
  hub->thread_ends();
}

void accept_thread(std::shared_ptr<ConnectionHub> hub, nb_ipc::Listener listener,
                   std::shared_ptr<Broker> broker) {
  name_thread(kAcceptThreadName);
  while (!hub->stop.load()) {
    auto accepted = listener.accept();
    if (!accepted) {
      if (hub->stop.load()) break;
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    if (hub->stop.load()) break;
    auto conn = std::make_shared<nb_ipc::Conn>(std::move(*accepted));
    const auto admission = hub->admit(conn);
    if (admission == ConnectionHub::Admission::closing) break;
    if (admission == ConnectionHub::Admission::refused) continue;  // closed here, unanswered
    hub->thread_begins();
    try {
      std::thread(connection_thread, hub, conn, broker).detach();
    } catch (const std::system_error&) {
      hub->untrack(conn.get());
      hub->thread_ends();
    }
  }
  { [[maybe_unused]] auto gone = std::move(listener); }  // removes the socket file
  broker.reset();
  hub->thread_ends();
}

}  // namespace

CoreResult<std::shared_ptr<BrowserBridge>> BrowserBridge::start(
    std::shared_ptr<nb_ffi::VaultCore> core, std::string ipc_dir, std::string pairings_file,
    std::shared_ptr<BrowserBridgeUi> ui, std::shared_ptr<PairingKeyStore> keys) {
  return start_with(std::move(core), std::move(ipc_dir), std::move(pairings_file), std::move(ui),
                    std::move(keys), Limits{});
}

CoreResult<std::shared_ptr<BrowserBridge>> BrowserBridge::start_with(
    std::shared_ptr<nb_ffi::VaultCore> core, std::string ipc_dir, std::string pairings_file,
    std::shared_ptr<BrowserBridgeUi> ui, std::shared_ptr<PairingKeyStore> keys,
    const Limits& limits) {
  if (!core || !ui || !keys)
    return std::unexpected(CoreError::internal("the browser bridge needs a core, a ui and keys"));
  auto store = PairingStore::open(pairings_file, std::move(keys));
  if (!store)
    return std::unexpected(
        CoreError::invalid("could not read the browser pairings: " + store.error()));
  auto broker = std::make_shared<Broker>(std::move(*store), std::move(core),
                                         std::make_shared<UiAdapter>(std::move(ui)),
                                         BrokerClock::system(), limits.pairing_pace);
  auto listener = nb_ipc::Listener::bind_in(ipc_dir);
  if (!listener)
    return std::unexpected(
        CoreError::invalid("could not open the browser channel: " + listener.error().text()));
  auto hub = std::make_shared<ConnectionHub>(limits);
  auto waker = listener->waker();
  if (!waker)
    return std::unexpected(
        CoreError::invalid("could not open the browser channel: " + waker.error().text()));
  hub->waker.emplace(std::move(*waker));
  hub->thread_begins();
  try {
    std::thread(accept_thread, hub, std::move(*listener), broker).detach();
  } catch (const std::system_error& e) {
    hub->thread_ends();
    return std::unexpected(CoreError::invalid(e.code().message()));
  }
  std::shared_ptr<BrowserBridge> out(new BrowserBridge());
  out->broker_ = std::move(broker);
  out->hub_ = std::move(hub);
  return out;
}

BrowserBridge::~BrowserBridge() {
  stop();
}

void BrowserBridge::stop() {
  if (hub_->stop.exchange(true)) return;
  hub_->end_connections();
  // Wakes the accept thread, which sees the flag and ends; connecting to the socket file would
  // not, once something else removed the file.
  hub_->waker->wake();
}

std::vector<BrowserPairing> BrowserBridge::pairings() const {
  return broker_->pairings();
}

std::optional<BrowserPairingRequest> BrowserBridge::pending_pairing() const {
  return broker_->pending_pairing();
}

std::vector<BrowserPasskeyRequest> BrowserBridge::pending_passkeys() const {
  return broker_->pending_passkeys();
}

std::vector<BrowserSaveRequest> BrowserBridge::pending_saves() const {
  return broker_->pending_saves();
}

namespace {
template <class T>
CoreResult<T> answered(Answer<T> answer) {
  if (!answer) return std::unexpected(CoreError::invalid(std::move(answer.error())));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*answer);
}
}  // namespace

CoreResult<void> BrowserBridge::resolve_pairing(std::string_view id, bool accept) {
  return answered(broker_->resolve_pairing(id, accept));
}

CoreResult<void> BrowserBridge::resolve_passkey(std::string_view id, bool accept,
                                                std::optional<std::string> credential_id) {
  return answered(broker_->resolve_passkey(id, accept, credential_id));
}

CoreResult<std::optional<std::string>> BrowserBridge::resolve_save(std::string_view id,
                                                                   bool accept) {
  return answered(broker_->resolve_save(id, accept));
}

CoreResult<void> BrowserBridge::revoke_pairing(std::string_view id) {
  return answered(broker_->revoke_pairing(id));
}

// ---- MemoryPairingKeyStore ----

std::expected<void, CoreError> MemoryPairingKeyStore::save(std::string_view pairing_id,
                                                           std::span<const std::uint8_t, 32> key) {
  std::lock_guard lock(mutex_);
  keys_.insert_or_assign(std::string(pairing_id), nb_base::SecretBytes(key.begin(), key.end()));
  return {};
}

std::expected<std::optional<nb_base::SecretBytes>, CoreError> MemoryPairingKeyStore::load(
    std::string_view pairing_id) {
  std::lock_guard lock(mutex_);
  const auto it = keys_.find(pairing_id);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

std::expected<void, CoreError> MemoryPairingKeyStore::remove(std::string_view pairing_id) {
  std::lock_guard lock(mutex_);
  if (const auto it = keys_.find(pairing_id); it != keys_.end()) keys_.erase(it);
  return {};
}

}  // namespace nb_bridge
