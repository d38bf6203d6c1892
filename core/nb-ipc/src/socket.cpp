/*
 * Opens, accepts and runs local stream connections between processes of one user, with system
 * failures returned as values. Listener::bind_in checks the path, makes and checks the directory,
 * clears a stale entry and only then binds and listens; each step relies on the ones before it.
 * Both accept and connect_in ask the kernel for the peer's user before they hand out a Conn. Exact
 * reads and writes go through fill and drain, which turn partial transfers into whole ones. A new
 * descriptor stays in an Fd until it is released into its final owner, so an early return closes
 * it.
 */
#include "nb_ipc/socket.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fd.hpp"
#include "nb_ipc/socket_dir.hpp"
#include "nb_ipc/wait.hpp"

namespace nb_ipc {
namespace {

// The tests compare these texts word for word.
constexpr std::string_view kNotOwned = "IPC directory is not owned by this user";
constexpr std::string_view kAlreadyRunning = "Nimbrale is already running";
constexpr std::string_view kDifferentUser = "IPC peer is a different user";

// Lets bind_in and connect_in refuse a path that does not fit before they touch the file system.
std::expected<std::string, IpcError> joined_socket_path(const std::filesystem::path& dir) {
  auto path = socket_path(dir.native());
  if (!path)
    return std::unexpected(IpcError(IpcError::Kind::invalid_input, std::string(path.error())));
  return std::move(*path);
}

// The address with the length that bind and connect need beside it, which varies with the path.
struct UnixAddress {
  sockaddr_un addr{};
  socklen_t size = 0;
};

UnixAddress unix_address(const std::string& path) {
  UnixAddress a;
  a.addr.sun_family = AF_UNIX;
  std::memcpy(a.addr.sun_path, path.data(), path.size());  // socket_path bounds the size
  // A 103-byte path gives 2 + 103 + 1 = 106: the family, the path and its closing zero, which the
  // zeroed addr already holds.
  a.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return a;
}

std::expected<Fd, IpcError> stream_socket() {
  // SOCK_CLOEXEC sets the flag in the same call, so a fork and exec on another thread cannot slip
  // in between.
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return last_os_error();
  return fd;
}

// On false, errno is still the one connect set, and connect_in builds its error from it; nothing
// that may change errno belongs after the call.
bool connects(int fd, const std::string& path) {
  const UnixAddress a = unix_address(path);
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.size) == 0;
}

// The peer's process and effective user when the connection was made.
std::expected<ucred, IpcError> peer_credentials(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return last_os_error();
  return cred;
}

std::expected<uid_t, IpcError> peer_uid(int fd) {
  auto cred = peer_credentials(fd);
  if (!cred) return std::unexpected(cred.error());
  return cred->uid;
}

// mkdir -p, every directory it creates 0700.
std::expected<void, IpcError> make_dirs(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    // For /a/b/ the prefix grows as /, /a, /a/b; the root and the empty part after a trailing
    // slash need no mkdir.
    if (part.empty() || part == "/") continue;
    // EEXIST also comes back for a file or a link, so success here does not prove a directory;
    // check_dir settles that for the last part.
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return last_os_error();
  }
  return {};
}

// The directory itself (never a link to one) must be the user's; group and others lose access.
std::expected<void, IpcError> check_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return last_os_error();
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(IpcError(IpcError::Kind::permission_denied, std::string(kNotOwned)));
  }
  // The mask covers the group's and others' bits: 0755 & 077 is 055, so the mode becomes 0700,
  // while a 0700 directory is left alone.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return last_os_error();
  return {};
}

// Whatever lies at the socket path (a dangling link too) is stale unless someone answers there.
std::expected<void, IpcError> clear_stale(const std::string& path) {
  struct stat st {};
  // A failure here counts as nothing to clear; if something is in the way after all, bind reports
  // it.
  if (::lstat(path.c_str(), &st) != 0) return {};
  // A successful connect proves a live listener. The probe closes again at once, so the running
  // instance accepts a connection that ends without a byte.
  if (auto probe = stream_socket(); probe && connects(probe->get(), path)) {
    return std::unexpected(IpcError(IpcError::Kind::address_in_use, std::string(kAlreadyRunning)));
  }
  // Removes the entry itself, so the target of a link stays untouched.
  if (::unlink(path.c_str()) != 0) return last_os_error();
  return {};
}

