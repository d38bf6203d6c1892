// The HTTP client against a plain loopback server: concurrency, time-outs, cancellation,
// shutdown with transfers in flight, pooling, redirects and request hygiene.
#include "nb_sync/http.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>

#include <optional>

#include "nb_sync/transport.hpp"
#include "nb_test/test_server.hpp"

namespace nb_sync::transport {
namespace {

using namespace std::chrono_literals;

// The base URL here is only a placeholder, since each request carries its own full URL. A config
// that http_client refuses makes value() throw, which fails the calling test at once.
HttpClient client(HttpOptions options = {}) {
  return http_client(TransportConfig{"http://127.0.0.1", {}, {}}, std::move(options)).value();
}

HttpRequest get(std::string url) {
  return HttpRequest{"GET", std::move(url), {}, {}, {}};
}

// Copies the raw body bytes into a string, so that tests can compare and search them as text.
std::string body(const HttpResponse& r) {
  return std::string(r.body.begin(), r.body.end());
}

// curl words its time-outs in several ways ("Operation timed out ...", "Connection timeout ...").
bool timed_out(std::string message) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char above 127 can be.
  for (auto& c : message)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return message.find("timed out") != std::string::npos ||
         message.find("timeout") != std::string::npos;
}

// Flattens the three possible outcomes into one string, so a test can check the outcome and its
// wording in one comparison. A 200 becomes "answered 200" and a network error gives its bare
// message. Any other error is prefixed, so it cannot equal an expected network message.
std::string network_message(const std::expected<HttpResponse, SyncError>& r) {
  if (r) return "answered " + std::to_string(r->status);
  const auto* n = r.error().get_if<SyncError::Network>();
  return n ? n->message : "not a network error: " + r.error().to_string();
}

nb_test::ServerOptions plain() {
  nb_test::ServerOptions o;
  o.tls = false;
  return o;
}

// All 40 requests are started before the first get(), which blocks; starting and waiting in turn
// would never overlap them. More than one in flight at the server shows the overlap, and exactly
// 40 requests show that none was repeated.
TEST(HttpClient, ManyConcurrentTransfersOnOneThread) {
  nb_test::TestServer server(plain());
  auto http = client();
  std::vector<Future<HttpResponse, SyncError>> futures;
  for (int i = 0; i < 40; ++i)
    futures.push_back(http.start(get(server.url("/delay/200"))));
  for (auto& f : futures) {
    auto r = f.get();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(body(*r), "ok");
  }
  EXPECT_GT(server.max_in_flight(), 1);
  EXPECT_EQ(server.requests(), 40);
}

// Each answer is awaited before the next request starts, so the earlier connection is idle and can
// be reused: three requests, one connection.
TEST(HttpClient, ConnectionsArePooled) {
  nb_test::TestServer server(plain());
  auto http = client();
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(http.start(get(server.url())).get());
  EXPECT_EQ(server.connections(), 1);
}

TEST(HttpClient, RequestTimeOutIsANetworkError) {
  auto o = plain();
  o.stall = true;
  nb_test::TestServer server(o);
  HttpOptions options;
  options.request_timeout = 300ms;
  auto r = client(options).start(get(server.url())).get();
  EXPECT_TRUE(timed_out(network_message(r))) << network_message(r);
}

TEST(HttpClient, ConnectTimeOutIsANetworkError) {
  // A listener that never accepts, with its queue filled: further connection attempts hang.
  auto o = plain();
  o.stall = true;
  o.backlog = 0;
  nb_test::TestServer server(o);
  std::vector<int> fillers;
  // Non-blocking sockets let connect() return at once, even for the attempts that cannot complete.
  // Its result is ignored because "in progress" is the expected one.
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr = nb_test::loopback(server.port());
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  // The first one is in the listener's queue, which holds no more.
  pollfd queued{fillers.front(), POLLOUT, 0};
  // A socket becomes writable once its handshake is done, so this waits up to 10 s for the first
  // filler to occupy the queue. Without it the client's own attempt could get there first and
  // connect.
  ASSERT_EQ(::poll(&queued, 1, 10'000), 1);
  HttpOptions options;
  options.connect_timeout = 300ms;
  // Only connect_timeout is shortened, so a quick failure here comes from the connecting phase and
  // not from waiting for an answer.
  auto r = client(options).start(get(server.url())).get();
  EXPECT_TRUE(timed_out(network_message(r))) << network_message(r);
  for (int fd : fillers)
    ::close(fd);
}

TEST(HttpClient, CancelEndsTheTransfer) {
  auto o = plain();
  o.stall = true;
  nb_test::TestServer server(o);
  auto http = client();
  auto f = http.start(get(server.url()));
  // Still pending after 100 ms: the cancel below acts on a running transfer, not on one that has
  // already ended.
  EXPECT_FALSE(f.wait_for(100ms));
  f.cancel();
  // The bounded wait makes a cancel that never completes the future fail the test; get() alone
  // would hang.
  ASSERT_TRUE(f.wait_for(10s));
  EXPECT_EQ(network_message(f.get()), "request cancelled");
}

// The futures are declared outside the inner scope so that they can be examined after the runtime
// is gone. Inside it, the client is declared after the runtime it points to, and is therefore
// destroyed first.
TEST(HttpClient, StoppingTheRuntimeEndsTransfersInFlight) {
  auto o = plain();
  o.stall = true;
  nb_test::TestServer server(o);
  nb_test::TestServer quick(plain());
  std::vector<Future<HttpResponse, SyncError>> futures;
  {
    Runtime runtime;
    HttpOptions options;
    options.runtime = &runtime;
    auto http = client(options);
    ASSERT_TRUE(http.start(get(quick.url())).get());  // leaves a pooled connection behind
    for (int i = 0; i < 10; ++i)
      futures.push_back(http.start(get(server.url())));
    // Waits until all ten connections have reached the server, so that the scope ends with
    // transfers really under way and not merely queued.
    while (server.connections() < 10)
      std::this_thread::sleep_for(5ms);
    // The client outlives neither the runtime nor its transfers: both go now.
  }
  for (auto& f : futures) {
    // No waiting is allowed here: by the time the runtime's destructor returns, each future must
    // already hold its error.
    ASSERT_TRUE(f.is_ready());
    EXPECT_FALSE(f.get());
  }
}

TEST(HttpClient, DroppedClientFinishesItsTransfers) {
  nb_test::TestServer server(plain());
  // The temporary client is destroyed at the end of this statement, before the answer is awaited,
  // yet the transfer must still succeed.
  Future<HttpResponse, SyncError> f = client().start(get(server.url("/delay/100")));
  auto r = f.get();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->status, 200);
}

TEST(HttpClient, RedirectsAreNotFollowed) {
  nb_test::TestServer server(plain());
  auto r = client().start(get(server.url("/status/302"))).get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  // A followed redirect would have shown up as a second request.
  EXPECT_EQ(server.requests(), 1);
}

// The cap is inclusive: 100000 bytes fail against a limit of 1000, but pass when the limit is
// exactly 100000. Exceeding it is a protocol error, not a network one.
TEST(HttpClient, BodyCap) {
  nb_test::TestServer server(plain());
  auto http = client();
  HttpRequest req = get(server.url("/bytes/100000"));
  req.max_response_bytes = 1000;
  auto r = http.start(req).get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), SyncError(SyncError::Protocol{"response body exceeds 1000 bytes"}));
  req.max_response_bytes = 100000;
  auto ok = http.start(req).get();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body.size(), 100000u);
}

