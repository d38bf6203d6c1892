/*
 * Fetches the certificates an HTTPS server presents, so that they can be shown and pinned. fetch()
 * checks the URL, opens a non-blocking TCP connection, runs a TLS handshake without verification
 * and copies each certificate out as DER with its common name. One deadline, set before
 * connecting, bounds the socket waits of both the connection and the handshake. fetch() blocks its
 * thread, so chain() runs it through offThread() for coroutine callers. libssl functions are
 * reached through the SslLibrary pointers, while libcrypto functions are called directly.
 */
#include "nb_kit_platform/certificate_fetcher.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <QUrl>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "nb_base/shared_library.hpp"
#include "nb_kit_platform/off_thread.hpp"

namespace nb_kit_platform {

std::string ServerCertificate::role() const {
  // Position 0 is the server's own certificate; position 2 gives "Intermediate 2".
  return position == 0 ? "Server (leaf)" : "Intermediate " + std::to_string(position);
}

std::string FetchError::description() const {
  struct Describe {
    std::string operator()(const Connection& c) const {
      return "Could not connect to the server: " + c.detail;
    }
    std::string operator()(const NotHTTPS&) const { return "Pins only apply to https:// servers."; }
    std::string operator()(const NoCertificate&) const {
      return "The server did not present a certificate.";
    }
  };
  // std::visit needs an overload for each alternative, so a new kind of error does not compile
  // until Describe covers it.
  return std::visit(Describe{}, kind);
}

namespace ServerCertificateFetcher {
namespace {

using Clock = std::chrono::steady_clock;

// Closes the descriptor on each way out of a scope. A holder that passes the descriptor on must
// set fd to -1 first.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int msLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Never negative, because poll() takes a negative timeout as "wait forever". With the deadline
  // passed, 0 makes poll() check once and return.
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until the socket is ready for `events`; false when the deadline passed.
bool await(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  while (true) {
    const int n = ::poll(&p, 1, msLeft(deadline));
    // Errors and hang-ups also count as ready, so true does not mean success; the caller finds out
    // from SO_ERROR or from the next handshake step.
    if (n > 0) return true;
    if (n == 0) return false;
    // A signal only interrupts the wait. The loop polls again with the time that is left, so
    // signals do not extend the deadline.
    if (errno != EINTR) return false;
  }
}

const FetchError timedOut = FetchError::connection("The request timed out.");

// A TCP connection to the first address of the host that accepts one before the deadline.
std::expected<int, FetchError> connectTo(const std::string& host, int port,
                                         Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return std::unexpected(FetchError::connection(::gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  // Holds the reason for the latest failed address, to report once the list is used up. A failing
  // socket() leaves it unchanged, so this first text shows if no socket could be made at all.
  std::string last = "no address";
  for (addrinfo* a = found; a; a = a->ai_next) {
    Fd s{::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol)};
    if (s.fd < 0) continue;
    // On a non-blocking socket EINPROGRESS is the normal answer: the connection is still being
    // made, and await() below waits for its outcome.
    if (::connect(s.fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last = std::strerror(errno);
      continue;
    }
    // The deadline covers the whole list, so once it has passed there is no time left for further
    // addresses.
    if (!await(s.fd, POLLOUT, deadline)) return std::unexpected(timedOut);
    // Writable only means that the attempt has ended. SO_ERROR tells whether it succeeded: 0 is
    // connected, and another value sends the loop to the next address.
    int error = 0;
    socklen_t len = sizeof error;
    ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &len);
    if (error != 0) {
      last = std::strerror(error);
      continue;
    }
    // Hands the descriptor to the caller; with -1 left behind, the destructor of s does not close
    // it.
    return std::exchange(s.fd, -1);
  }
  return std::unexpected(FetchError::connection(last));
}

std::string subjectOf(X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  // Searching from -1 finds the first common name. A certificate without one is shown as "?".
  const int index = name ? X509_NAME_get_index_by_NID(name, NID_commonName, -1) : -1;
  if (index < 0) return "?";
  unsigned char* utf8 = nullptr;
  const int n =
      ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
  if (n <= 0) return "?";
  std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
  OPENSSL_free(utf8);
  return out.empty() ? "?" : out;
}

// libssl is opened when a certificate is first fetched rather than linked, so that it does not
// load, and cost its symbol bindings, at every start of the application.
struct SslLibrary {
  decltype(&::TLS_client_method) client_method;
  decltype(&::SSL_CTX_new) ctx_new;
  decltype(&::SSL_CTX_free) ctx_free;
  decltype(&::SSL_new) ssl_new;
  decltype(&::SSL_free) ssl_free;
  decltype(&::SSL_set_verify) set_verify;
  decltype(&::SSL_ctrl) ctrl;
  decltype(&::SSL_set_fd) set_fd;
  decltype(&::SSL_connect) connect;
  decltype(&::SSL_get_error) get_error;
  decltype(&::SSL_get_peer_cert_chain) get_peer_cert_chain;
};

std::expected<SslLibrary, std::string> openSslLibrary() {
  auto library = nb_base::SharedLibrary::open(NB_SSL_LIBRARY);
  if (!library) return std::unexpected(library.error());
  SslLibrary ssl{};
  library->find(ssl.client_method, "TLS_client_method");
  library->find(ssl.ctx_new, "SSL_CTX_new");
  library->find(ssl.ctx_free, "SSL_CTX_free");
  library->find(ssl.ssl_new, "SSL_new");
  library->find(ssl.ssl_free, "SSL_free");
  library->find(ssl.set_verify, "SSL_set_verify");
  library->find(ssl.ctrl, "SSL_ctrl");
  library->find(ssl.set_fd, "SSL_set_fd");
  library->find(ssl.connect, "SSL_connect");
  library->find(ssl.get_error, "SSL_get_error");
  library->find(ssl.get_peer_cert_chain, "SSL_get_peer_cert_chain");
  // Checked once after all lookups, so a table with a null function pointer is not handed out.
  if (!library->missing().empty()) return std::unexpected(library->missing());
  return ssl;
}

const std::expected<SslLibrary, std::string>& sslLibrary() {
  // Opened once, on first use, and threads arriving together wait for that one attempt. A failure
  // is kept as well, so later fetches report the same error without trying again.
  static const std::expected<SslLibrary, std::string> library = openSslLibrary();
  return library;
}

std::string sslError(const char* fallback) {
  // Takes the oldest error from this thread's queue; the fallback is used when OpenSSL recorded
  // none.
  const unsigned long e = ERR_get_error();
  if (e == 0) return fallback;
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  return text;
}

}  // namespace

Chain fetch(const std::string& url, std::chrono::milliseconds timeout) {
  const QUrl parsed(QString::fromStdString(url));
  if (parsed.scheme().toLower() != QLatin1String("https")) {
    return std::unexpected(FetchError::notHTTPS());
  }
  const std::string host = parsed.host().toStdString();
  if (host.empty()) return std::unexpected(FetchError::connection("no host in the address"));
  const auto deadline = Clock::now() + timeout;
  // Port 443 applies when the URL names none.
  auto connected = connectTo(host, parsed.port(443), deadline);
  if (!connected) return std::unexpected(connected.error());
  // Declared before the TLS objects, so it is destroyed after them and the descriptor stays open
  // while they exist.
  Fd socket{*connected};

  const auto& tls = sslLibrary();
  if (!tls) return std::unexpected(FetchError::connection("TLS could not start: " + tls.error()));
  // ctx is declared before ssl, so the session is freed first. If the context cannot be created,
  // ssl stays null too, and the one check below covers both failures.
  std::unique_ptr<SSL_CTX, decltype(tls->ctx_free)> ctx(tls->ctx_new(tls->client_method()),
                                                        tls->ctx_free);
  std::unique_ptr<SSL, decltype(tls->ssl_free)> ssl(ctx ? tls->ssl_new(ctx.get()) : nullptr,
                                                    tls->ssl_free);
  if (!ssl) return std::unexpected(FetchError::connection(sslError("TLS could not start")));
  // Only shown, never trusted: whatever the server presents is recorded.
  tls->set_verify(ssl.get(), SSL_VERIFY_NONE, nullptr);
  // Server names only: an address literal is never sent as SNI.
  unsigned char literal[sizeof(in6_addr)];
  if (::inet_pton(AF_INET, host.c_str(), literal) != 1 &&
      ::inet_pton(AF_INET6, host.c_str(), literal) != 1) {
    // SSL_set_tlsext_host_name
    tls->ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
              const_cast<char*>(host.c_str()));
  }
  // SSL_set_fd does not take ownership of the descriptor; socket still closes it.
  tls->set_fd(ssl.get(), socket.fd);
  while (true) {
    // SSL_get_error also looks at this thread's error queue, so a stale entry would turn a plain
    // "want read" into a failure.
    ERR_clear_error();
    const int rc = tls->connect(ssl.get());
    if (rc == 1) break;
    const int error = tls->get_error(ssl.get(), rc);
    // Stays 0 for anything but a request to wait, which ends the handshake. Otherwise the loop
    // waits for the direction TLS asked for and calls connect again.
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) events = POLLIN;
    if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    if (events == 0) {
      // A handshake that failed after the server's certificates arrived still shows them.
      if (tls->get_peer_cert_chain(ssl.get())) break;
      return std::unexpected(FetchError::connection(sslError("the TLS handshake failed")));
    }
    if (!await(socket.fd, events, deadline)) return std::unexpected(timedOut);
  }