// Gives a passed deadline an os_code() like any other system error, though no system call returned
// it.
std::unexpected<IpcError> timed_out() {
  return std::unexpected(IpcError::os(ETIMEDOUT));
}

// Fills the buffer by repeated reads, `read` behaving like Conn::read.
template <class Read>
std::expected<void, IpcError> fill(std::span<std::uint8_t> buffer, Read read) {
  while (!buffer.empty()) {
    auto n = read(buffer);
    if (!n) {
      if (n.error().os_code() == EINTR) continue;
      return std::unexpected(n.error());
    }
    // The buffer is not empty here, so zero means the peer has ended its stream. Bytes already
    // stored stay in the buffer, but their count is not reported.
    if (*n == 0) {
      return std::unexpected(
          IpcError(IpcError::Kind::unexpected_eof, "failed to fill whole buffer"));
    }
    buffer = buffer.subspan(*n);
  }
  return {};
}

// Sends every byte by repeated writes, `write` behaving like Conn::write.
template <class Write>
std::expected<void, IpcError> drain(std::span<const std::uint8_t> bytes, Write write) {
  while (!bytes.empty()) {
    auto n = write(bytes);
    if (!n) {
      if (n.error().os_code() == EINTR) continue;
      // Part of the bytes may already be sent by now, so the caller cannot simply send them all
      // again.
      return std::unexpected(n.error());
    }
    // Without this check a zero would repeat for ever, as the rest would not get shorter.
    if (*n == 0) {
      return std::unexpected(IpcError(IpcError::Kind::write_zero, "failed to write whole buffer"));
    }
    bytes = bytes.subspan(*n);
  }
  return {};
}

}  // namespace

// Assigning Conn(-1) closes the connection, as -1 marks an object that owns nothing.
Conn& Conn::operator=(Conn&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Conn::~Conn() {
  if (fd_ >= 0) ::close(fd_);
}

// A single recv: it may return less than asked. On an accepted connection a silent wait ends with
// EAGAIN, which fill passes on.
std::expected<std::size_t, IpcError> Conn::read(std::span<std::uint8_t> buffer) {
  const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
  if (n < 0) return last_os_error();
  return static_cast<std::size_t>(n);
}

std::expected<std::size_t, IpcError> Conn::write(std::span<const std::uint8_t> bytes) {
  // Linux has no per-socket SIGPIPE switch; the flag does it per send.
  const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (n < 0) return last_os_error();
  return static_cast<std::size_t>(n);
}

// The receive timeout of an accepted connection applies to each recv; only the overload with a
// deadline bounds the whole buffer.
std::expected<void, IpcError> Conn::read_exact(std::span<std::uint8_t> buffer) {
  return fill(buffer, [&](std::span<std::uint8_t> b) { return read(b); });
}

std::expected<void, IpcError> Conn::write_all(std::span<const std::uint8_t> bytes) {
  return drain(bytes, [&](std::span<const std::uint8_t> b) { return write(b); });
}

std::expected<std::size_t, IpcError> Conn::read(std::span<std::uint8_t> buffer, Deadline deadline) {
  for (;;) {
    // A deadline already passed still gets one poll without waiting, so bytes that are there are
    // read.
    if (!wait_ready(fd_, POLLIN, deadline)) return timed_out();
    // Should the readiness be gone by now, MSG_DONTWAIT gives EAGAIN instead of blocking, and the
    // loop waits again for what is left of the same deadline.
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EAGAIN && errno != EINTR) return last_os_error();
  }
}

// The deadline is a point in time, so many small reads do not extend it.
std::expected<void, IpcError> Conn::read_exact(std::span<std::uint8_t> buffer, Deadline deadline) {
  return fill(buffer, [&](std::span<std::uint8_t> b) { return read(b, deadline); });
}

