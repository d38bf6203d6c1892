// The host as browsers run it: a real process on pipes, relaying to a real socket served by the
// test peer in a private temporary directory.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>

#include "frame_peer.hpp"
#include "host_process.hpp"
#include "nb_ipc/socket_dir.hpp"
#include "nb_test/other_user.hpp"
#include "nb_test/temp_dir.hpp"
#include "nb_test/unix_socket.hpp"
#include "nmh.hpp"

namespace {

namespace fs = std::filesystem;
using nb_test::FramePeer;
using nb_test::HostProcess;

const std::string kFallback = R"({"code":"unavailable","t":"error"})";
const std::string kHello = R"({"caller":"chrome-extension://abc/","t":"nmh_hello"})";

// A host started by Chromium for the extension chrome-extension://abc/, told where the socket is.
nb_test::HostOptions chromium_host(const fs::path& ipc_dir) {
  return {.args = {"chrome-extension://abc/"}, .env = {"NIMBRALE_IPC_DIR=" + ipc_dir.string()}};
}

// The tag shows which peer answered when a test runs more than one: tagged("first") turns "a" into
// "first:a".
FramePeer::Answer tagged(std::string tag) {
  return FramePeer::introduced(
      [tag](std::string_view payload) { return tag + ":" + std::string(payload); });
}

// The payloads in the order the peer received them, introductions included.
std::vector<std::string> payloads(const FramePeer& peer) {
  std::vector<std::string> out;
  for (const auto& f : peer.frames())
    out.push_back(f.payload);
  return out;
}

TEST(Relay, FramesPassUnchangedInOrderOverOneIntroducedConnection) {
  nb_test::TempDir tmp;
  FramePeer peer(tmp / "ipc", FramePeer::introduced(FramePeer::echo()));
  HostProcess host(chromium_host(tmp / "ipc"));
  // Exactly kMaxFrame bytes still pass, because read_frame refuses only lengths above it.
  const std::string largest(nmh::kMaxFrame, 'x');
  // The empty request is a frame of length 0, which must not be mistaken for the end of the
  // stream. The third one shows that the host relays payloads without requiring JSON.
  const std::string requests[] = {R"({"t":"ping"})", "", "not json at all", largest};
  // Written back to back: the host answers one after another, in order.
  for (const auto& r : requests)
    ASSERT_TRUE(host.send(r));
  for (const auto& r : requests)
    EXPECT_EQ(host.read_frame(), r);

  const auto frames = peer.frames();
  // One introduction and four requests; a second introduction would make it six.
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[0].payload, kHello);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(frames[i + 1].payload, requests[i]);
  EXPECT_EQ(peer.connections(), 1);
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0);
  // Read after the exit, so any byte beyond the four replies would show up here.
  EXPECT_EQ(host.rest_of_stdout(), "");
}

