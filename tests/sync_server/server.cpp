// The test server's lifecycle, recording, forced answers and the test-facing switches.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include "nb_base/hash.hpp"
#include "nb_test/freed_blocks.hpp"
#include "server_impl.hpp"

namespace nb_test {
namespace {

// httplib's thread pool, its threads hidden from the freed-block observers: what the server
// frees (its copies of tokens and tickets) is not the client's to answer for.
class HiddenThreadPool : public httplib::TaskQueue {
 public:
  // httplib enqueues from its accepting thread, so the hiding is put inside the task, where it
  // runs on the pool thread that does the work. It is repeated for each task because the pool
  // gives no hook at thread start.
  void enqueue(std::function<void()> fn) override {
    pool_.enqueue([fn = std::move(fn)] {
      hide_frees_of_this_thread();
      fn();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_{CPPHTTPLIB_THREAD_POOL_COUNT};
};

}  // namespace

// Takes no lock itself. The callers here already hold the mutex that guards fixed_now, so a new
// caller must hold it too.
std::int64_t SyncServer::Impl::now() const {
  if (fixed_now) return *fixed_now;
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

SyncServer::SyncServer() : impl_(std::make_unique<Impl>()) {
  auto& impl = *impl_;
  // 64 << 20 is 67108864 bytes, or 64 MiB, the largest request body accepted.
  impl.http.set_payload_max_length(64 << 20);
  impl.http.set_tcp_nodelay(true);
  // httplib takes ownership of the returned queue and deletes it when listening ends.
  impl.http.new_task_queue = [] { return new HiddenThreadPool; };

  // Forced answers stand in for the endpoint's, before any routing or verification.
  impl.http.set_pre_routing_handler([&impl](const httplib::Request& req, httplib::Response& res) {
    std::function<void()> hook;
    {
      std::lock_guard lock(impl.mutex);
      auto held = std::find_if(impl.holds.begin(), impl.holds.end(), [&](const auto& h) {
        return h.method == req.method && h.path == req.path;
      });
      // A hold is spent by the first request that matches it. It is erased before its hook runs,
      // so holding the same path twice stops two requests, one each.
      if (held != impl.holds.end()) {
        hook = std::move(held->hook);
        impl.holds.erase(held);
      }
    }
    if (hook) hook();  // outside the lock: the test may call into the server meanwhile
    std::lock_guard lock(impl.mutex);
    for (auto it = impl.forced.begin(); it != impl.forced.end(); ++it) {
      // The method may be the wildcard "*", but the path must match exactly. req.path carries no
      // query string, so a forced path must not have one either.
      if ((it->method == "*" || it->method == req.method) && it->path == req.path) {
        res.status = it->answer.status;
        res.set_content(it->answer.body, it->answer.content_type.c_str());
        // With times = 2 the first match leaves 1, and the second reaches 0 and erases the entry.
        // A times of 0 or less is never counted down and answers until clear_forced(). The erase
        // invalidates the iterator, which is why the handler returns straight after it.
        if (it->times > 0 && --it->times == 0) impl.forced.erase(it);
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Recorded before the answer is written, so a client that has its answer finds its request.
  impl.http.set_post_routing_handler([&impl](const httplib::Request& req, httplib::Response& res) {
    // The record is built before the mutex is taken, so copying a large body does not block other
    // requests.
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    for (const auto& [name, value] : req.headers) {
      std::string lower = name;
      for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Names are stored in lower case so that tests and replay() can compare them directly. A
      // header that was sent more than once keeps only the value visited last.
      r.headers[lower] = value;
    }
    r.body = req.body;
    r.status = res.status;
    r.rejection = res.get_header_value("x-test-rejection");
    std::lock_guard lock(impl.mutex);
    impl.recorded.push_back(std::move(r));
  });

  install_routes(impl);
  // httplib's 5 s defaults fail a 48 MiB answer to a client that a loaded machine slows down.
  impl.http.set_read_timeout(60);
  impl.http.set_write_timeout(60);
  // The system picks a free port, so several test servers can run side by side. Binding here
  // rather than in the thread means the port is known once the constructor returns.
  impl.port = impl.http.bind_to_any_port("127.0.0.1");
  // Thrown before the thread is started, so unwinding has no running thread to join.
  if (impl.port <= 0) throw std::runtime_error("test sync server: cannot bind 127.0.0.1");
  // The captured reference stays valid because Impl lives on the heap and the destructor joins
  // this thread before freeing it.
  impl.thread = std::thread([&impl] {
    hide_frees_of_this_thread();
    impl.http.listen_after_bind();
  });
  // stop() only reaches a server that runs, so wait until it does.
  for (int i = 0; i < 5000 && !impl.http.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// stop() has to come first: listen_after_bind() returns only once the server is stopped, so the
// join would otherwise wait forever.
SyncServer::~SyncServer() {
  impl_->http.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string SyncServer::base_url() const {
  return impl_->base_url();
}

void SyncServer::set_public_url(std::string url) {
  std::lock_guard lock(impl_->mutex);
  impl_->public_url = std::move(url);
}

std::string SyncServer::setup_token() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->setup_token;
}

void SyncServer::set_registration(std::optional<std::string> mode) {
  std::lock_guard lock(impl_->mutex);
  impl_->registration = std::move(mode);
}

// Returns a copy, so a test can walk the list while the server goes on recording.
std::vector<RecordedRequest> SyncServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

// Takes no lock, as requests() does so itself, and moves entries out of that private copy. The
// prefix is compared with the whole target, query included: "/a" matches "/a?x=1" and also "/ab".
std::vector<RecordedRequest> SyncServer::requests_to(const std::string& path_prefix) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    if (r.target.starts_with(path_prefix)) out.push_back(std::move(r));
  }
  return out;
}

void SyncServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

// Sends a recorded request again over a new connection and returns the server's record of it, not
// the HTTP response. The newest record is taken as the replay's own, so no other request may be in
// flight.
RecordedRequest SyncServer::replay(const RecordedRequest& request) {
  httplib::Client client("127.0.0.1", impl_->port);
  httplib::Headers headers;
  for (const auto& [name, value] : request.headers) {
    // The client writes its own host and content-length, and the address and port entries are ones
    // httplib's server adds to a received request. All other headers go out as recorded.
    if (name != "content-length" && name != "host" && name != "remote_addr" &&
        name != "remote_port" && name != "local_addr" && name != "local_port") {
      headers.emplace(name, value);
    }
  }
  httplib::Request req;
  req.method = request.method;
  req.path = request.target;
  req.headers = headers;
  req.body = request.body;
  auto result = client.send(req);
  // Only a transport failure ends here. An error status is still a result and shows in the
  // returned record.
  if (!result) throw std::runtime_error("test sync server: replay failed");
  return requests().back();
}

// Entries are tried in the order they were added. Two answers forced for one path with times = 1
// are therefore served one after the other.
void SyncServer::force(const std::string& method, const std::string& path, ForcedAnswer answer,
                       int times) {
  std::lock_guard lock(impl_->mutex);
  impl_->forced.push_back({method, path, std::move(answer), times});
}

void SyncServer::clear_forced() {
  std::lock_guard lock(impl_->mutex);
  impl_->forced.clear();
}

// The hook runs on the server thread that handles the request, before forced answers and routing,
// and the request waits until it returns.
void SyncServer::hold(const std::string& method, const std::string& path,
                      std::function<void()> hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->holds.push_back({method, path, std::move(hook)});
}

// An unknown id makes at() throw, here and in the other setters that use it.
void SyncServer::approve_device(const Uuid& device_id) {
  std::lock_guard lock(impl_->mutex);
  impl_->devices.at(device_id).approved = true;
}

void SyncServer::revoke_device(const Uuid& device_id) {
  std::lock_guard lock(impl_->mutex);
  impl_->devices.at(device_id).revoked_at = rfc3339(impl_->now());
}

std::optional<DeviceState> SyncServer::device(const Uuid& device_id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->devices.find(device_id);
  if (it == impl_->devices.end()) return std::nullopt;
  return DeviceState{it->second.account, it->second.name, it->second.approved,
                     !it->second.revoked_at.is_null()};
}

void SyncServer::set_admin(const Uuid& account_id, bool admin) {
  std::lock_guard lock(impl_->mutex);
  impl_->accounts.at(account_id).is_admin = admin;
}

void SyncServer::require_totp(const Uuid& account_id, std::optional<std::string> code) {
  std::lock_guard lock(impl_->mutex);
  impl_->accounts.at(account_id).totp = std::move(code);
}

// The stamp is 600 seconds past the server's clock, so after set_now(1000) it is 1600. The ticket
// is stored under a fresh id, while the caller gets only its text.
std::string SyncServer::issue_ticket(const Uuid& account_id,
                                     std::optional<std::vector<std::uint8_t>> digest) {
  std::lock_guard lock(impl_->mutex);
  Ticket t{Uuid::v4(), account_id, random_token(32), impl_->now() + 600, std::move(digest)};
  impl_->tickets[t.id] = t;
  return t.text;
}

std::size_t SyncServer::session_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->sessions.size();
}

void SyncServer::expire_sessions() {
  std::lock_guard lock(impl_->mutex);
  impl_->sessions.clear();
}

std::vector<std::string> SyncServer::rendezvous() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> ids;
  for (const auto& [id, r] : impl_->rendezvous)
    ids.push_back(id);
  return ids;
}

// Gives 0 for an item the vault does not hold, but throws for an unknown vault.
std::uint64_t SyncServer::item_revision(const Uuid& vault_id, const Uuid& item_id) const {
  std::lock_guard lock(impl_->mutex);
  const auto& items = impl_->vaults.at(vault_id).items;
  auto it = items.find(item_id);
  return it == items.end() ? 0 : it->second.at("revision").get<std::uint64_t>();
}

// Passing nullopt returns the server to the system clock.
void SyncServer::set_now(std::optional<std::int64_t> now) {
  std::lock_guard lock(impl_->mutex);
  impl_->fixed_now = now;
}

void SyncServer::set_page_size(std::size_t size) {
  std::lock_guard lock(impl_->mutex);
  impl_->page_size = size;
}

// Lists each stored revision in order, whereas items keeps only the latest per item. Tampering
// with one item twice adds two records here but leaves one entry there.
std::vector<nb_proto::ItemRecord> SyncServer::records(const Uuid& vault_id) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<nb_proto::ItemRecord> out;
  for (const auto& r : impl_->vaults.at(vault_id).records)
    out.push_back(record_of<nb_proto::ItemRecord>(r));
  return out;
}

std::vector<nb_proto::Manifest> SyncServer::manifests(const Uuid& vault_id) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<nb_proto::Manifest> out;
  for (const auto& m : impl_->vaults.at(vault_id).manifests)
    out.push_back(record_of<nb_proto::Manifest>(m));
  return out;
}

void SyncServer::set_hostile(const Uuid& vault_id, Hostile hostile) {
  std::lock_guard lock(impl_->mutex);
  impl_->vaults.at(vault_id).hostile = std::move(hostile);
}

// Overwrites the caller's revision with the next one of the vault: with the head at 7, the record
// is stored and returned as 8. It goes into both items and records, which must stay in step.
std::uint64_t SyncServer::tamper_item(const Uuid& vault_id, nb_proto::ItemRecord record) {
  std::lock_guard lock(impl_->mutex);
  auto& v = impl_->vaults.at(vault_id);
  record.revision = ++v.head_revision;
  json stored = json_of(record);
  v.items[record.item_id] = stored;
  v.records.push_back(std::move(stored));
  return record.revision;
}

void SyncServer::fill_vault(const Uuid& vault_id, const nb_proto::ItemRecord& record,
                            std::size_t count) {
  std::lock_guard lock(impl_->mutex);
  auto& v = impl_->vaults.at(vault_id);
  // Converted once and reused, since only the id and revision differ between copies. With the head
  // at 10 and a count of 3, the new items get revisions 11, 12 and 13.
  json copy = json_of(record);
  for (std::size_t n = 0; n < count; ++n) {
    const Uuid id = Uuid::v4();
    copy["item_id"] = id.to_string();
    copy["revision"] = ++v.head_revision;
    v.items[id] = copy;
    v.records.push_back(copy);
  }
}

// The vault starts without items or records yet keeps the given head_revision, and it replaces any
// vault already stored under that id.
void SyncServer::invent_vault(const Uuid& account_id, const nb_proto::Vault& vault) {
  std::lock_guard lock(impl_->mutex);
  Vault v;
  v.id = vault.vault_id;
  v.account = account_id;
  v.head_revision = vault.head_revision;
  v.sealed_key = json_of(vault.sealed_key);
  v.meta = json_of(vault.meta);
  impl_->vaults[v.id] = std::move(v);
}

}  // namespace nb_test