std::expected<void, IpcError> Conn::write_all(std::span<const std::uint8_t> bytes,
                                              Deadline deadline) {
  return drain(bytes, [&](std::span<const std::uint8_t> b) -> std::expected<std::size_t, IpcError> {
    for (;;) {
      if (!wait_ready(fd_, POLLOUT, deadline)) return timed_out();
      // Takes only what fits; a blocking send would wait for room for the rest and outlast the
      // deadline.
      const ssize_t n = ::send(fd_, b.data(), b.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EAGAIN && errno != EINTR) return last_os_error();
    }
  });
}

// Consumes nothing, and is true for a closed peer as well, so the next read may still return 0.
bool Conn::wait_readable(Deadline deadline) {
  return wait_ready(fd_, POLLIN, deadline);
}

int Conn::peer_pid() const noexcept {
  const auto cred = peer_credentials(fd_);
  return cred ? cred->pid : -1;
}

// Ends a read blocked on another thread. The descriptor stays open until the destructor, so its
// number cannot be reused under that reader.
void Conn::shutdown() noexcept {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

std::expected<Listener, IpcError> Listener::bind_in(const std::filesystem::path& dir) {
  auto path = joined_socket_path(dir);
  if (!path) return std::unexpected(path.error());
  if (auto made = make_dirs(dir); !made) return std::unexpected(made.error());
  // Comes before clear_stale, so that nothing is removed from a directory of another user.
  if (auto checked = check_dir(dir); !checked) return std::unexpected(checked.error());
  if (auto cleared = clear_stale(*path); !cleared) return std::unexpected(cleared.error());

  auto fd = stream_socket();
  if (!fd) return std::unexpected(fd.error());
  const UnixAddress a = unix_address(*path);
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&a.addr), a.size) != 0) {
    return last_os_error();
  }
  // A negative backlog is the system's maximum (net.core.somaxconn).
  if (::listen(fd->get(), -1) != 0) return last_os_error();
  // The umask affects the mode bind gives the socket, so the exact one is set here; until then the
  // 0700 directory keeps other ordinary users out.
  if (::chmod(path->c_str(), 0600) != 0) return last_os_error();
  // The listener owns the path from here on. A failure after bind leaves the entry in place, and
  // the next bind_in clears it as stale.
  return Listener(fd->release(), std::move(*path));
}

Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    // Must run while path_ still names the old socket.
    release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Listener::~Listener() {
  release();
}

void Listener::release() noexcept {
  // A moved-from or released listener must not unlink, as the path may belong to another one by
  // now.
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

std::expected<Conn, IpcError> Listener::accept() {
  for (;;) {
    // A connection dropped by continue is closed here, as conn ends with each pass.
    Fd conn(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.get() < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    // Another user's process is dropped without a byte; so is one whose id cannot be read.
    if (auto uid = peer_uid(conn.get()); !uid || *uid != ::geteuid()) continue;
    const timeval timeout{.tv_sec = kReceiveTimeoutSeconds, .tv_usec = 0};
    if (::setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
      return last_os_error();
    }
    return Conn(conn.release());
  }
}

std::expected<AcceptWaker, IpcError> Listener::waker() const {
  // The duplicate refers to the same socket under a number of its own, so the waker can still use
  // it after the listener has closed its descriptor.
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return last_os_error();
  return AcceptWaker(fd);
}

AcceptWaker::~AcceptWaker() {
  if (fd_ >= 0) ::close(fd_);
}

void AcceptWaker::wake() noexcept {
  // Shutting down a listening socket, through any of its descriptors, fails its accept() calls.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

std::expected<Conn, IpcError> connect_in(const std::filesystem::path& dir) {
  auto path = joined_socket_path(dir);
  if (!path) return std::unexpected(path.error());
  auto fd = stream_socket();
  if (!fd) return std::unexpected(fd.error());
  if (!connects(fd->get(), *path)) return last_os_error();
  // At this end the credentials are those of the process that called listen, so they tell whose
  // listener answered, whatever the path says.
  auto uid = peer_uid(fd->get());
  if (!uid) return std::unexpected(uid.error());
  if (*uid != ::geteuid()) {
    return std::unexpected(
        IpcError(IpcError::Kind::permission_denied, std::string(kDifferentUser)));
  }
  return Conn(fd->release());
}

}  // namespace nb_ipc