TEST(Relay, TheOriginComesFromChromiumsOrFirefoxsArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string caller_json;
  };
  const Case cases[] = {
      {{"chrome-extension://abc/"}, R"("chrome-extension://abc/")"},
      {{"chrome-extension://abc/", "--parent-window=0"}, R"("chrome-extension://abc/")"},
      {{"/path/manifest.json", "my-addon-id"}, R"("my-addon-id")"},
      {{"/path", "--parent-window=0"}, R"("")"},
      {{"/path"}, R"("")"},
      {{}, R"("")"},
      {{"Chrome-extension://abc/"}, R"("")"},
      {{"/path", ""}, R"("")"},
      {{"/m", "a\"b\\c\n\xff"}, "\"a\\\"b\\\\c\\n\xef\xbf\xbd\""},  // still one JSON text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caller_json);
    nb_test::TempDir tmp;
    FramePeer peer(tmp / "ipc", FramePeer::introduced(FramePeer::echo()));
    HostProcess host({.args = c.args, .env = {"NIMBRALE_IPC_DIR=" + (tmp / "ipc").string()}});
    // The host connects only when it has a request to relay, so one must be answered before the
    // introduction can be looked at.
    EXPECT_EQ(host.ask("{}"), "{}");
    ASSERT_FALSE(peer.frames().empty());
    // caller_json already carries its quotes and escapes and is inserted as it stands.
    EXPECT_EQ(peer.frames()[0].payload, R"({"caller":)" + c.caller_json + R"(,"t":"nmh_hello"})");
  }
}

TEST(Input, EndsOfInputAndTheFrameLimit) {
  struct Case {
    const char* name;
    std::string input;
    int status;
    const char* error;  // within the one stderr line; nullptr: no line at all
  };
  // The second input has an explicit size because it contains a zero byte; two of four length
  // bytes count as a plain end of input. The third keeps the 4-byte length and 2 of 5 payload
  // bytes. The last length is little-endian 0x00100001, or 1048577, with no payload behind it: it
  // must be refused on the length alone, or the error would be the one for a short payload.
  const Case cases[] = {
      {"closed at once", "", 0, nullptr},
      {"closed inside a length", std::string("\x02\x00", 2), 0, nullptr},
      {"closed inside a payload", nb_ipc::framed("abcde").substr(0, 6), 1,
       "failed to fill whole buffer"},
      {"a length above the limit", nb_ipc::framed("").replace(0, 4, "\x01\x00\x10\x00", 4), 1,
       "frame too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nb_test::TempDir tmp;
    FramePeer peer(tmp / "ipc", FramePeer::introduced(FramePeer::echo()));
    HostProcess host(chromium_host(tmp / "ipc"));
    ASSERT_TRUE(host.write(c.input));
    host.close_stdin();
    EXPECT_EQ(host.wait(), c.status);
    EXPECT_EQ(host.rest_of_stdout(), "");
    const std::string err = host.stderr_text();
    if (c.error == nullptr) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_TRUE(err.starts_with("Error: ")) << err;
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
      // The first newline must also be the last character. For empty text both sides would be
      // npos, so it is the check for "Error: " that rules that case out.
      EXPECT_EQ(err.find('\n'), err.size() - 1) << err;  // one line
    }
    EXPECT_EQ(peer.connections(), 0);  // nothing reached the application
  }
}

TEST(Fallback, TheHostOutlivesTheApplicationAndFindsItAgain) {
  nb_test::TempDir tmp;
  HostProcess host(chromium_host(tmp / "ipc"));
  EXPECT_EQ(host.ask(R"({"t":"ping"})"), kFallback);  // no application yet
  // Asked twice to show that a failed connection neither ends the host nor stops it from replying.
  EXPECT_EQ(host.ask(R"({"t":"ping"})"), kFallback);
  {
    // The inner scope ends this peer's life while the host keeps running with a connection that
    // has gone dead.
    FramePeer app(tmp / "ipc", tagged("first"));
    EXPECT_EQ(host.ask("a"), "first:a");
    EXPECT_EQ(host.ask("b"), "first:b");
    EXPECT_EQ(payloads(app), (std::vector<std::string>{kHello, "a", "b"}));
  }  // the application quits
  // The host still holds the old connection here, so this covers losing an application, not just
  // never having found one.
  EXPECT_EQ(host.ask("c"), kFallback);
  FramePeer again(tmp / "ipc", tagged("second"));
  EXPECT_EQ(host.ask("d"), "second:d");
  // "c" is absent: a request answered with the fallback is not kept and sent to the next
  // application. The new connection starts with its own introduction.
  EXPECT_EQ(payloads(again), (std::vector<std::string>{kHello, "d"}));
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0);
}

TEST(Fallback, AnIntroductionNotAnsweredOkIsDroppedAndRetriedPerRequest) {
  struct Case {
    std::optional<std::string> answer;  // nothing: the peer closes without a reply
    bool accepted;
  };
  // The second answer passes because its inner "t" lies at depth 3, where HelloCheck ignores it,
  // and white space around the value is allowed. {"t":["ok"]} fails since the array itself is the
  // value of "t". The answer with the byte ff has a good "t" but is not valid UTF-8, so the whole
  // parse fails.
  const Case cases[] = {
      {R"({"t":"ok"})", true},
      {" {\"x\":[1,{\"t\":2}],\"t\":\"ok\"}\n", true},
      {R"({"t":"error"})", false},
      {R"({"t":"OK"})", false},
      {R"({"t":["ok"]})", false},
      {R"({"x":{"t":"ok"}})", false},
      {R"([{"t":"ok"}])", false},
      {R"("ok")", false},
      {R"({"t":"ok","t":"ok"})", false},
      {R"({"t":"ok"} x)", false},
      {R"({"t":"ok")", false},
      {"not json", false},
      {"", false},
      {std::string(R"({"t":"ok","n":")") + "\xff" + "\"}", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.value_or("(closed)"));
    nb_test::TempDir tmp;
    FramePeer peer(tmp / "ipc", [&](std::string_view payload) -> std::optional<std::string> {
      // Only the introduction gets the answer under test; anything else is echoed, so a request
      // that slipped through a refused introduction would come back as itself instead of the
      // fallback.
      if (payload == kHello) return c.answer;
      return std::string(payload);
    });
    HostProcess host(chromium_host(tmp / "ipc"));
    for (const char* request : {"one", "two"}) {
      EXPECT_EQ(host.ask(request), c.accepted ? request : kFallback);
    }
    // An accepted connection serves both requests. A refused one is dropped, so each request
    // connects and introduces itself again.
    EXPECT_EQ(peer.connections(), c.accepted ? 1 : 2);
    if (!c.accepted) {
      // Neither "one" nor "two" may reach a peer whose answer was refused.
      EXPECT_EQ(payloads(peer), (std::vector<std::string>{kHello, kHello}));
    }
  }
}