  std::vector<ServerCertificate> chain;
  // On the client side this list includes the leaf. It belongs to the session, so everything
  // needed is copied out before ssl goes.
  if (STACK_OF(X509)* certs = tls->get_peer_cert_chain(ssl.get())) {
    for (int i = 0; i < sk_X509_num(certs); ++i) {
      X509* cert = sk_X509_value(certs, i);
      unsigned char* der = nullptr;
      // With a null pointer passed in, i2d_X509 allocates the buffer itself, hence the
      // OPENSSL_free after the copy.
      const int n = i2d_X509(cert, &der);
      if (n <= 0) continue;
      // The position is the number of entries stored so far, so positions stay consecutive even if
      // a certificate was skipped.
      chain.push_back({subjectOf(cert), std::vector<std::uint8_t>(der, der + n),
                       static_cast<int>(chain.size())});
      OPENSSL_free(der);
    }
  }
  // Hang up without a word of application data.
  if (chain.empty()) return std::unexpected(FetchError::noCertificate());
  return chain;
}

QCoro::Task<Chain> chain(std::string url, std::chrono::milliseconds timeout) {
  // A named awaitable: GCC 12 destroys a temporary of a co_await expression twice.
  auto work = offThread([url = std::move(url), timeout] { return fetch(url, timeout); });
  co_return co_await work;
}

}  // namespace ServerCertificateFetcher
}  // namespace nb_kit_platform
