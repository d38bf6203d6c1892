// Real TLS on loopback: servers started here with certificates from a test CA that is passed
// as an extra root.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "nb_sync/transport.hpp"
#include "nb_test/test_server.hpp"

extern char** environ;

namespace nb_sync::transport {
namespace {

using namespace std::chrono_literals;
using Result = std::expected<HttpResponse, SyncError>;

const nb_test::Pki& pki() {
  static const nb_test::Pki p;
  return p;
}

std::string pin_of(const nb_test::Issued& i) {
  return spki_pin_of(nb_test::der(i.cert.get())).value();
}

nb_test::ServerOptions serving(std::vector<const nb_test::Issued*> chain) {
  nb_test::ServerOptions o;
  for (auto* c : chain)
    o.chain.push_back(c->cert.get());
  o.key = chain.front()->key.get();
  return o;
}

Result fetch(const std::string& url, std::vector<std::string> pins = {}, bool trust_root = true,
             HttpOptions options = {}) {
  TransportConfig config{url, std::move(pins), {}};
  if (trust_root) config.extra_roots.push_back(nb_test::der(pki().root.cert.get()));
  auto http = http_client(config, std::move(options));
  if (!http) return std::unexpected(http.error());
  return http->start(HttpRequest{"GET", url, {}, {}, {}}).get();
}

std::string describe(const Result& r) {
  return r ? "status " + std::to_string(r->status) : r.error().to_string();
}

TEST(Tls, TrustedChainWithIntermediate) {
  nb_test::TestServer server(serving({&pki().leaf, &pki().intermediate}));
  for (const auto& url : {server.localhost_url(), server.url()}) {
    auto r = fetch(url);
    ASSERT_TRUE(r) << url << ": " << describe(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->version, HttpVersion::http1_1);  // this server offers no ALPN
  }
}

TEST(Tls, AnExtraRootNeedNotBeSelfSigned) {
  nb_test::TestServer server(serving({&pki().leaf, &pki().intermediate}));
  TransportConfig config{server.url(), {}, {nb_test::der(pki().intermediate.cert.get())}};
  auto r = http_client(config).value().start(HttpRequest{"GET", server.url(), {}, {}, {}}).get();
  EXPECT_TRUE(r) << describe(r);
}

TEST(Tls, RefusedWithoutATrustedRoot) {
  // The system trust store is never read, and the test root is not built in.
  nb_test::TestServer server(serving({&pki().leaf, &pki().intermediate}));
  auto r = fetch(server.url(), {}, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<SyncError::Network>()) << describe(r);
}

TEST(Tls, Tls12OnlyServerIsRefused) {
  auto o = serving({&pki().leaf, &pki().intermediate});
  o.max_version = TLS1_2_VERSION;
  nb_test::TestServer server(o);
  auto r = fetch(server.url());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<SyncError::Network>()) << describe(r);
}

TEST(Tls, StallingServerTimesOut) {
  auto o = serving({&pki().leaf, &pki().intermediate});
  o.stall = true;
  nb_test::TestServer server(o);
  HttpOptions options;
  options.request_timeout = 300ms;
  auto r = fetch(server.url(), {}, true, options);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<SyncError::Network>()) << describe(r);
  EXPECT_NE(describe(r).find("timed out"), std::string::npos) << describe(r);
}

TEST(Tls, PinsMustMatchTheVerifiedChain) {
  nb_test::TestServer server(serving({&pki().leaf, &pki().intermediate}));
  const std::string unrelated = pin_of(pki().second_intermediate);
  struct Case {
    std::vector<std::string> pins;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {{pin_of(pki().leaf)}, true},
      {{pin_of(pki().intermediate)}, true},
      {{unrelated, "sha256/" + pin_of(pki().leaf)}, true},
      {{pin_of(pki().root)}, false},  // the anchor is not sent by this server
      {{unrelated}, false},
  };
  for (const auto& c : cases) {
    auto r = fetch(server.url(), c.pins);
    if (c.accepted) {
      EXPECT_TRUE(r) << c.pins[0] << ": " << describe(r);
    } else {
      ASSERT_FALSE(r) << c.pins[0];
      EXPECT_TRUE(r.error().is<SyncError::PinMismatch>()) << describe(r);
    }
  }
}

