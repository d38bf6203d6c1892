// Where the per-user socket lives. The application (through nb_ipc) and the native-messaging host
// (which links nothing of the core and includes this header alone) must find the same directory,
// so the rule is written down here once. Browsers start the host with no environment of their own
// choosing, so every step also works without one. Needs only libc and the standard library.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nb_ipc {

inline constexpr std::string_view kSocketName = "nmh.sock";
// Longest socket path accepted, in bytes (the shortest sun_path among the systems we speak to).
inline constexpr std::size_t kMaxSocketPath = 103;

inline constexpr const char* kIpcDirVariable = "NIMBRALE_IPC_DIR";
// Installed beside the host: <program dir>/../share/nimbrale/nimbrale-app-group names the
// application's per-user data directory under ~/.local/share.
inline constexpr std::string_view kGroupFile = "../share/nimbrale/nimbrale-app-group";
inline constexpr std::size_t kMaxGroupId = 128;
inline constexpr const char* kRuntimeDirVariable = "XDG_RUNTIME_DIR";
// A runtime directory path this long or longer is refused rather than cut.
inline constexpr std::size_t kMaxRuntimeDir = 1024;

inline constexpr std::string_view kSocketPathTooLong = "IPC socket path is too long";
inline constexpr std::string_view kSocketPathZeroByte = "IPC socket path contains a zero byte";

// "nmh.sock" joined to `dir` with one separator; refused when it cannot be a socket address.
inline std::expected<std::string, std::string_view> socket_path(std::string_view dir) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  path += kSocketName;
  if (path.size() > kMaxSocketPath) return std::unexpected(kSocketPathTooLong);
  if (path.find('\0') != std::string::npos) return std::unexpected(kSocketPathZeroByte);
  return path;
}

// A group identifier: 1 to 128 bytes of ASCII letters, digits, "." and "-", not starting with ".".
inline bool valid_group_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxGroupId || id.front() == '.') return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The group identifier in the text of a group file (white space around it is dropped).
inline std::optional<std::string> group_id_in(std::string_view text) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(space) - first + 1);
  if (!valid_group_id(text)) return std::nullopt;
  return std::string(text);
}

// The group identifier in the group file at `path`; nothing when the file is missing, unreadable
// or holds no valid identifier. A file too large to hold one in little space is not read further.
inline std::optional<std::string> group_file_id(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text(4096, '\0');
  std::size_t got = 0;
  bool ended = false;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = n == 0;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!ended) return std::nullopt;
  text.resize(got);
  return group_id_in(text);
}

// The effective user's home directory from the user database. $HOME is not read, so that the
// host and the application agree whatever environment each of them was started with.
inline std::optional<std::string> home_dir() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

// The socket directory inside the application's data directory named `group`.
inline std::string group_socket_dir(std::string_view home, std::string_view group) {
  std::string dir(home);
  if (dir.empty() || dir.back() != '/') dir += '/';
  dir += ".local/share/";
  dir += group;
  dir += "/ipc";
  return dir;
}

// True when `dir` is a directory itself (not a link to one) of user `uid` that gives group and
// others nothing: the shape of a runtime directory the login manager made for that user.
inline bool private_dir_of(const std::string& dir, uid_t uid) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
         (st.st_mode & 077) == 0;
}

// $XDG_RUNTIME_DIR when set and not empty; without it, /run/user/<euid> when that is the
// user's private directory. Nothing when neither applies or the variable is over-long.
inline std::optional<std::string> runtime_dir() {
  if (const char* value = std::getenv(kRuntimeDirVariable); value != nullptr && *value != '\0') {
    std::string dir(value);
    if (dir.size() >= kMaxRuntimeDir) return std::nullopt;
    return dir;
  }
  const uid_t uid = ::geteuid();
  std::string dir = "/run/user/" + std::to_string(uid);
  if (!private_dir_of(dir, uid)) return std::nullopt;
  return dir;
}

// The directory of the running program's own executable, or nothing when it cannot be read.
inline std::optional<std::string> program_dir() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return std::nullopt;
  path.resize(static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  path.resize(slash == 0 ? 1 : slash);
  return path;
}

// The socket directory, the first of these that applies:
//   1. $NIMBRALE_IPC_DIR when set and not empty, unchanged;
//   2. ~/.local/share/<group>/ipc, <group> being the trimmed, valid content of the group file
//      beside the host program in `host_program_dir` and ~ the home directory of home_dir();
//      the directory need not exist yet. The vault may follow $XDG_DATA_HOME elsewhere; the
//      socket does not, because the host cannot see that variable;
//   3. runtime_dir() + "/nimbrale".
// A missing or invalid group file or an unknown home falls through to 3; nothing when 3 fails.
// The host passes its own directory; the application passes the directory of the host it
// installs (program_dir() when both programs lie side by side).
inline std::optional<std::string> socket_dir(std::optional<std::string_view> host_program_dir) {
  if (const char* value = std::getenv(kIpcDirVariable); value != nullptr && *value != '\0') {
    return std::string(value);
  }
  if (host_program_dir) {
    std::string file(*host_program_dir);
    if (file.empty() || file.back() != '/') file += '/';
    file += kGroupFile;
    const auto group = group_file_id(file);
    const auto home = home_dir();
    if (group && home) return group_socket_dir(*home, *group);
  }
  if (auto dir = runtime_dir()) return *dir + "/nimbrale";
  return std::nullopt;
}

}  // namespace nb_ipc
