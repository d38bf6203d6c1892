/*
 * Runs listeners, connections and the checks on the peer's user against real sockets in temporary
 * directories. Apart from the blocked read and the tests with a second user, both ends live on one
 * thread: a connect succeeds once it is queued, so the client can connect and even send before
 * accept is called. The OtherUser tests fork a child under another user's id, keep it in step
 * through ChildLink, and are skipped when there is no such user. The expected error texts and
 * numbers are those of Linux.
 */
#include "nb_ipc/socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "nb_test/other_user.hpp"
#include "nb_test/temp_dir.hpp"
#include "nb_test/unix_socket.hpp"

namespace {

namespace fs = std::filesystem;
using nb_ipc::IpcError;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

// A view without a copy, so the text must outlive the span; the tests pass literals.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// True once the thread waits in recv(2), as the kernel tells (recv is recvfrom underneath).
bool waits_in_recv(pid_t tid) {
  std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  // A thread that is not blocked has the word "running" here instead of a number; the extraction
  // then fails and leaves a value that is not SYS_recvfrom.
  syscall >> number;
  return number == SYS_recvfrom;
}

// A socket bound at `path` and closed again: what a crashed instance leaves behind.
void leave_dead_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un addr = nb_test::unix_address(path.c_str());
  // Closing the descriptor does not remove the file that bind made, so a later connect finds it
  // and is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

// A connected pair through a listener in `dir`: the accepted end and the connecting end.
struct Pair {
  // Declared first and so destroyed last: both connections close before the listener removes its
  // path.
  nb_ipc::Listener listener;
  nb_ipc::Conn client;
  nb_ipc::Conn server;
};
Pair connected_pair(const fs::path& dir) {
  auto listener = nb_ipc::Listener::bind_in(dir);
  EXPECT_TRUE(listener) << listener.error().text();
  auto client = nb_ipc::connect_in(dir);
  EXPECT_TRUE(client) << client.error().text();
  auto server = listener->accept();
  EXPECT_TRUE(server) << server.error().text();
  // Moving the listener keeps the socket file alive; the emptied local one must not unlink it on
  // return.
  return {std::move(*listener), std::move(*client), std::move(*server)};
}

TEST(Listener, SocketPathOf103BytesBindsAndOneMoreIsRefusedBeforeAnythingIsCreated) {
  nb_test::TempDir tmp;
  const std::string base = tmp.path().string() + "/";
  // With a base of 20 bytes this adds 103 - 20 - 9 = 74 letters, and 20 + 74 + 9 is 103 again. The
  // base may have at most 94 bytes, or the unsigned subtraction wraps.
  const std::string fits = base + std::string(103 - base.size() - 9, 'd');  // + "/nmh.sock"
  const std::string over = fits + "x";
  ASSERT_EQ((fs::path(fits) / "nmh.sock").string().size(), 103u);

  auto ok = nb_ipc::Listener::bind_in(fits);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->path().string().size(), 103u);

  auto refused = nb_ipc::Listener::bind_in(over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            IpcError(IpcError::Kind::invalid_input, "IPC socket path is too long"));
  // The length is checked before make_dirs, so not even the directory appears.
  EXPECT_FALSE(fs::exists(over));
  EXPECT_EQ(nb_ipc::connect_in(over).error().text(), "IPC socket path is too long");
}

TEST(Listener, CreatesMissingDirectoriesOwnerOnlyAndTightensAnOpenOne) {
  nb_test::TempDir tmp;
  const fs::path dir = tmp / "a" / "b" / "ipc";
  {
    // The block ends the listener's life, so that the check after it sees what the destructor
    // leaves.
    auto listener = nb_ipc::Listener::bind_in(dir);
    ASSERT_TRUE(listener) << listener.error().text();
    // The parents made on the way must be as closed as the last directory.
    EXPECT_EQ(mode_of(tmp / "a"), S_IFDIR | 0700);
    EXPECT_EQ(mode_of(tmp / "a" / "b"), S_IFDIR | 0700);
    EXPECT_EQ(mode_of(dir), S_IFDIR | 0700);
    EXPECT_EQ(mode_of(dir / "nmh.sock"), S_IFSOCK | 0600);
  }
  EXPECT_FALSE(fs::exists(dir / "nmh.sock"));  // removed with the listener

  // An existing directory of the user's own is tightened, not refused.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  auto again = nb_ipc::Listener::bind_in(dir);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(mode_of(dir), S_IFDIR | 0700);
}

