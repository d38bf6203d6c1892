// What the bridge's threads share besides the broker: the stop flag, the open connections (so
// that stopping ends them) and a count of the threads still running.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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

struct Runtime {
  std::atomic<bool> stop{false};

  // False once the bridge is stopping: the caller closes the connection instead.
  bool track(const std::shared_ptr<nb_ipc::Conn>& conn);
  void untrack(const nb_ipc::Conn* conn);
  // Ends every tracked connection (their reads return the end of stream) and refuses new ones.
  void end_connections();

  void thread_begins();
  void thread_ends();
  // True once no thread of the bridge runs any more.
  bool wait_idle(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<std::shared_ptr<nb_ipc::Conn>> conns_;
  bool closing_ = false;
  int threads_ = 0;
};

// Serves one connection until it ends: one reply frame per request frame, in order.
void serve(nb_ipc::Conn& conn, Broker& broker);

// The bridge's internals, for its tests.
struct Access {
  static const std::shared_ptr<Broker>& broker(const BrowserBridge& b) { return b.broker_; }
  static const std::shared_ptr<Runtime>& runtime(const BrowserBridge& b) { return b.runtime_; }
};

}  // namespace nb_bridge
