// nimbrale-nmh: the native-messaging host that browsers start. It relays each frame from
// standard input to the application's per-user socket unchanged and writes the reply back;
// when the application cannot be reached, or does not answer within a few seconds, it answers
// {"code":"unavailable","t":"error"} and tries again with the next frame.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "nb_ipc/socket_dir.hpp"
#include "nb_ipc/wait.hpp"
#include "nmh.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// How long the application has to take a request (or the introduction) and answer it; a busy
// or stuck application then gets the fallback reply, not a browser waiting for ever.
constexpr std::chrono::seconds kAnswerTime{5};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// `write` behaves like ::write.
template <class Write>
std::expected<void, nmh::Error> write_all(Write&& write, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(nmh::os_error(errno));
    if (n == 0) return std::unexpected(nmh::Error{"write zero", "failed to write whole buffer"});
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

template <class Write>
std::expected<void, nmh::Error> write_frame(Write&& write, std::span<const std::uint8_t> payload) {
  if (payload.size() > nmh::kMaxFrame) {
    return std::unexpected(nmh::Error{"invalid data", "frame too large"});
  }
  const auto header = nb_ipc::frame_header(static_cast<std::uint32_t>(payload.size()));
  if (auto sent = write_all(write, header); !sent) return sent;
  return write_all(write, payload);
}

auto reader(int fd) {
  return [fd](std::uint8_t* p, std::size_t n) { return ::read(fd, p, n); };
}
auto writer(int fd) {
  return [fd](const std::uint8_t* p, std::size_t n) { return ::write(fd, p, n); };
}

// The socket's reads and sends, each failing with ETIMEDOUT once the deadline has passed.
auto socket_reader(int fd, nb_ipc::Deadline deadline) {
  return [fd, deadline](std::uint8_t* p, std::size_t n) -> ssize_t {
    for (;;) {
      if (!nb_ipc::wait_ready(fd, POLLIN, deadline)) return errno = ETIMEDOUT, -1;
      const ssize_t got = ::recv(fd, p, n, MSG_DONTWAIT);
      if (got >= 0 || errno != EAGAIN) return got;
    }
  };
}
// Linux has no per-socket SIGPIPE switch; the flag does it per send.
auto socket_sender(int fd, nb_ipc::Deadline deadline) {
  return [fd, deadline](const std::uint8_t* p, std::size_t n) -> ssize_t {
    for (;;) {
      if (!nb_ipc::wait_ready(fd, POLLOUT, deadline)) return errno = ETIMEDOUT, -1;
      const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent >= 0 || errno != EAGAIN) return sent;
    }
  };
}

class Host {
 public:
  explicit Host(std::string origin) : origin_(std::move(origin)) {}
  ~Host() { disconnect(); }

  // The reply for one request frame: the application's, or the fallback.
  std::span<const std::uint8_t> relay(std::span<const std::uint8_t> request) {
    if (socket_ < 0 && !connect()) return fallback_;
    const auto deadline = Clock::now() + kAnswerTime;
    if (write_frame(socket_sender(socket_, deadline), request)) {
      if (auto reply = nmh::app_reply(nmh::read_frame(socket_reader(socket_, deadline)))) {
        reply_ = std::move(*reply);
        return reply_;
      }
    }
    disconnect();  // the application quit or broke the stream: reconnect with the next frame
    return fallback_;
  }

 private:
  bool connect() {
    const auto dir = nb_ipc::socket_dir(nb_ipc::program_dir());
    if (!dir) return false;
    const auto path = nb_ipc::socket_path(*dir);
    if (!path) return false;
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) return false;
    // An application whose queue of connections is full makes connect wait this long at most.
    const timeval limit{.tv_sec = kAnswerTime.count(), .tv_usec = 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path->data(), path->size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path->size() + 1);
    ucred peer{};
    socklen_t peer_size = sizeof peer;
    const bool connected =
        ::connect(socket_, reinterpret_cast<const sockaddr*>(&addr), size) == 0 &&
        ::getsockopt(socket_, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) == 0 &&
        peer.uid == ::geteuid();  // a socket of another user is never spoken to
    const auto deadline = Clock::now() + kAnswerTime;
    if (connected &&
        write_frame(socket_sender(socket_, deadline), bytes_of(nmh::hello_message(origin_)))) {
      if (nmh::hello_reply(nmh::read_frame(socket_reader(socket_, deadline)))) return true;
    }
    disconnect();
    return false;
  }

  void disconnect() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }

  std::string origin_;
  const Bytes fallback_ = Bytes(nmh::kFallbackReply.begin(), nmh::kFallbackReply.end());
  Bytes reply_;
  int socket_ = -1;
};

std::expected<void, nmh::Error> run(std::string origin) {
  Host host(std::move(origin));
  for (;;) {
    auto request = nmh::read_frame(reader(STDIN_FILENO));
    if (!request) return std::unexpected(request.error());
    if (!*request) return {};  // the browser closed the port between frames
    const auto reply = host.relay(**request);
    if (auto written = write_frame(writer(STDOUT_FILENO), reply); !written) return written;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Descriptors 0 to 2 that a parent left closed would otherwise be handed out to the socket.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ::open("/dev/null", O_RDWR);
  }
  // A browser that closed its end must give a write error, not kill the host.
  std::signal(SIGPIPE, SIG_IGN);

  const auto args =
      std::span<const char* const>(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0);
  const auto after_name = args.empty() ? args : args.subspan(1);
  if (auto done = run(nmh::origin_from_args(after_name)); !done) {
    const std::string line = done.error().line() + "\n";
    (void)write_all(writer(STDERR_FILENO), bytes_of(line));
    return 1;
  }
  return 0;
}