TEST(Fallback, AnOversizedOrMissingReplyDropsTheConnection) {
  nb_test::TempDir tmp;
  FramePeer peer(tmp / "ipc",
                 FramePeer::introduced([](std::string_view p) -> std::optional<std::string> {
                   // One byte over the limit, which read_frame refuses from the length before it
                   // reads any payload.
                   if (p == "big") return std::string(nmh::kMaxFrame + 1, 'x');
                   if (p == "close") return std::nullopt;
                   return std::string(p);
                 }));
  HostProcess host(chromium_host(tmp / "ipc"));
  EXPECT_EQ(host.ask("big"), kFallback);
  EXPECT_EQ(host.ask("fine"), "fine");
  EXPECT_EQ(host.ask("close"), kFallback);
  EXPECT_EQ(host.ask("fine"), "fine");
  // The first connection ends with "big", the second carries "fine" and "close", and the third
  // carries the last "fine".
  EXPECT_EQ(peer.connections(), 3);
}

// The application takes the introduction or a request and never answers: the host gives up
// after a few seconds with the fallback reply, and the next request connects again.
TEST(Fallback, AnApplicationThatDoesNotAnswerGetsTheFallback) {
  for (const bool at_hello : {true, false}) {
    SCOPED_TRACE(at_hello ? "the introduction" : "a request");
    nb_test::TempDir tmp;
    // These locals are declared before the peer and so outlive it, as its answer callback uses
    // them by reference.
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::atomic<bool> hung = false;
    const auto hang = [&]() -> std::optional<std::string> {
      std::unique_lock lock(mutex);
      // The predicate keeps the callback waiting through spurious wakeups, and lets it pass at
      // once if the release came first.
      changed.wait(lock, [&] { return released; });
      return std::nullopt;
    };
    FramePeer peer(tmp / "ipc", [&](std::string_view payload) -> std::optional<std::string> {
      if (payload == kHello) {
        // exchange lets only the first introduction hang, so the connection made for the next
        // request is answered. With at_hello false it is never evaluated and each introduction
        // gets its ok.
        if (at_hello && !hung.exchange(true)) return hang();
        return R"({"t":"ok"})";
      }
      if (payload == "hang") return hang();
      return std::string(payload);
    });
    HostProcess host(chromium_host(tmp / "ipc"));
    // In the first pass the introduction hangs, so this request's text never reaches the peer; in
    // the second the peer receives it and holds it.
    EXPECT_EQ(host.ask("hang"), kFallback);
    // Answered while the earlier callback is still blocked, since the release comes only
    // afterwards. The peer must therefore serve connections side by side.
    EXPECT_EQ(host.ask("fine"), "fine");
    {
      std::lock_guard lock(mutex);
      // Set under the mutex, so that the waiting callback cannot miss the change between its test
      // and its sleep. Without it the callback would wait forever.
      released = true;
    }
    changed.notify_all();
    host.close_stdin();
    EXPECT_EQ(host.wait(), 0);
  }
}

TEST(SocketDir, AnEmptyVariableFallsThroughToTheRuntimeDirectory) {
  nb_test::TempDir tmp;
  FramePeer peer(tmp / "nimbrale", tagged("runtime"));
  // The variable is set but empty, which must count as unset. The socket directory is then
  // "nimbrale" under XDG_RUNTIME_DIR, where the peer listens.
  HostProcess host({.args = {"chrome-extension://abc/"},
                    .env = {"NIMBRALE_IPC_DIR=", "XDG_RUNTIME_DIR=" + tmp.path().string()}});
  EXPECT_EQ(host.ask("q"), "runtime:q");
}

