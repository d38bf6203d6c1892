// Code run as another user: a forked child that drops to "nobody". Only root can switch users,
// so tests that need it skip elsewhere (with a message saying why).
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace nb_test {

// The uid and gid of "nobody", when this process may become it.
struct OtherUser {
  uid_t uid;
  gid_t gid;
};
inline std::optional<OtherUser> other_user() {
  if (::geteuid() != 0) return std::nullopt;
  const passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr || pw->pw_uid == 0) return std::nullopt;
  return OtherUser{pw->pw_uid, pw->pw_gid};
}
inline constexpr const char* kNeedsRoot = "needs root to run a process as another user";

// A new directory `name` in `base` that belongs to `user`; `base` is opened to passing through
// (0711) so that the user reaches it. Nothing when that fails.
inline std::optional<std::filesystem::path> directory_of(OtherUser user,
                                                         const std::filesystem::path& base,
                                                         const char* name) {
  const std::filesystem::path dir = base / name;
  std::error_code ec;
  if (::chmod(base.c_str(), 0711) != 0 || !std::filesystem::create_directory(dir, ec) ||
      ::chown(dir.c_str(), user.uid, user.gid) != 0) {
    return std::nullopt;
  }
  return dir;
}

// Forks; the child drops to `user` and exits with body()'s result (127 when it cannot drop).
// Fork only while the calling program runs no other threads.
template <class Body>
pid_t fork_as(OtherUser user, Body&& body) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) {
    ::_exit(127);
  }
  ::_exit(body());
}

// Two pipes between a child forked with fork_as and its parent, made before the fork: the child
// says it is ready (and may send results), the parent tells it to finish. After the fork the
// parent calls parent_side(), which closes the child's ends, so that a child that ends early
// ends the parent's reads rather than hangs them. The child's calls make system calls only.
class ChildLink {
 public:
  ChildLink() : made_(::pipe(up_) == 0 && ::pipe(down_) == 0) {}
  ~ChildLink() {
    for (int fd : {up_[0], up_[1], down_[0], down_[1]})
      if (fd >= 0) ::close(fd);
  }
  ChildLink(const ChildLink&) = delete;
  ChildLink& operator=(const ChildLink&) = delete;
  bool made() const { return made_; }

  // In the child.
  bool send(const void* data, std::size_t size) const {
    return ::write(up_[1], data, size) == static_cast<ssize_t>(size);
  }
  bool ready() const { return send("r", 1); }
  // Readable once the parent says finish (or is gone).
  int finish_fd() const { return down_[0]; }
  bool wait_finish() const {
    char c;
    return ::read(down_[0], &c, 1) == 1;
  }

  // In the parent.
  void parent_side() {
    ::close(std::exchange(up_[1], -1));
    ::close(std::exchange(down_[0], -1));
  }
  bool receive(void* data, std::size_t size) const {
    return ::read(up_[0], data, size) == static_cast<ssize_t>(size);
  }
  bool wait_ready() const {
    char c;
    return receive(&c, 1);
  }
  bool finish() const { return ::write(down_[1], "d", 1) == 1; }

 private:
  int up_[2] = {-1, -1};
  int down_[2] = {-1, -1};
  bool made_;
};

// The child's exit status, or -1 when it did not exit normally.
inline int wait_for(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace nb_test
