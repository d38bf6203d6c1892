/*
 * Runs the certificate fetcher against real TLS servers on this machine and checks both the chain
 * it returns and what the server saw of it. Fetcher::chain is awaited through QCoro::waitFor,
 * while Fetcher::fetch returns its result directly. The connection, request and server name
 * counters show what a result alone cannot: that no request was sent, or that no connection was
 * tried.
 */
#include "nb_kit_platform/certificate_fetcher.hpp"

#include <gtest/gtest.h>

#include "nb_test/test_server.hpp"

namespace nb_kit_platform {
namespace {

using namespace std::chrono_literals;
namespace Fetcher = ServerCertificateFetcher;

// Built on first use and shared by the tests, because the certificates and keys are handed out as
// raw pointers that must stay valid while a server uses them.
const nb_test::Pki& pki() {
  static const nb_test::Pki p;
  return p;
}

nb_test::ServerOptions serving(std::vector<X509*> chain, EVP_PKEY* key) {
  nb_test::ServerOptions o;
  o.chain = std::move(chain);
  o.key = key;
  return o;
}

TEST(ServerCertificateFetcher, RecordsTheWholeChainLeafFirstAndSendsNoRequest) {
  nb_test::TestServer server(
      serving({pki().leaf.cert.get(), pki().intermediate.cert.get(), pki().root.cert.get()},
              pki().leaf.key.get()));
  const auto chain = QCoro::waitFor(Fetcher::chain(server.localhost_url("/v1/info")));
  ASSERT_TRUE(chain) << chain.error().description();
  ASSERT_EQ(chain->size(), 3u);
  const struct {
    const char* subject;
    const char* role;
    const nb_test::Issued& issued;
  } expected[] = {{"localhost", "Server (leaf)", pki().leaf},
                  {"Nimbrale Test Intermediate", "Intermediate 1", pki().intermediate},
                  {"Nimbrale Test Root", "Intermediate 2", pki().root}};
  // The role follows from the position alone: the root, at position 2, is still called
  // "Intermediate 2".
  for (int i = 0; i < 3; ++i) {
    const ServerCertificate& c = (*chain)[static_cast<std::size_t>(i)];
    EXPECT_EQ(c.position, i);
    EXPECT_EQ(c.subject, expected[i].subject);
    EXPECT_EQ(c.role(), expected[i].role);
    EXPECT_EQ(c.der, nb_test::der(expected[i].issued.cert.get()));
  }
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.requests(), 0);
  // The host's name went out as SNI.
  EXPECT_EQ(server.server_names(), std::vector<std::string>{"localhost"});
}

TEST(ServerCertificateFetcher, AnAddressIsNotSentAsAServerNameAndAMissingNameIsAQuestionMark) {
  // Declared before the server, so that it is destroyed after it; the server options hold plain
  // pointers into it.
  const nb_test::Issued nameless = nb_test::issue("", false, &pki().intermediate);
  nb_test::TestServer server(serving({nameless.cert.get()}, nameless.key.get()));
  // The scheme's case does not matter.
  const auto chain = Fetcher::fetch("HTTPS://127.0.0.1:" + std::to_string(server.port()), 15s);
  ASSERT_TRUE(chain) << chain.error().description();
  ASSERT_EQ(chain->size(), 1u);
  EXPECT_EQ((*chain)[0].subject, "?");
  EXPECT_TRUE(server.server_names().empty());
}

TEST(ServerCertificateFetcher, OnlyHttpsAddressesAreTriedAtAll) {
  nb_test::ServerOptions plain;
  plain.tls = false;
  nb_test::TestServer server(plain);
  const std::string port = std::to_string(server.port());
  // The last two have no scheme at all. They are refused like the others rather than completed to
  // https.
  for (const std::string& url : {"http://127.0.0.1:" + port, "ftp://127.0.0.1:" + port,
                                 "127.0.0.1:" + port, std::string("sync.example.org")}) {
    const auto chain = Fetcher::fetch(url, 15s);
    ASSERT_FALSE(chain) << url;
    EXPECT_EQ(chain.error(), FetchError::notHTTPS()) << url;
    EXPECT_EQ(chain.error().description(), "Pins only apply to https:// servers.");
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST(ServerCertificateFetcher, AClosedPortOrAServerThatNeverAnswersIsAConnectionFailure) {
  std::string closed;
  {
    // The server lives just for this block. Its address is kept while its port closes, which makes
    // the next connection attempt fail.
    nb_test::TestServer gone(serving({pki().leaf.cert.get()}, pki().leaf.key.get()));
    closed = gone.url();
  }
  auto refused = Fetcher::fetch(closed, 15s);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(std::holds_alternative<FetchError::Connection>(refused.error().kind));
  EXPECT_TRUE(refused.error().description().starts_with("Could not connect to the server: "));
  EXPECT_GT(std::get<FetchError::Connection>(refused.error().kind).detail.size(), 0u);

  nb_test::ServerOptions stalling = serving({pki().leaf.cert.get()}, pki().leaf.key.get());
  stalling.stall = true;
  nb_test::TestServer stalled(stalling);
  // The short limit keeps the test quick, as the stalled server would never finish by itself.
  const auto late = QCoro::waitFor(Fetcher::chain(stalled.url(), 200ms));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), FetchError::connection("The request timed out."));
}

}  // namespace
}  // namespace nb_kit_platform
