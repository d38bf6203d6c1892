// The per-user socket: the application listens on "nmh.sock" in a directory only its user can
// reach, and each end makes sure the process at the other end runs as the same user.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <utility>

#include "nb_ipc/error.hpp"
#include "nb_ipc/wait.hpp"

namespace nb_ipc {

// One connected stream socket, owned by one thread; destroying it closes the descriptor.
class Conn {
 public:
  // Takes ownership of a connected stream socket.
  explicit Conn(int fd) noexcept : fd_(fd) {}
  Conn(Conn&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Conn& operator=(Conn&& other) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  // Bytes received, 0 when the peer closed its end.
  std::expected<std::size_t, IpcError> read(std::span<std::uint8_t> buffer);
  // Bytes sent. A closed peer gives an error, never SIGPIPE.
  std::expected<std::size_t, IpcError> write(std::span<const std::uint8_t> bytes);
  // Fills the whole buffer; the stream ending first is "failed to fill whole buffer".
  std::expected<void, IpcError> read_exact(std::span<std::uint8_t> buffer);
  // Sends every byte; a send that moves nothing is "failed to write whole buffer".
  std::expected<void, IpcError> write_all(std::span<const std::uint8_t> bytes);

  // The same, each given up once the deadline has passed with the time-out error
  // ("Connection timed out (os error 110)"), however the peer paces its bytes.
  using Deadline = nb_ipc::Deadline;
  std::expected<std::size_t, IpcError> read(std::span<std::uint8_t> buffer, Deadline deadline);
  std::expected<void, IpcError> read_exact(std::span<std::uint8_t> buffer, Deadline deadline);
  std::expected<void, IpcError> write_all(std::span<const std::uint8_t> bytes, Deadline deadline);
  // Waits until a read would not block (bytes, or the peer's end); false once the deadline has
  // passed.
  bool wait_readable(Deadline deadline);

  // The id of the process that made the connection; -1 when the system does not say.
  int peer_pid() const noexcept;

  // Ends both directions at once: a read blocked on another thread returns 0, later writes fail.
  // Safe from any thread while this Conn is alive; the descriptor stays open until destruction.
  void shutdown() noexcept;

  int native_handle() const noexcept { return fd_; }

 private:
  int fd_ = -1;
};

// Ends a Listener's accept() blocked on another thread, even once the socket file is gone: a
// second descriptor of the listening socket, closed on destruction.
class AcceptWaker {
 public:
  AcceptWaker(AcceptWaker&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  AcceptWaker& operator=(AcceptWaker&&) = delete;
  ~AcceptWaker();

  // That accept(), and every later one, fails at once.
  void wake() noexcept;

 private:
  friend class Listener;
  explicit AcceptWaker(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

// The listening socket and the path of its socket file, used by one thread. Destroying it
// removes the socket file (ignoring a failure), then closes the socket.
class Listener {
 public:
  // Creates or checks the socket directory (0700, owned by the effective user), refuses when
  // another instance answers there ("Nimbrale is already running"), removes a stale socket file
  // and listens on "nmh.sock" (mode 0600).
  static std::expected<Listener, IpcError> bind_in(const std::filesystem::path& dir);

  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // Blocks until a process of the same user connects; others are closed unanswered. The
  // connection has a receive time-out of 600 seconds.
  std::expected<Conn, IpcError> accept();

  std::expected<AcceptWaker, IpcError> waker() const;

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  Listener(int fd, std::filesystem::path path) noexcept : fd_(fd), path_(std::move(path)) {}
  void release() noexcept;

  int fd_ = -1;
  std::filesystem::path path_;
};

// Receive time-out of an accepted connection.
inline constexpr int kReceiveTimeoutSeconds = 600;

// Connects to "nmh.sock" in `dir`; a peer of another user is "IPC peer is a different user".
// No time-out is set.
std::expected<Conn, IpcError> connect_in(const std::filesystem::path& dir);

}  // namespace nb_ipc
