// The bridge object and its threads: one accept thread on the per-user socket and one thread
// per connection, each holding its own references to the broker and the hub. The hub owns the
// threads: the accept thread joins those of ended connections, and stopping joins them all.
#include "nb_bridge/browser_bridge.hpp"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "hub.hpp"

namespace nb_bridge {

// Checks and records the connection under one lock, the same that end_connections() takes to set
// closing_. A connection is therefore either listed in time to be shut down there or turned away
// here. With a per-process limit of 2, a third connection from the same pid is refused even if the
// total limit has room.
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
  // The entries stay listed; each connection's thread removes its own through untrack().
  for (const auto& t : conns_)
    t.conn->shutdown();
  changed_.notify_all();
}

// The member pointer picks the counter, as in count(&Counts::ended), and the notification lets
// wait_for() test its condition again.
void ConnectionHub::count(int Counts::*which) {
  std::lock_guard lock(mutex_);
  ++(counts_.*which);
  changed_.notify_all();
}

Counts ConnectionHub::counts() {
  std::lock_guard lock(mutex_);
  return counts_;
}

// The condition runs with the mutex held, so it must not call the hub's locking methods. Returns
// false if it still does not hold when the time is up.
bool ConnectionHub::wait_for(const std::function<bool(const Counts&)>& done,
                             std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(counts_); });
}

bool ConnectionHub::spawn(std::move_only_function<void()> body) {
  std::lock_guard lock(mutex_);
  try {
    // The mutex is held until working_ is raised, so even a thread whose work ends at once cannot
    // lower the count or list its id first. The body is destroyed before the thread takes the
    // mutex, so destructors run there may use the hub.
    threads_.emplace_back([this, body = std::move(body)] mutable {
      body();
      body = nullptr;  // what the work held goes before it counts as ended
      std::lock_guard ending(mutex_);
      ended_.push_back(std::this_thread::get_id());
      if (--working_ == 0) changed_.notify_all();
    });
  } catch (const std::system_error&) {
    // Nothing was added or counted, but the body is gone; the caller undoes what it had prepared
    // for it.
    return false;
  }
  ++working_;
  return true;
}

// Joins threads whose work is over, so it waits only for their last instructions. Their handles
// are moved out under the lock and joined after it is released.
void ConnectionHub::reap() {
  std::list<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    for (const auto id : ended_) {
      // An id can be missing here: join_all() may have taken the handle before the thread listed
      // itself as ended.
      const auto it = std::ranges::find(threads_, id, &std::thread::get_id);
      if (it != threads_.end()) done.splice(done.end(), threads_, it);
    }
    ended_.clear();
  }
  for (auto& t : done)
    t.join();
}

void ConnectionHub::join_all() {
  {
    std::lock_guard lock(mutex_);
    joining_ = true;
    changed_.notify_all();
  }
  // The accept thread may start one more connection's thread before it ends: until none is left.
  for (;;) {
    std::list<std::thread> all;
    {
      std::lock_guard lock(mutex_);
      // The handles are taken under the lock but joined without it, because a thread needs the
      // mutex to record its end and joining it with the mutex held would deadlock. If the accept
      // thread starts one more connection during the first pass, the second pass joins that one
      // and the third finds the list empty.
      all.swap(threads_);
      ended_.clear();
    }
    if (all.empty()) return;
    for (auto& t : all) {
      // Stopping can be called from one of the hub's own threads, for instance inside a callback
      // of the application. A thread cannot join itself, so it is detached and finishes alone.
      if (t.get_id() == std::this_thread::get_id())
        t.detach();
      else
        t.join();
    }
  }
}

// True when the time was reached, false as soon as the hub is closing, including when it already
// was at the call.
bool ConnectionHub::sleep_until(std::chrono::steady_clock::time_point due) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_until(lock, due, [&] { return closing_; });
}

// Counts running work, not handles: it can succeed while ended threads still wait to be joined.
bool ConnectionHub::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return working_ == 0; });
}

bool ConnectionHub::wait_joining(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return joining_; });
}

