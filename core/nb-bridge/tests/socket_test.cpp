// The bridge object over its real socket: starting, frames and their limits, the threads, and
// stopping, which ends the connections still open.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <set>

#include "bridge_fixture.hpp"
#include "hub.hpp"
#include "nb_ipc/socket.hpp"
#include "nb_test/other_user.hpp"
#include "nb_test/unix_socket.hpp"

namespace nb_bridge::test {
namespace {

namespace fs = std::filesystem;
using bridge::Access;

class SocketTest : public BridgeTest {
 protected:
  fs::path socket_file() const { return ipc() / "nmh.sock"; }
  void open_session(BrowserBridge& bridge, Client& client, Extension& ext) {
    open_through(
        [&](std::string_view f) { return client.ask_json(f); },
        [&](const std::string& id) { return bridge.resolve_pairing(id, true).has_value(); }, ext);
  }
};

TEST_F(SocketTest, StartRefusals) {
  std::ofstream(pairings_file()) << "";
  const auto unreadable = start();
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().get_if<CoreError::Invalid>()->msg.starts_with(
      "could not read the browser pairings: "))
      << unreadable.error().to_string();
  EXPECT_FALSE(fs::exists(ipc()));  // before any socket
  fs::remove(pairings_file());

  auto first = started();
  EXPECT_EQ(start().error(),
            CoreError::invalid("could not open the browser channel: Nimbrale is already running"));
  EXPECT_TRUE(Client(ipc()).ask("{\"t\":\"ping\"}").has_value());  // the first still serves

  // A socket directory that is a link (to a directory of this user) is refused.
  const fs::path real = dir / "real";
  fs::create_directory(real);
  fs::create_symlink(real, dir / "link");
  EXPECT_EQ(BrowserBridge::start(core, (dir / "link").string(), pairings_file().string(), ui, keys)
                .error(),
            CoreError::invalid("could not open the browser channel: IPC directory is not owned by "
                               "this user"));
}

TEST_F(SocketTest, ASquattedSocketPathIsReplacedNotFollowed) {
  fs::create_directories(ipc());
  const fs::path target = dir / "target";
  std::ofstream(target) << "keep";
  for (const bool link : {false, true}) {
    fs::remove(socket_file());
    if (link)
      fs::create_symlink(target, socket_file());
    else
      std::ofstream(socket_file()) << "squatter";
    auto bridge = started();
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(socket_file()))) << link;
    EXPECT_EQ(file_text(target), "keep");
    EXPECT_TRUE(Client(ipc()).ask(R"({"t":"ping"})").has_value());
    const auto hub = bridge::Access::hub(*bridge);
    bridge.reset();
    ASSERT_TRUE(hub->wait_idle(std::chrono::seconds(10)));
  }
}

