/*
 * Starts a child process on three pipes and talks to it in length-prefixed frames. The parent's
 * pipe ends are kept as descriptors, with -1 for one that is closed. wait() collects the child
 * once, keeps its status and then reads standard error, so later calls and the destructor never
 * wait for the same process again.
 */
#include "host_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace nb_test {
namespace {

// Close-on-exec keeps the parent's ends out of the child, while the copies made by dup2 lose the
// flag and survive. A child holding the write end of its own input would never see it end.
void make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
}

// Setting -1 makes a second close harmless, as when the destructor follows close_stdin.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

HostProcess::HostProcess(HostOptions options) {
  ::signal(SIGPIPE, SIG_IGN);  // writing to a host that has ended must fail, not end the test
  int in[2], out[2], err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // File actions run in the order they were added, so closing comes after the dup2 calls: with
  // closed = {2} the child gets the pipe as 2 and then loses it.
  for (const int fd : options.closed)
    posix_spawn_file_actions_addclose(&actions, fd);

  std::string program = options.program.string();
  std::vector<char*> argv{program.data()};
  for (auto& a : options.args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // Points into options.env, which must live until the spawn returns. With no entries the list is
  // just the null, an empty environment.
  std::vector<char*> envp;
  for (auto& e : options.env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  // The host starts with SIGPIPE at its default, whatever this test program ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's ends were closed above; an open copy of out[1] here would keep stdout_ from
  // reaching end of file.
  stdin_ = in[1];
  stdout_ = out[0];
  stderr_ = err[0];
  // posix_spawn returns the error number itself and does not promise to set errno.
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
}

HostProcess::~HostProcess() {
  // A status means the child was already collected, and its pid may by now belong to another
  // process.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  close_fd(stdin_);
  close_fd(stdout_);
  close_fd(stderr_);
}

bool HostProcess::write(std::string_view bytes) {
  // A pipe may take part of the bytes, so the loop goes on with the rest.
  while (!bytes.empty()) {
    const ssize_t n = ::write(stdin_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> HostProcess::read_frame(std::chrono::milliseconds wait) {
  // One deadline covers header and payload: with a wait of 20 s, a header that arrives after 15 s
  // leaves 5 s for the payload.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto read_exact = [&](char* p, std::size_t n) {
    while (n > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd pfd{.fd = stdout_, .events = POLLIN, .revents = 0};
      if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
      const ssize_t got = ::read(stdout_, p, n);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  };
  nb_ipc::FrameHeader header;
  if (stdout_ < 0 || !read_exact(reinterpret_cast<char*>(header.data()), header.size()))
    return std::nullopt;
  const std::uint32_t n = nb_ipc::frame_length(header);
  std::string payload(n, '\0');
  if (!read_exact(payload.data(), n)) return std::nullopt;
  return payload;
}

void HostProcess::close_stdin() {
  close_fd(stdin_);
}

void HostProcess::close_stdout() {
  close_fd(stdout_);
}

std::string HostProcess::rest_of_stdout() {
  std::string out;
  char buffer[4096];
  for (ssize_t n; stdout_ >= 0 && (n = ::read(stdout_, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

int HostProcess::wait() {
  if (!status_) {
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    // Exit code 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    char buffer[4096];
    for (ssize_t n; (n = ::read(stderr_, buffer, sizeof buffer)) > 0;) {
      stderr_text_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return *status_;
}

std::string HostProcess::stderr_text() {
  wait();
  return stderr_text_;
}

}  // namespace nb_test