namespace {

void name_thread(const char* name) {
  // Linux allows 15 characters and a terminator; a longer name is rejected, and the ignored result
  // would leave the thread with its old name.
  pthread_setname_np(pthread_self(), name);
}

void connection_thread(std::shared_ptr<ConnectionHub> hub, std::shared_ptr<nb_ipc::Conn> conn,
                       std::shared_ptr<Broker> broker) {
  name_thread(kConnectionThreadName);
  ConnState state;
  serve(*conn, state, *broker, *hub);
  // The slot is freed before the end is counted, so whoever waits for that count can connect again
  // at once. The wait for a held-back prompt comes last and takes up no slot.
  hub->untrack(conn.get());
  conn.reset();
  hub->count(&Counts::ended);
  // A pairing prompt this connection held back is still the application's to see, unless the
  // bridge stops first.
  if (const auto due = broker->prompt_due(state); due && hub->sleep_until(*due))
    broker->deliver_prompt(state);
}

void accept_thread(std::shared_ptr<ConnectionHub> hub, nb_ipc::Listener listener,
                   std::shared_ptr<Broker> broker) {
  name_thread(kAcceptThreadName);
  // The flag is read again after accept() returns, since stopping may have begun, and woken this
  // thread, during the call.
  while (!hub->stop.load()) {
    auto accepted = listener.accept();
    // Ended threads are joined only when accept() returns, so the last ones remain until the next
    // connection or the stop.
    hub->reap();
    if (!accepted) {
      // The pause of one second keeps a lasting error, such as running out of file descriptors,
      // from turning this into a busy loop. Closing cuts it short.
      if (hub->stop.load() ||
          !hub->sleep_until(std::chrono::steady_clock::now() + std::chrono::seconds(1)))
        break;
      continue;
    }
    if (hub->stop.load()) break;
    auto conn = std::make_shared<nb_ipc::Conn>(std::move(*accepted));
    const auto admission = hub->admit(conn);
    if (admission == ConnectionHub::Admission::closing) break;
    if (admission == ConnectionHub::Admission::refused) continue;  // closed here, unanswered
    // Without a thread nobody else would untrack the connection, and its slot would stay taken.
    if (!hub->spawn([hub, conn, broker] { connection_thread(hub, conn, broker); }))
      hub->untrack(conn.get());
  }
  { [[maybe_unused]] auto gone = std::move(listener); }  // removes the socket file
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
  // The steps go from checks to effects: the pairings are read before the socket is bound, so an
  // unreadable file leaves the channel untouched. The bridge object is made last, once the accept
  // thread runs, so a failed start has no bridge to stop.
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
  // Taken while the listener is still here; it moves into the accept thread below, and stop() has
  // only the waker to reach it.
  auto waker = listener->waker();
  if (!waker)
    return std::unexpected(
        CoreError::invalid("could not open the browser channel: " + waker.error().text()));
  hub->waker.emplace(std::move(*waker));
  if (!hub->spawn([hub, listening = std::move(*listener), broker] mutable {
        accept_thread(hub, std::move(listening), broker);
      }))
    return std::unexpected(
        CoreError::invalid("could not open the browser channel: no thread could be started"));
  std::shared_ptr<BrowserBridge> out(new BrowserBridge());
  out->broker_ = std::move(broker);
  out->hub_ = std::move(hub);
  return out;
}

BrowserBridge::~BrowserBridge() {
  stop();
}

void BrowserBridge::stop() {
  // The exchange lets only the first call close and wake, while later calls, the destructor's
  // among them, go straight to joining. The flag is set before the wake, or the accept thread
  // could wake, find it unset and wait again. The broker is kept, so the calls that forward to it
  // still reach it after a stop.
  if (!hub_->stop.exchange(true)) {
    hub_->end_connections();
    // Wakes the accept thread, which sees the flag and ends; connecting to the socket file would
    // not, once something else removed the file.
    hub_->waker->wake();
  }
  hub_->join_all();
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
  // A refusal's text reaches the application as an "invalid" error. The void case is separate
  // because it has no value to move out.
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
  // Saving under an id that already has a key replaces the key.
  keys_.insert_or_assign(std::string(pairing_id), nb_base::SecretBytes(key.begin(), key.end()));
  return {};
}

std::expected<std::optional<nb_base::SecretBytes>, CoreError> MemoryPairingKeyStore::load(
    std::string_view pairing_id) {
  std::lock_guard lock(mutex_);
  const auto it = keys_.find(pairing_id);
  // An unknown id is a success without a value, which lets callers tell it from a store that
  // failed.
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

std::expected<void, CoreError> MemoryPairingKeyStore::remove(std::string_view pairing_id) {
  std::lock_guard lock(mutex_);
  // Removing an id that is not there succeeds too, so a removal can be repeated.
  if (const auto it = keys_.find(pairing_id); it != keys_.end()) keys_.erase(it);
  return {};
}

}  // namespace nb_bridge