TEST(SocketDir, APathThatCannotBeASocketAddressIsNeverConnectedTo) {
  nb_test::TempDir tmp;
  const std::string base = tmp.path().string() + "/";
  // The 9 bytes are "/nmh.sock", so the full socket path comes to 103. With a base of 20 bytes, 74
  // letters are added: 20 + 74 + 9 = 103. The base has to be shorter than 94 bytes for this to
  // work.
  const std::string fits = base + std::string(103 - base.size() - 9, 'd');
  const std::string over = fits + "x";  // its socket path is 104 bytes
  FramePeer peer(fits, tagged("fits"));
  // The longest path that fits must still connect, or the refusal below would prove nothing about
  // the limit.
  EXPECT_EQ(HostProcess(chromium_host(fits)).ask("q"), "fits:q");

  // Linux would take the longer address; bind one there by hand and see that nobody comes.
  fs::create_directory(over);
  // Non-blocking, so that the accept below returns at once when nobody has connected instead of
  // hanging the test.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = over + "/nmh.sock";
  ASSERT_EQ(path.size(), 104u);
  // sun_path has 108 bytes on Linux, and the zeroed structure supplies the terminator after the
  // 104 copied ones.
  std::memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  EXPECT_EQ(HostProcess(chromium_host(over)).ask("q"), kFallback);
  EXPECT_LT(::accept(fd, nullptr, nullptr), 0);
  // EAGAIN tells an empty queue apart from an accept that failed for another reason.
  EXPECT_EQ(errno, EAGAIN);
  ::close(fd);
}

// The host copied into bin/ of an installation finds the group file in share/nimbrale/ beside
// it, and the application side (nb_ipc::socket_dir for that bin/) names the same directory.
TEST(SocketDir, TheGroupFileBesideTheProgramNamesTheApplicationsDirectory) {
  const auto home = nb_ipc::home_dir();
  if (!home || ::access(home->c_str(), W_OK) != 0) {
    GTEST_SKIP() << "needs a writable home directory for the application's data directory";
  }
  // The name becomes a directory in the real home, so the process id and a random number keep it
  // from meeting an existing one or that of a parallel run.
  const std::string group =
      "nbtest-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}());
  nb_test::TempDir tmp;
  fs::create_directories(tmp / "bin");
  fs::create_directories(tmp / "share" / "nimbrale");
  fs::copy_file(NB_NMH_PROGRAM, tmp / "bin" / "nimbrale-nmh");
  const fs::path group_file = tmp / "share" / "nimbrale" / "nimbrale-app-group";
  // The space and the newline check that surrounding white space is not taken as part of the name.
  // The temporary stream closes at the end of the statement, so the file is complete before anyone
  // reads it.
  std::ofstream(group_file) << " " << group << "\n";

  ::unsetenv("NIMBRALE_IPC_DIR");
  const auto app_dir = nb_ipc::socket_dir((tmp / "bin").string());
  ASSERT_EQ(app_dir, *home + "/.local/share/" + group + "/ipc");
  // The temporary directory does not cover this path in the real home. Being declared before the
  // peers, this object is destroyed after them, and it also runs when a later assertion leaves the
  // test.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{fs::path(*home) / ".local" / "share" / group};

  FramePeer app(*app_dir, tagged("group"));
  // A second application listens in the runtime directory, so the tag proves which location won.
  FramePeer runtime(tmp / "run" / "nimbrale", tagged("runtime"));
  // HOME points nowhere on purpose: the host must still reach the directory under the real home,
  // so it cannot depend on that variable.
  const nb_test::HostOptions options{
      .args = {"chrome-extension://abc/"},
      .env = {"HOME=/nonexistent", "XDG_RUNTIME_DIR=" + (tmp / "run").string()},
      .program = tmp / "bin" / "nimbrale-nmh"};
  EXPECT_EQ(HostProcess(options).ask("q"), "group:q");

  // Overwrites the file with a name that is not accepted as a group, after which the same host
  // program falls back to the runtime directory.
  std::ofstream(group_file) << ".invalid\n";
  EXPECT_EQ(HostProcess(options).ask("q"), "runtime:q");
}