TEST(Listener, RefusesADirectoryThatIsNotTheUsersOwn) {
  nb_test::TempDir tmp;
  fs::create_directory(tmp / "real");
  // The target is the user's own directory, so being a link is the only ground for refusal.
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  std::ofstream(tmp / "file") << "x";
  std::vector<fs::path> dirs = {tmp / "link", tmp / "file"};
  // With a second user the foreign directory is a real one; otherwise the root of the file system
  // takes its place, which an ordinary user does not own.
  if (const auto other = nb_test::other_user()) {
    const auto theirs = nb_test::directory_of(*other, tmp.path(), "theirs");
    ASSERT_TRUE(theirs);
    dirs.push_back(*theirs);
  } else {
    dirs.push_back("/");  // root's
  }
  for (const auto& dir : dirs) {
    auto refused = nb_ipc::Listener::bind_in(dir);
    ASSERT_FALSE(refused) << dir;
    EXPECT_EQ(refused.error(), IpcError(IpcError::Kind::permission_denied,
                                        "IPC directory is not owned by this user"))
        << dir;
  }
  // The refusal comes before bind, so nothing was created through the link.
  EXPECT_FALSE(fs::exists(tmp / "real" / "nmh.sock"));
}

TEST(Listener, ASecondInstanceIsRefusedAndTheFirstKeepsServing) {
  nb_test::TempDir tmp;
  auto first = nb_ipc::Listener::bind_in(tmp.path());
  ASSERT_TRUE(first);
  // The probe in clear_stale gets through to the first listener, so the function returns before
  // its unlink and the path keeps working below.
  auto second = nb_ipc::Listener::bind_in(tmp.path());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            IpcError(IpcError::Kind::address_in_use, "Nimbrale is already running"));

  auto client = nb_ipc::connect_in(tmp.path());
  ASSERT_TRUE(client) << client.error().text();
  // The bytes wait in the socket until its other end is accepted further down.
  ASSERT_TRUE(client->write_all(bytes("hi")));
  // The second instance's probe is in the backlog first; it closed without a byte.
  auto probe = first->accept();
  ASSERT_TRUE(probe);
  std::uint8_t b[2];
  // Zero is the end of the stream that the closed probe left behind.
  EXPECT_EQ(probe->read(b).value(), 0u);
  auto served = first->accept();
  ASSERT_TRUE(served);
  ASSERT_TRUE(served->read_exact(b));
  EXPECT_EQ(std::string(b, b + 2), "hi");
}

