// What the bridge's threads share besides the broker: the stop flag, the limits of what one
// local process may hold, the open connections (so that stopping ends them), what was turned
// away or cut short, and the threads themselves, owned here until they are joined.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "broker.hpp"
#include "nb_bridge/browser_bridge.hpp"
#include "nb_ipc/frame.hpp"
#include "nb_ipc/socket.hpp"

namespace nb_bridge {

inline constexpr std::uint32_t kMaxFrame = nb_ipc::kMaxFramePayload;

// Thread names: Linux allows 15 characters.
inline constexpr const char* kAcceptThreadName = "nb-bridge-accpt";
inline constexpr const char* kConnectionThreadName = "nb-bridge-conn";

// What one connection, and one local process, may hold of the bridge.
struct Limits {
  // Live connections, and of those from one process; one more is closed at once.
  std::size_t connections = 64;
  std::size_t connections_per_process = 16;
  // Waiting for a frame, then for the rest of it once its first byte came, and for a reply
  // to be read.
  std::chrono::milliseconds idle{std::chrono::seconds(nb_ipc::kReceiveTimeoutSeconds)};
  std::chrono::milliseconds frame{std::chrono::seconds(10)};
  std::chrono::milliseconds send{std::chrono::seconds(10)};
  // After a pairing request, before the connection's next frame is read.
  std::chrono::milliseconds pairing_pace{std::chrono::seconds(1)};
};

// Frames above this size are read into memory as their bytes arrive, like the others, but
// parsed and answered one at a time: parsing costs a multiple of the text, and a frame this
// small costs little however many connections send one.
inline constexpr std::size_t kSmallFrame = 16 * 1024;

// What the bridge turned away or cut short, and frames begun.
struct Counts {
  int refused = 0;  // connections over a limit
  int frame_timeouts = 0;
  int send_timeouts = 0;
  int paced = 0;         // connections held back after a pairing request
  int frames_begun = 0;  // frames of which the first payload bytes were read
  int ended = 0;         // connections served to their end
};

struct ConnectionHub {
  explicit ConnectionHub(Limits l = {}) : limits(l) {}

  const Limits limits;
  std::atomic<bool> stop{false};
  // Set before the accept thread starts; stopping wakes that thread through it.
  std::optional<nb_ipc::AcceptWaker> waker;
  // Held while a frame above kSmallFrame is parsed and answered.
  std::mutex large_frames;

  enum class Admission { admitted, refused, closing };
  // Refused (and counted) over a limit; closing once the bridge is stopping.
  Admission admit(const std::shared_ptr<nb_ipc::Conn>& conn);
  void untrack(const nb_ipc::Conn* conn);
  // Ends every tracked connection (their reads return the end of stream) and refuses new ones.
  void end_connections();

  void count(int Counts::*which);
  Counts counts();
  // True once `done` holds of the counts.
  bool wait_for(const std::function<bool(const Counts&)>& done, std::chrono::milliseconds timeout);

  // Starts one of the bridge's threads; false when none could be started.
  bool spawn(std::move_only_function<void()> body);
  // Joins the threads whose work has ended; the accept thread calls it between connections.
  void reap();
  // Joins every thread of the bridge (but the caller's own), also those that start meanwhile.
  void join_all();
  // Until `due` (true), or until the bridge is stopping (false).
  bool sleep_until(std::chrono::steady_clock::time_point due);
  // True once no thread of the bridge runs its work any more.
  bool wait_idle(std::chrono::milliseconds timeout);
  // True once a stop waits for the threads: a test holding a connection lets it go then.
  bool wait_joining(std::chrono::milliseconds timeout);

 private:
  struct Tracked {
    std::shared_ptr<nb_ipc::Conn> conn;
    int pid;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Tracked> conns_;
  Counts counts_;
  bool closing_ = false;
  bool joining_ = false;
  std::list<std::thread> threads_;
  std::vector<std::thread::id> ended_;  // threads whose work has ended, to be joined
  int working_ = 0;                     // threads whose work has not ended
};

// Serves one connection until it ends: one reply frame per request frame, in order. The
// connection's state is the caller's, for what it still owes once the connection is gone.
void serve(nb_ipc::Conn& conn, ConnState& state, Broker& broker, ConnectionHub& hub);

// The bridge's internals, for its tests.
struct Access {
  static const std::shared_ptr<Broker>& broker(const BrowserBridge& b) { return b.broker_; }
  static const std::shared_ptr<ConnectionHub>& hub(const BrowserBridge& b) { return b.hub_; }
  static CoreResult<std::shared_ptr<BrowserBridge>> start(
      std::shared_ptr<nb_ffi::VaultCore> core, std::string ipc_dir, std::string pairings_file,
      std::shared_ptr<BrowserBridgeUi> ui, std::shared_ptr<PairingKeyStore> keys, Limits limits) {
    return BrowserBridge::start_with(std::move(core), std::move(ipc_dir), std::move(pairings_file),
                                     std::move(ui), std::move(keys), limits);
  }
};

}  // namespace nb_bridge
