/*
 * Checks which directory the IPC socket goes into and how its path is formed. The table fixes the
 * order of the sources: NIMBRALE_IPC_DIR, then a group name from a file under the share directory
 * next to bin, then XDG_RUNTIME_DIR. The other tests cover the fallback without variables and the
 * limits of the joined path. EnvGuard changes the environment of the whole process, so no other
 * thread may use it meanwhile.
 */
#include "nb_ipc/socket_dir.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <fstream>

#include "nb_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Sets (or, with nothing, unsets) an environment variable for the life of the guard.
class EnvGuard {
 public:
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied at once, since the setenv below may invalidate the pointer from getenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not copied, so the name must outlive the guard; the tests pass literals.
  const char* name_;
  // Nothing means the variable was unset, which is restored differently from an empty value.
  std::optional<std::string> old_;
};

// Needs an entry for the effective user, as getpwuid gives null without one.
std::string home() {
  return ::getpwuid(::geteuid())->pw_dir;
}

TEST(SocketDir, TheFirstRuleThatApplies) {
  const std::string group_dir = home() + "/.local/share/group.x.y/ipc";
  const std::string id128(128, 'g');
  struct Case {
    std::optional<std::string> ipc_env;
    std::optional<std::string> group_file;  // nothing: no file
    std::optional<std::string> runtime_env;
    std::optional<std::string> expected;
  };
  // A refused group name falls through to the runtime directory. 128 letters pass and 129 do not;
  // the 9 bytes of group.x.y with 4086 newlines make 4095 and pass, one more makes 4096 and does
  // not. A runtime directory of 1023 bytes passes, while 1024 leaves no result at all.
  const Case cases[] = {
      {"/x/ipc", " group.x.y\n", "/r", "/x/ipc"},
      {"", " group.x.y\n", "/r", group_dir},  // an empty variable is ignored
      {std::nullopt, "group.x.y", std::nullopt, group_dir},
      {std::nullopt, id128, "/r", home() + "/.local/share/" + id128 + "/ipc"},
      {std::nullopt, id128 + "g", "/r", "/r/nimbrale"},
      {std::nullopt, ".x", "/r", "/r/nimbrale"},
      {std::nullopt, "a_b", "/r", "/r/nimbrale"},
      {std::nullopt, "group x", "/r", "/r/nimbrale"},
      {std::nullopt, "", "/r", "/r/nimbrale"},
      {std::nullopt, "gr\xc3\xbcp", "/r", "/r/nimbrale"},
      {std::nullopt, "\xff", "/r", "/r/nimbrale"},
      {std::nullopt, "group.x.y" + std::string(4086, '\n'), "/r", group_dir},
      {std::nullopt, "group.x.y" + std::string(4087, '\n'), "/r",
       "/r/nimbrale"},  // 4 KiB: not read on
      {std::nullopt, std::nullopt, "/r", "/r/nimbrale"},
      {std::nullopt, std::nullopt, std::string(1023, 'r'), std::string(1023, 'r') + "/nimbrale"},
      {std::nullopt, std::nullopt, std::string(1024, 'r'), std::nullopt},
  };
  const EnvGuard no_home("HOME", "/nonexistent");  // the user database decides, not $HOME
  for (const auto& c : cases) {
    // Cut to 40 characters, as some rows hold kilobytes.
    SCOPED_TRACE(c.group_file.value_or("(no group file)").substr(0, 40));
    nb_test::TempDir tmp;
    fs::create_directories(tmp / "bin");
    if (c.group_file) {
      fs::create_directories(tmp / "share" / "nimbrale");
      std::ofstream(tmp / "share" / "nimbrale" / "nimbrale-app-group", std::ios::binary)
          << *c.group_file;
    }
    const EnvGuard ipc("NIMBRALE_IPC_DIR", c.ipc_env);
    const EnvGuard runtime("XDG_RUNTIME_DIR", c.runtime_env);
    EXPECT_EQ(nb_ipc::socket_dir((tmp / "bin").string()), c.expected);
  }
}

TEST(SocketDir, WithoutAnEnvironmentTheRuntimeDirectoryIsTheUsersPrivateOne) {
  const EnvGuard ipc("NIMBRALE_IPC_DIR", std::nullopt);
  const EnvGuard runtime("XDG_RUNTIME_DIR", std::nullopt);
  const std::string run_user = "/run/user/" + std::to_string(::geteuid());
  // Whether this directory exists depends on the machine, so the expectation follows
  // private_dir_of, which is tested on its own below.
  const bool usable = nb_ipc::private_dir_of(run_user, ::geteuid());
  EXPECT_EQ(nb_ipc::socket_dir(std::nullopt),
            usable ? std::optional(run_user + "/nimbrale") : std::nullopt);

  nb_test::TempDir tmp;  // 0700, ours
  EXPECT_TRUE(nb_ipc::private_dir_of(tmp.path(), ::geteuid()));
  // Asking for a different uid plays the part of a foreign owner without needing root.
  EXPECT_FALSE(nb_ipc::private_dir_of(tmp.path(), ::geteuid() + 1));
  fs::create_directory_symlink(tmp.path(), tmp / "link");
  EXPECT_FALSE(nb_ipc::private_dir_of(tmp / "link", ::geteuid()));
  fs::create_directory(tmp / "open");
  ASSERT_EQ(::chmod((tmp / "open").c_str(), 0750), 0);
  EXPECT_FALSE(nb_ipc::private_dir_of(tmp / "open", ::geteuid()));
  std::ofstream(tmp / "file") << "x";
  // Owner and mode are right here, so only the file type can cause the refusal.
  ASSERT_EQ(::chmod((tmp / "file").c_str(), 0600), 0);
  EXPECT_FALSE(nb_ipc::private_dir_of(tmp / "file", ::geteuid()));
}

TEST(SocketDir, TheSocketPathIsJoinedOnceAndMustFitAnAddress) {
  EXPECT_EQ(nb_ipc::socket_path("/a/b"), "/a/b/nmh.sock");
  EXPECT_EQ(nb_ipc::socket_path("/a/b/"), "/a/b/nmh.sock");
  // 94 + 9 for "/nmh.sock" is 103, the longest path accepted; 95 + 9 is 104.
  EXPECT_EQ(nb_ipc::socket_path(std::string(94, 'd')).value().size(), 103u);
  EXPECT_EQ(nb_ipc::socket_path(std::string(95, 'd')).error(), "IPC socket path is too long");
  // The explicit length keeps the zero byte, where the literal alone would end.
  EXPECT_EQ(nb_ipc::socket_path(std::string("/a\0b", 4)).error(),
            "IPC socket path contains a zero byte");
}

}  // namespace