TEST(Tls, SentRootCountsForPins) {
  nb_test::TestServer server(serving({&pki().leaf, &pki().intermediate, &pki().root}));
  auto r = fetch(server.url(), {pin_of(pki().root)});
  EXPECT_TRUE(r) << describe(r);
}

TEST(Tls, AppendedCertificateOutsideThePathMatchesNoPin) {
  // The pinned intermediate rides along, but the leaf was issued by another one.
  nb_test::TestServer server(
      serving({&pki().leaf, &pki().intermediate, &pki().second_intermediate}));
  auto r = fetch(server.url(), {pin_of(pki().second_intermediate)});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<SyncError::PinMismatch>()) << describe(r);
}

TEST(Tls, PinsNeverAdmitWhatVerificationRefuses) {
  for (const auto* cert : {&pki().self_signed, &pki().other_name}) {
    auto chain =
        cert == &pki().self_signed ? std::vector{cert} : std::vector{cert, &pki().intermediate};
    nb_test::TestServer server(serving(chain));
    auto r = fetch(server.url(), {pin_of(*cert)});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<SyncError::Network>()) << describe(r);
  }
}

TEST(Tls, ConcurrentRequestsOverTls) {
  nb_test::TestServer server(serving({&pki().leaf, &pki().intermediate}));
  TransportConfig config{
      server.url(), {pin_of(pki().intermediate)}, {nb_test::der(pki().root.cert.get())}};
  auto http = http_client(config).value();
  std::vector<Future<HttpResponse, SyncError>> futures;
  for (int i = 0; i < 16; ++i) {
    futures.push_back(http.start(HttpRequest{"GET", server.url("/delay/100"), {}, {}, {}}));
  }
  for (auto& f : futures) {
    auto r = f.get();
    EXPECT_TRUE(r) << describe(r);
  }
  EXPECT_GT(server.max_in_flight(), 1);
}

// Debian's nghttpd, an HTTP/2 server selected by ALPN.
class Nghttpd {
 public:
  Nghttpd() {
    dir_ = std::filesystem::path(testing::TempDir()) / ("nb_sync_h2_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "www");
    std::ofstream(dir_ / "www" / "index.html") << "h2 ok";
    std::ofstream(dir_ / "chain.pem")
        << nb_test::pem(pki().leaf.cert.get()) << nb_test::pem(pki().intermediate.cert.get());
    std::ofstream(dir_ / "key.pem") << nb_test::pem(pki().leaf.key.get());
    port_ = free_port();
    const std::string port = std::to_string(port_), www = (dir_ / "www").string(),
                      key = (dir_ / "key.pem").string(), chain = (dir_ / "chain.pem").string();
    std::vector<const char*> argv = {"nghttpd",    "-a",        "127.0.0.1",   "-d",   www.c_str(),
                                     port.c_str(), key.c_str(), chain.c_str(), nullptr};
    if (::posix_spawnp(&pid_, "nghttpd", nullptr, nullptr, const_cast<char**>(argv.data()),
                       environ) != 0) {
      pid_ = -1;
      return;
    }
    for (int i = 0; i < 200 && !ready(); ++i)
      std::this_thread::sleep_for(25ms);
  }
  ~Nghttpd() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  bool running() const { return pid_ > 0 && ready(); }
  std::string url() const { return "https://localhost:" + std::to_string(port_) + "/index.html"; }

 private:
  static std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = nb_test::loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }
  bool ready() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = nb_test::loopback(port_);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

TEST(Tls, Http2IsChosenWhenTheServerOffersIt) {
  Nghttpd server;
  ASSERT_TRUE(server.running()) << "nghttpd (Debian package nghttp2-server) did not start";
  TransportConfig config{server.url(), {pin_of(pki().leaf)}, {nb_test::der(pki().root.cert.get())}};
  auto http = http_client(config).value();
  std::vector<Future<HttpResponse, SyncError>> futures;
  for (int i = 0; i < 8; ++i)
    futures.push_back(http.start(HttpRequest{"GET", server.url(), {}, {}, {}}));
  for (auto& f : futures) {
    auto r = f.get();
    ASSERT_TRUE(r) << describe(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->version, HttpVersion::http2);
    EXPECT_EQ(std::string(r->body.begin(), r->body.end()), "h2 ok");
  }
}

}  // namespace
}  // namespace nb_sync::transport
