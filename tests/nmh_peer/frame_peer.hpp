// A stand-in for the application's browser bridge: it serves the per-user socket in a directory
// (nb_ipc::Listener), reads frames and answers each with what the test's function returns.
// A test of the host that needs the real bridge starts BrowserBridge in the directory instead.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "nb_ipc/socket.hpp"

namespace nb_test {

class FramePeer {
 public:
  // The reply payload for a request payload; nothing closes the connection without a reply.
  using Answer = std::function<std::optional<std::string>(std::string_view payload)>;

  // Answers the host's introduction with {"t":"ok"} and every other frame with `then`.
  static Answer introduced(Answer then);
  // Answers every frame with the frame itself.
  static Answer echo();

  // Binds the socket in `dir` (throws std::runtime_error with the error's text when it cannot).
  FramePeer(const std::filesystem::path& dir, Answer answer);
  FramePeer(const FramePeer&) = delete;
  FramePeer& operator=(const FramePeer&) = delete;
  // Stops accepting, ends every live connection, removes the socket file.
  ~FramePeer();

  struct Received {
    int connection;  // 0 for the first connection accepted, 1 for the next, ...
    std::string payload;
  };
  std::vector<Received> frames() const;
  int connections() const;

 private:
  void accept_loop();
  void serve(int index, std::shared_ptr<nb_ipc::Conn> conn);

  std::filesystem::path dir_;
  Answer answer_;
  std::optional<nb_ipc::Listener> listener_;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;
  std::vector<Received> frames_;
  std::vector<std::shared_ptr<nb_ipc::Conn>> conns_;
  std::vector<std::thread> threads_;
  std::thread accept_thread_;
};

}  // namespace nb_test