TEST(HttpClient, SendsWhatItIsGivenAndNothingElse) {
  nb_test::TestServer server(plain());
  auto http = client();
  HttpRequest req{"PUT",
                  server.url("/headers"),
                  {{"If-Match", nb_base::SecretString("\"0\"")}},
                  {'{', '}'},
                  {}};
  auto r = http.start(req).get();
  ASSERT_TRUE(r) << r.error().to_string();
  // The server answers /headers with the request as it received it, so the checks below look at
  // what was actually sent.
  const std::string seen = body(*r);
  EXPECT_TRUE(seen.starts_with("PUT /headers HTTP/1.1\r\n")) << seen;
  EXPECT_NE(seen.find("User-Agent: nimbrale-core/1.0.0\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("If-Match: \"0\"\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Content-Length: 2\r\n"), std::string::npos) << seen;
  EXPECT_TRUE(seen.ends_with("\r\n{}")) << seen;
  // libcurl can add Content-Type and Expect headers of its own when a request has a body; neither
  // may appear unless the caller gave it.
  EXPECT_EQ(seen.find("Content-Type"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Expect"), std::string::npos) << seen;

  auto response_headers = r->headers;
  EXPECT_NE(
      std::find(response_headers.begin(), response_headers.end(),
                std::pair<std::string, std::string>{"content-length", std::to_string(seen.size())}),
      response_headers.end());

  // An empty POST still says its length is zero.
  auto empty = http.start(HttpRequest{"POST", server.url("/headers"), {}, {}, {}}).get();
  ASSERT_TRUE(empty);
  EXPECT_NE(body(*empty).find("Content-Length: 0\r\n"), std::string::npos) << body(*empty);
}

// A CR left inside a header line is invalid and dangerous: the whole answer is refused.
TEST(HttpClient, HeaderLineWithABareCrIsRefused) {
  nb_test::TestServer server(plain());
  auto r = client().start(get(server.url("/bare-cr"))).get();
  ASSERT_FALSE(r);
  const auto* protocol = r.error().get_if<SyncError::Protocol>();
  ASSERT_NE(protocol, nullptr) << r.error().to_string();
  EXPECT_EQ(protocol->message, "invalid header line in the answer");
}

TEST(HttpClient, BadRequestsFailAsNetworkErrors) {
  nb_test::TestServer server(plain());
  auto http = client();
  // Sent as it stands, the CR LF in this value would end the header line and begin a second Host
  // header. The request must fail instead, with a message that names the header but not its value.
  HttpRequest injected = get(server.url());
  injected.headers.push_back({"x-evil", nb_base::SecretString("a\r\nHost: elsewhere")});
  EXPECT_EQ(network_message(http.start(injected).get()), "invalid header: x-evil");
  EXPECT_TRUE(network_message(http.start(get("not a url")).get()).starts_with("invalid URL: "));
  EXPECT_FALSE(network_message(http.start(get("ftp://127.0.0.1/")).get()).starts_with("answered"));
  // Nothing listens on this port any more.
  const std::string closed = nb_test::TestServer(plain()).url();
  EXPECT_FALSE(network_message(http.start(get(closed)).get()).starts_with("answered"));
}

// Sets environment variables to one value, and unsets others, for the life of the object.
class ScopedEnv {
 public:
  // Each variable's old state is saved just before it is changed. The names must be distinct
  // across both lists: a repeated one would be saved again with its new value, and the destructor,
  // which restores in order, would leave that value behind.
  ScopedEnv(std::vector<std::string> names, const std::string& value,
            std::vector<std::string> unset) {
    for (auto& name : names) {
      keep(name);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    for (auto& name : unset) {
      keep(name);
      ::unsetenv(name.c_str());
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  // The value is copied because a later setenv may invalidate the pointer from getenv. nullopt
  // marks a variable that was not set, as distinct from one set to an empty string.
  void keep(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A signed request to this machine would carry its session token and signature to the proxy, in
// the clear over plain HTTP: whatever proxy the environment names, loopback traffic goes
// straight to the server.
TEST(HttpClient, LoopbackNeverGoesThroughAProxy) {
  auto stalling = plain();
  stalling.stall = true;
  nb_test::TestServer proxy(stalling);  // counts every connection made to it, answers none
  // Set before the clients are made and kept until the test ends. The no_proxy variables are
  // removed, since an exemption for loopback in the caller's environment would let the test pass
  // for the wrong reason.
  const ScopedEnv env(
      {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"},
      "http://127.0.0.1:" + std::to_string(proxy.port()), {"no_proxy", "NO_PROXY"});
  nb_test::TestServer server(plain());
  // The server options take raw pointers into this object, so it is declared before the TLS server
  // and outlives it.
  const nb_test::Pki pki;
  nb_test::ServerOptions tls;
  tls.chain = {pki.leaf.cert.get(), pki.intermediate.cert.get()};
  tls.key = pki.leaf.key.get();
  nb_test::TestServer tls_server(tls);
  HttpOptions options;
  options.request_timeout = 3s;  // what went to the proxy hangs there
  auto http = client(options);
  auto https =
      http_client({tls_server.url(), {}, {nb_test::der(pki.root.cert.get())}}, options).value();

  const std::string port = ":" + std::to_string(server.port());
  for (const std::string& url :
       {server.url(), server.localhost_url(), "http://LocalHost" + port + "/",
        "http://127.1" + port + "/", "http://0x7f000001" + port + "/"}) {
    auto r = http.start(get(url)).get();
    ASSERT_TRUE(r) << url << ": " << network_message(r);
    EXPECT_EQ(body(*r), "ok") << url;
  }
  for (const std::string& url : {tls_server.url(), tls_server.localhost_url()}) {
    auto r = https.start(get(url)).get();
    ASSERT_TRUE(r) << url << ": " << network_message(r);
    EXPECT_EQ(body(*r), "ok") << url;
  }
  // Loopback addresses where nothing may listen: they fail or answer, but on their own.
  for (const std::string& url :
       {"http://[::1]" + port + "/", "http://127.0.0.2" + port + "/",
        "http://[::ffff:127.0.0.1]" + port + "/", "http://name.localhost" + port + "/"}) {
    (void)http.start(get(url)).get();
  }
  EXPECT_EQ(proxy.connections(), 0);

  // Elsewhere the environment's proxy is used, as curl always did.
  EXPECT_TRUE(timed_out(network_message(http.start(get("http://elsewhere.invalid/")).get())));
  // Shows that the proxy variables were in force all along, so the zero above means that loopback
  // was exempted, not that the environment was ignored.
  EXPECT_EQ(proxy.connections(), 1);
}

}  // namespace
}  // namespace nb_sync::transport
