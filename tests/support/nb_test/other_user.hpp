// Code run as another user: a forked child that drops to "nobody". Only root can switch users,
// so tests that need it skip elsewhere (with a message saying why).
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>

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

// The child's exit status, or -1 when it did not exit normally.
inline int wait_for(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace nb_test
