/*
 * Serves a socket with one accepting thread and one more thread per connection, each reading a
 * frame, recording it and writing back what the answer function returns. The mutex guards the
 * recorded frames, the connections and the thread list, but is not held while the answer function
 * runs, so that function may be called from several threads at once.
 */
#include "frame_peer.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "nb_ipc/frame.hpp"

namespace nb_test {

FramePeer::Answer FramePeer::introduced(Answer then) {
  return [then = std::move(then)](std::string_view payload) -> std::optional<std::string> {
    // Parses without exceptions: a payload that is not JSON yields a discarded value, fails
    // is_object and goes on to `then`.
    const auto value = nlohmann::json::parse(payload, nullptr, false);
    if (value.is_object() && value.value("t", "") == "nmh_hello") return R"({"t":"ok"})";
    return then(payload);
  };
}

FramePeer::Answer FramePeer::echo() {
  return [](std::string_view payload) { return std::string(payload); };
}

FramePeer::FramePeer(const std::filesystem::path& dir, Answer answer)
    : dir_(dir), answer_(std::move(answer)) {
  auto bound = nb_ipc::Listener::bind_in(dir);
  if (!bound) throw std::runtime_error(bound.error().text());
  listener_.emplace(std::move(*bound));
  // Started last, because accept_loop uses listener_ at once.
  accept_thread_ = std::thread([this] { accept_loop(); });
}

FramePeer::~FramePeer() {
  // Set before the connection below, so the accept loop that it wakes sees the flag and ends.
  stopping_ = true;
  (void)nb_ipc::connect_in(dir_);  // wakes the accept loop
  accept_thread_.join();
  listener_.reset();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (auto& conn : conns_)
      conn->shutdown();
    // Moved out and joined after the lock is released: serve takes mutex_ to record a frame, and
    // joining it under the lock could deadlock.
    threads.swap(threads_);
  }
  for (auto& t : threads)
    t.join();
}

void FramePeer::accept_loop() {
  while (!stopping_) {
    auto conn = listener_->accept();
    // The connection that wakes the loop during shutdown is dropped here, so it gets no index or
    // thread.
    if (!conn || stopping_) continue;
    auto shared = std::make_shared<nb_ipc::Conn>(std::move(*conn));
    std::lock_guard lock(mutex_);
    const int index = static_cast<int>(conns_.size());
    conns_.push_back(shared);
    threads_.emplace_back([this, index, shared] { serve(index, shared); });
  }
}

void FramePeer::serve(int index, std::shared_ptr<nb_ipc::Conn> conn) {
  // However serving ends, the host sees the connection close (the descriptor itself stays
  // open until the peer is destroyed, so that ~FramePeer may still shut it down).
  struct Hangup {
    nb_ipc::Conn& conn;
    ~Hangup() { conn.shutdown(); }
  } hangup{*conn};
  for (;;) {
    nb_ipc::FrameHeader header;
    if (!conn->read_exact(header)) return;
    const std::uint32_t n = nb_ipc::frame_length(header);
    std::string payload(n, '\0');
    if (!conn->read_exact(std::span(reinterpret_cast<std::uint8_t*>(payload.data()), n))) return;
    {
      // Recorded before the answer is sent, so a test that has its reply also finds the frame in
      // frames().
      std::lock_guard lock(mutex_);
      frames_.push_back({index, payload});
    }
    const auto reply = answer_(payload);
    if (!reply) return;
    const std::string out = nb_ipc::framed(*reply);
    if (!conn->write_all(
            std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()))) {
      return;
    }
  }
}

std::vector<FramePeer::Received> FramePeer::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

int FramePeer::connections() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(conns_.size());
}

}  // namespace nb_test