// The other user's socket is a bare one that takes any connection, so that only the host's own
// check stands between the introduction and that user.
TEST(PeerCheck, ASocketServedByAnotherUserIsNeverSpokenTo) {
  const auto other = nb_test::other_user();
  if (!other) GTEST_SKIP() << nb_test::kNeedsRoot;
  nb_test::TempDir tmp;
  const auto theirs = nb_test::directory_of(*other, tmp.path(), "theirs");
  ASSERT_TRUE(theirs);
  const fs::path dir = *theirs;
  const std::string path = (dir / "nmh.sock").string();
  nb_test::ChildLink link;
  ASSERT_TRUE(link.made());
  // The child's return values become its exit status: 2, 3 and 4 mark a failure to listen, to poll
  // and to report the counts.
  const pid_t child = nb_test::fork_as(*other, [&] {
    const int listener = nb_test::listen_unix(path.c_str(), 8);
    if (listener < 0) return 2;
    (void)link.ready();
    std::size_t counts[2] = {};  // connections, bytes received
    for (;;) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {link.finish_fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) <= 0) return 3;
      // The listener is looked at first, so a stop request that arrives together with a waiting
      // connection takes effect only once that connection is counted.
      if (fds[0].revents == 0) break;  // told to stop, and every connection is counted
      const int conn = ::accept(listener, nullptr, nullptr);
      ++counts[0];
      char b[256];
      const ssize_t n = ::read(conn, b, sizeof b);  // EOF when the host hangs up unspoken
      if (n > 0) counts[1] += static_cast<std::size_t>(n);
      ::close(conn);
    }
    return link.send(counts, sizeof counts) ? 0 : 4;
  });
  link.parent_side();
  // The host may start only when the other user's socket is listening; otherwise the fallback
  // would come from a failed connection and not from the check.
  ASSERT_TRUE(link.wait_ready());
  {
    HostProcess host(chromium_host(dir));
    EXPECT_EQ(host.ask("q"), kFallback);
    EXPECT_EQ(host.ask("q"), kFallback);
  }
  // The child sends its counts only after it is told to stop, so this must come before the
  // receive.
  ASSERT_TRUE(link.finish());
  std::size_t counts[2] = {};
  ASSERT_TRUE(link.receive(counts, sizeof counts));
  EXPECT_EQ(counts[0], 2u);  // the host did connect, once per request
  EXPECT_EQ(counts[1], 0u);  // and sent nothing
  EXPECT_EQ(nb_test::wait_for(child), 0);
}

// Started without standard error, the host must not let its socket take descriptor 2, where
// any diagnostic would then go to the application.
TEST(Output, AStandardDescriptorLeftClosedIsNotHandedToTheSocket) {
  nb_test::TempDir tmp;
  FramePeer peer(tmp / "ipc", FramePeer::introduced(FramePeer::echo()));
  auto options = chromium_host(tmp / "ipc");
  options.closed = {2};
  HostProcess host(options);
  // The socket exists only once a request has been relayed, so looking at the descriptor earlier
  // would miss the case.
  EXPECT_EQ(host.ask("q"), "q");  // connected now
  const fs::path fd2 = "/proc/" + std::to_string(host.pid()) + "/fd/2";
  EXPECT_EQ(fs::read_symlink(fd2), "/dev/null");
}

TEST(Output, ABrowserThatStopsReadingEndsTheHostWithAnError) {
  nb_test::TempDir tmp;
  FramePeer peer(tmp / "ipc", FramePeer::introduced(FramePeer::echo()));
  HostProcess host(chromium_host(tmp / "ipc"));
  // The read end closes before the request is sent, so the host's attempt to write the reply is
  // what fails.
  host.close_stdout();
  ASSERT_TRUE(host.send("q"));
  EXPECT_EQ(host.wait(), 1);  // not ended by SIGPIPE (141)
  const std::string err = host.stderr_text();
  EXPECT_TRUE(err.starts_with("Error: ")) << err;
  EXPECT_NE(err.find("Broken pipe"), std::string::npos) << err;
}

// What the host makes of the application's frames: nothing is an error of its own (which the
// browser hears as the fallback reply), and a read error stays itself.
TEST(Replies, NothingOrARefusedIntroductionIsAnError) {
  using nmh::Frame;
  const auto bytes = [](std::string_view s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
  };
  // Has the same text as read_frame's own refusal, to show that the error is handed on and not
  // replaced by one of these functions.
  const nmh::Error broken{"invalid data", "frame too large"};
  EXPECT_EQ(nmh::app_reply(Frame(std::nullopt)).error().line(),
            "Error: connection aborted: app closed the connection");
  EXPECT_EQ(nmh::app_reply(Frame(bytes("x"))).value(), bytes("x"));
  EXPECT_EQ(nmh::app_reply(Frame(std::unexpected(broken))).error().message, "frame too large");
  for (const auto& refused :
       {Frame(std::nullopt), Frame(bytes(R"({"t":"no"})")), Frame(bytes("7"))})
    EXPECT_EQ(nmh::hello_reply(refused).error().line(),
              "Error: invalid data: unexpected hello reply");
  EXPECT_EQ(nmh::hello_reply(Frame(std::unexpected(broken))).error().message, "frame too large");
  EXPECT_TRUE(nmh::hello_reply(Frame(bytes(R"({"t":"ok"})"))).has_value());
}

}  // namespace