TEST(Listener, WhateverIsLeftAtTheSocketPathIsReplacedWithoutFollowingIt) {
  struct Case {
    const char* name;
    // Puts the leftover into the directory before the listener binds there.
    void (*leave)(const fs::path& dir);
  };
  const Case cases[] = {
      {"a crashed instance's socket", [](const fs::path& d) { leave_dead_socket(d / "nmh.sock"); }},
      {"a regular file", [](const fs::path& d) { std::ofstream(d / "nmh.sock") << "stale"; }},
      {"a link to a regular file",
       [](const fs::path& d) {
         std::ofstream(d / "victim") << "keep me";
         fs::create_symlink(d / "victim", d / "nmh.sock");
       }},
      {"a dangling link",
       [](const fs::path& d) { fs::create_symlink(d / "gone", d / "nmh.sock"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nb_test::TempDir tmp;
    c.leave(tmp.path());
    auto listener = nb_ipc::Listener::bind_in(tmp.path());
    ASSERT_TRUE(listener) << listener.error().text();
    EXPECT_EQ(mode_of(tmp / "nmh.sock"), S_IFSOCK | 0600);
    // The new socket must answer, not just exist; this connection is closed again at once.
    EXPECT_TRUE(nb_ipc::connect_in(tmp.path()));
    // Only the link to a regular file creates a victim. Its unchanged content shows that the link
    // was removed and not written through.
    if (fs::exists(tmp / "victim")) {
      std::ifstream in(tmp / "victim");
      std::string content((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(content, "keep me");
    }
  }
}

TEST(Listener, AcceptedConnectionsGiveUpAfter600SilentSeconds) {
  nb_test::TempDir tmp;
  auto pair = connected_pair(tmp.path());
  timeval timeout{};
  socklen_t size = sizeof timeout;
  // Reads the setting back from the kernel, as waiting for it to take effect would last ten
  // minutes.
  ASSERT_EQ(::getsockopt(pair.server.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, &size), 0);
  EXPECT_EQ(timeout.tv_sec, 600);
  ASSERT_EQ(::getsockopt(pair.client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, &size), 0);
  EXPECT_EQ(timeout.tv_sec, 0);  // the connecting side waits as long as the bridge takes
}

TEST(Conn, ExactReadsAndWritesAndTheirEnds) {
  nb_test::TempDir tmp;
  auto pair = connected_pair(tmp.path());
  ASSERT_TRUE(pair.client.write_all(bytes("hello")));
  std::uint8_t got[5];
  ASSERT_TRUE(pair.server.read_exact(got));
  EXPECT_EQ(std::string(got, got + 5), "hello");

  ASSERT_TRUE(pair.client.write_all(bytes("ab")));
  pair.client = nb_ipc::Conn(-1);  // closes the client end
  // The first recv gets 2 of the 5 bytes, the next asks for the other 3 and gets 0, which becomes
  // unexpected_eof.
  auto short_read = pair.server.read_exact(got);
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error(),
            IpcError(IpcError::Kind::unexpected_eof, "failed to fill whole buffer"));

  // A closed peer is an error value; without MSG_NOSIGNAL SIGPIPE would end this test program.
  std::vector<std::uint8_t> big(1 << 20, 'x');
  std::expected<void, IpcError> sent;
  // A default expected<void> holds success, so the loop starts; it sends up to 4 MiB and stops at
  // the first failure, without relying on the very first send to fail.
  for (int i = 0; i < 4 && sent; ++i)
    sent = pair.server.write_all(big);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().os_code(), EPIPE);
  EXPECT_EQ(sent.error().text(), "Broken pipe (os error 32)");
}

// However the peer paces its bytes: a read waits for bytes until the deadline, a send until the
// peer has taken them.
TEST(Conn, DeadlinesEndWaitsForASlowPeer) {
  nb_test::TempDir tmp;
  auto pair = connected_pair(tmp.path());
  // Called anew for each wait, so each one gets its own 50 milliseconds.
  const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(50); };
  std::uint8_t got[3];
  ASSERT_TRUE(pair.client.write_all(bytes("ab")));
  // Two bytes come for three places: the read takes them, then waits for the third until the
  // deadline and reports ETIMEDOUT, which is 110.
  auto read = pair.server.read_exact(got, soon());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "Connection timed out (os error 110)");
  EXPECT_FALSE(pair.server.wait_readable(soon()));  // the two bytes were read
  ASSERT_TRUE(pair.client.write_all(bytes("c")));
  EXPECT_TRUE(pair.server.wait_readable(soon()));
  // A plain read returns with the one byte it finds and does not wait to fill all three places.
  EXPECT_EQ(pair.server.read(got, soon()).value(), 1u);

  // A peer that never reads: the sends fill its buffers, then wait no longer than the deadline.
  const std::vector<std::uint8_t> big(16 << 20, 'x');
  // A blocking send would sit on the rest of the 16 MiB and never look at the deadline again, so
  // this also proves that each send returns early.
  auto sent = pair.server.write_all(big, soon());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().os_code(), ETIMEDOUT);
  // Both ends belong to this process, so the peer's id is its own.
  EXPECT_EQ(pair.client.peer_pid(), ::getpid());
}