TEST_F(SocketTest, FramesAndTheirLimits) {
  auto bridge = started();
  struct stat st {};
  ASSERT_EQ(::stat(socket_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Client client(ipc());
  // Two frames back to back get two replies in order, keys sorted.
  ASSERT_TRUE(client.write(Client::header(12) + R"({"t":"ping"})" + Client::header(16) +
                           R"({"t":"nmh_hi"})"
                           "  "));
  EXPECT_EQ(client.read(), R"({"t":"pong","version":"1.0.0"})");
  EXPECT_EQ(client.read(), R"({"code":"unknown_type","t":"error"})");
  // Not JSON, empty, or not UTF-8: a reply, and the connection goes on.
  for (const std::string& bad : {std::string(), std::string("{\"t\":"), std::string("\"\xff\"")})
    EXPECT_EQ(client.ask(bad), R"({"code":"bad_request","t":"error"})") << bad;
  // The largest frame is read and answered.
  std::string big = R"({"t":"ping","pad":")";
  big += std::string(bridge::kMaxFrame - big.size() - 2, 'x') + "\"}";
  ASSERT_EQ(big.size(), bridge::kMaxFrame);
  EXPECT_EQ(client.ask(big), R"({"t":"pong","version":"1.0.0"})");
  // One byte more closes the connection unanswered.
  ASSERT_TRUE(client.write(Client::header(bridge::kMaxFrame + 1)));
  EXPECT_EQ(client.read(), std::nullopt);

  // A peer that leaves in the middle of a frame only ends its own connection.
  {
    Client quitter(ipc());
    ASSERT_TRUE(quitter.write(Client::header(100) + "{\"t\""));
  }
  EXPECT_TRUE(Client(ipc()).ask("{\"t\":\"ping\"}").has_value());
}

// The limit holds for replies too: a site's list of items that cannot travel in one frame ends
// the connection unanswered (the host then tells the browser the application is unavailable).
TEST_F(SocketTest, AReplyBeyondTheFrameLimitEndsTheConnection) {
  const std::string o = "https://big.example.com";
  ItemDto item;
  item.urls = {o};
  // 14 titles of 62,000 bytes: over the limit once sealed and in base64, each item within its own.
  for (char c = 'a'; c < 'a' + 14; ++c) {
    item.id.clear();
    item.title = std::string(62'000, c);
    ok(core->save_item(item));
  }
  auto bridge = started();
  Client client(ipc());
  Extension ext;
  open_session(*bridge, client, ext);
  EXPECT_EQ(client.ask(ext.request({{"type", "query"}, {"origin", o}})), std::nullopt);
}

TEST_F(SocketTest, ThreadsAreNamedAndCallbacksComeOnThem) {
  auto bridge = started();
  Client client(ipc());
  Extension ext;
  ext.started(client.ask_json(ext.pair_init()));
  std::set<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  EXPECT_TRUE(names.contains("nb-bridge-accpt"));
  EXPECT_TRUE(names.contains("nb-bridge-conn"));
  ASSERT_EQ(ui->threads.size(), 1u);
  EXPECT_NE(ui->threads[0], std::this_thread::get_id());
}

TEST_F(SocketTest, StopEndsOpenSessions) {
  auto bridge = started();
  Client client(ipc());
  Extension ext;
  open_session(*bridge, client, ext);
  EXPECT_EQ(ext.open_reply(client.ask_json(ext.request({{"type", "hello"}})))->at("body")["type"],
            "hello");

  bridge->stop();
  bridge->stop();  // does nothing more
  // The session's connection is ended, not left serving.
  EXPECT_EQ(client.ask(ext.request({{"type", "hello"}})), std::nullopt);
  ASSERT_TRUE(Access::hub(*bridge)->wait_idle(std::chrono::seconds(10)));
  EXPECT_FALSE(fs::exists(socket_file()));
  EXPECT_THROW(Client{ipc()}, std::runtime_error);
  // The application's side still answers.
  EXPECT_EQ(bridge->pairings().size(), 1u);
  EXPECT_TRUE(bridge->revoke_pairing(ext.pairing_id).has_value());
}

TEST_F(SocketTest, StoppingWhenTheSocketIsGone) {
  auto bridge = started();
  fs::remove_all(ipc());
  bridge->stop();  // the wake-up connection fails; stop returns all the same
  // The accept thread ends with the next connection that reaches it, here none: it is left.
  EXPECT_TRUE(bridge->pairings().empty());
}

TEST_F(SocketTest, ReleasingTheLastHandleStopsTheBridge) {
  auto bridge = started();
  const auto hub = Access::hub(*bridge);
  bridge.reset();
  ASSERT_TRUE(hub->wait_idle(std::chrono::seconds(10)));
  EXPECT_FALSE(fs::exists(socket_file()));
}

// Stopping returns once every connection has ended, also one in the middle of a request: no
// thread of the bridge outlives it (nor, at exit, the libraries it uses).
TEST_F(SocketTest, StopWaitsForAConnectionInTheMiddleOfARequest) {
  const auto blocking = std::make_shared<BlockingUi>();
  ui = blocking;
  auto bridge = started();
  const auto hub = Access::hub(*bridge);
  Client client(ipc());
  Extension ext;
  ASSERT_TRUE(client.send(ext.pair_init()));
  blocking->wait_entered();

  std::atomic<bool> stopped{false};
  std::jthread stopping([&] {
    bridge->stop();
    stopped = true;
  });
  ASSERT_TRUE(hub->wait_joining(std::chrono::seconds(20)));
  EXPECT_FALSE(stopped);
  blocking->release();
  stopping.join();
  EXPECT_TRUE(hub->wait_idle(std::chrono::milliseconds(0)));
  EXPECT_EQ(hub->counts().ended, 1);
  EXPECT_FALSE(fs::exists(socket_file()));
}

TEST_F(SocketTest, TheLastHandlesGoWhileAConnectionIsServed) {
  auto blocking = std::make_shared<BlockingUi>();
  auto bridge =
      BrowserBridge::start(core, ipc().string(), pairings_file().string(), blocking, keys).value();
  const auto hub = Access::hub(*bridge);
  Client client(ipc());
  Extension ext;
  ASSERT_TRUE(client.send(ext.pair_init()));
  blocking->wait_entered();
  // The application lets go of everything while the broker is inside the callback; letting go
  // of the bridge waits for the connection's thread.
  core.reset();
  std::jthread letting_go([&] { bridge.reset(); });
  ASSERT_TRUE(hub->wait_joining(std::chrono::seconds(20)));
  blocking->release();
  letting_go.join();
  // The thread finished on its own references: the pairing is stored in the broker it held,
  // and its reply went nowhere, since releasing the handle ended the connection.
  EXPECT_TRUE(hub->wait_idle(std::chrono::milliseconds(0)));
  EXPECT_EQ(client.read(), std::nullopt);
  EXPECT_EQ(blocking->pairings.size(), 1u);
}

TEST_F(SocketTest, AnotherUsersConnectionIsRefused) {
  const auto other = nb_test::other_user();
  if (!other) GTEST_SKIP() << nb_test::kNeedsRoot;
  auto bridge = started();
  // Let the other user reach the socket at all; the peer check is then the only wall.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(ipc().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(socket_file().c_str(), 0666), 0);
  const std::string path = socket_file().string();
  const std::string ping = Client::header(12) + R"({"t":"ping"})";
  // The child runs beside the bridge's threads, so it makes system calls only.
  const pid_t child = nb_test::fork_as(*other, [&] {
    const int fd = nb_test::connect_unix(path.c_str());
    if (fd < 0) return 2;
    // The bridge may have hung up already: a failed send, not SIGPIPE.
    (void)::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL);
    char b;
    const ssize_t n = ::read(fd, &b, 1);
    return n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 1;  // 0: closed without a byte
  });
  EXPECT_EQ(nb_test::wait_for(child), 0);
  EXPECT_EQ(Client(ipc()).ask(R"({"t":"ping"})"), R"({"t":"pong","version":"1.0.0"})");
}

}  // namespace
}  // namespace nb_bridge::test