TEST(Conn, ShutdownEndsAReadBlockedOnAnotherThread) {
  nb_test::TempDir tmp;
  auto pair = connected_pair(tmp.path());
  // Starts as an error, so that the checks below cannot pass unless the read has stored its
  // result.
  std::expected<std::size_t, IpcError> result = std::unexpected(IpcError(IpcError::Kind::os, ""));
  // Shared with the polling loop while the thread runs, hence atomic; 0 means the reader has not
  // started. The plain result is read only after join.
  std::atomic<pid_t> reader_tid = 0;
  std::thread reader([&] {
    reader_tid = ::gettid();
    std::uint8_t b[1];
    result = pair.server.read(b);
  });
  // The shutdown must come while the read blocks, not before it starts.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The time limit turns a reader that never blocks, or a kernel file that cannot be read, into a
  // failed test instead of an endless loop.
  while ((reader_tid == 0 || !waits_in_recv(reader_tid)) &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::yield();
  // Kept for later and not asserted here: leaving the test before join would destroy a running
  // std::thread, which terminates the program.
  const bool blocked = waits_in_recv(reader_tid);
  pair.server.shutdown();
  reader.join();
  ASSERT_TRUE(blocked);
  ASSERT_TRUE(result);
  // The shutdown ends the stream, so the blocked read returns 0 and not an error.
  EXPECT_EQ(*result, 0u);
  std::uint8_t b[1];
  EXPECT_EQ(pair.client.read(b).value(), 0u);  // the other end sees the close too
}

TEST(ConnectIn, NobodyListeningIsTheSystemError) {
  nb_test::TempDir tmp;
  auto missing = nb_ipc::connect_in(tmp.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IpcError::Kind::os);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  // With the file present but nobody behind it the error changes from ENOENT, 2, to ECONNREFUSED,
  // 111.
  leave_dead_socket(tmp / "nmh.sock");
  EXPECT_EQ(nb_ipc::connect_in(tmp.path()).error().text(), "Connection refused (os error 111)");
}

TEST(OtherUser, AcceptDropsAnotherUsersConnectionWithoutAByte) {
  const auto other = nb_test::other_user();
  if (!other) GTEST_SKIP() << nb_test::kNeedsRoot;
  nb_test::TempDir tmp;
  auto listener = nb_ipc::Listener::bind_in(tmp.path());
  ASSERT_TRUE(listener);
  // Let the other user reach the socket at all; the peer check is then the only wall.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(listener->path().c_str(), 0666), 0);

  nb_test::ChildLink link;
  ASSERT_TRUE(link.made());
  const std::string path = listener->path().string();
  const pid_t child = nb_test::fork_as(*other, [&] {
    const int fd = nb_test::connect_unix(path.c_str());
    // The exit code tells the failures apart: 2 for no connection, 1 for a byte or a read error,
    // and 0 for the expected end of the stream.
    if (fd < 0) return 2;
    (void)link.ready();
    char b;
    return ::read(fd, &b, 1) == 0 ? 0 : 1;  // 0: closed without a byte
  });
  link.parent_side();
  // The child is connected once this returns, which puts its connection ahead of ours in the
  // queue.
  ASSERT_TRUE(link.wait_ready());
  auto mine = nb_ipc::connect_in(tmp.path());
  ASSERT_TRUE(mine);
  // Were the other user let in, the byte would go to the child: fail then, do not hang.
  const timeval limit{.tv_sec = 10, .tv_usec = 0};
  ASSERT_EQ(::setsockopt(mine->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);

  auto accepted = listener->accept();  // skips the other user's connection, queued first
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(accepted->write_all(bytes("m")));
  std::uint8_t b[1];
  // Receiving the byte shows that the accepted connection is the one made here and not the
  // child's.
  ASSERT_TRUE(mine->read_exact(b));
  EXPECT_EQ(b[0], 'm');
  EXPECT_EQ(nb_test::wait_for(child), 0);
}

TEST(OtherUser, ConnectInRefusesAListenerOfAnotherUser) {
  const auto other = nb_test::other_user();
  if (!other) GTEST_SKIP() << nb_test::kNeedsRoot;
  nb_test::TempDir tmp;
  const auto theirs = nb_test::directory_of(*other, tmp.path(), "theirs");
  ASSERT_TRUE(theirs);
  const fs::path dir = *theirs;
  nb_test::ChildLink link;
  ASSERT_TRUE(link.made());
  const pid_t child = nb_test::fork_as(*other, [&] {
    // The directory belongs to the child's user, so check_dir lets it through there.
    auto listener = nb_ipc::Listener::bind_in(dir);
    if (!listener) return 2;
    (void)link.ready();
    // Holds the listener open until the parent has tried to connect; its destructor would remove
    // the socket and the parent would see a missing file instead.
    return link.wait_finish() ? 0 : 3;
  });
  link.parent_side();
  ASSERT_TRUE(link.wait_ready());
  // Running as root, this side passes the 0700 directory and the 0600 socket, so the connect
  // itself succeeds and the refusal comes from comparing the users.
  auto refused = nb_ipc::connect_in(dir);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            IpcError(IpcError::Kind::permission_denied, "IPC peer is a different user"));
  ASSERT_TRUE(link.finish());
  EXPECT_EQ(nb_test::wait_for(child), 0);
}

}  // namespace
