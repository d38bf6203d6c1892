// A loopback HTTP/1.1 server for the tests, over TLS (OpenSSL) or plain TCP, one thread per
// connection. Paths: "/delay/<ms>" answers after a pause, "/status/<code>" with that status,
// "/bytes/<n>" with n bytes, "/headers" with the request's header lines; anything else "ok".
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "nb_test/test_pki.hpp"

namespace nb_test {

// 127.0.0.1 with the port.
inline sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// With tls set, chain needs at least one certificate and key must match the first. The pointers
// are not owned; OpenSSL takes its own references while the TestServer constructor runs.
struct ServerOptions {
  bool tls = true;
  // The certificate chain the server sends, leaf first, and the leaf's key.
  std::vector<X509*> chain;
  EVP_PKEY* key = nullptr;
  int min_version = TLS1_2_VERSION;
  int max_version = TLS1_3_VERSION;
  bool stall = false;  // accept connections and never answer
  // Together with stall, 0 also means that connections are never accepted.
  int backlog = 64;
};

// One thread accepts and each connection gets a thread of its own, which runs serve() and, unless
// stalling, exchange(). mutex_ guards open_, server_names_ and the growth of connections_; the
// counters are atomic, so a test can read them while requests run.
class TestServer {
 public:
  explicit TestServer(ServerOptions options) : options_(std::move(options)) {
    // OpenSSL writes to sockets that clients may have closed already.
    ::signal(SIGPIPE, SIG_IGN);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Port 0 lets the kernel pick a free port; getsockname then reads back which one it was.
    sockaddr_in addr = loopback(0);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(listener_, options_.backlog);
    if (options_.tls) {
      ctx_ = SSL_CTX_new(TLS_server_method());
      SSL_CTX_set_min_proto_version(ctx_, options_.min_version);
      SSL_CTX_set_max_proto_version(ctx_, options_.max_version);
      // at(0) throws when a TLS server is given an empty chain.
      SSL_CTX_use_certificate(ctx_, options_.chain.at(0));
      for (std::size_t i = 1; i < options_.chain.size(); ++i) {
        // add1 takes a reference of its own, so the caller still owns its certificate.
        SSL_CTX_add1_chain_cert(ctx_, options_.chain[i]);
      }
      SSL_CTX_use_PrivateKey(ctx_, options_.key);
      // Read while the ClientHello is handled, before the client sees a certificate.
      SSL_CTX_set_tlsext_servername_callback(
          ctx_, +[](SSL* ssl, int*, void* self) {
            // Null when the client sent no server name; nothing is recorded then.
            if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) {
              auto* server = static_cast<TestServer*>(self);
              std::lock_guard lock(server->mutex_);
              server->server_names_.push_back(name);
            }
            return SSL_TLSEXT_ERR_OK;
          });
      SSL_CTX_set_tlsext_servername_arg(ctx_, this);
    }
    ::pipe2(stop_pipe_, O_CLOEXEC);
    // Started last, because the loop uses the listener, the pipe and the TLS context set up above.
    thread_ = std::thread([this] { accept_loop(); });
  }

  // The order matters. The accept thread ends first, so no connection can be added afterwards;
  // then the open sockets are shut down to wake threads blocked on them; then those threads are
  // joined. A "/delay/" answer still sleeps to its end.
  ~TestServer() {
    stopping_ = true;
    // Wakes the accept thread, whose poll has no timeout and would not notice the flag.
    [[maybe_unused]] auto n = ::write(stop_pipe_[1], "x", 1);
    thread_.join();
    {
      // Released before the joins, since serve() needs the same mutex to finish. Sockets are only
      // shut down here; serve() closes them.
      std::lock_guard lock(mutex_);
      for (int fd : open_)
        ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : connections_)
      t.join();
    ::close(listener_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
    if (ctx_) SSL_CTX_free(ctx_);
  }

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
           std::string(path);
  }
  std::string localhost_url(std::string_view path = "/") const {
    return std::string(options_.tls ? "https" : "http") + "://localhost:" + std::to_string(port_) +
           std::string(path);
  }
  // Connections taken from the kernel's queue, counted before any TLS handshake.
  int connections() const { return accepted_.load(); }
  // The server names (SNI) that TLS clients asked for, one per handshake that sent one; known
  // before the client has the server's certificate.
  std::vector<std::string> server_names() {
    std::lock_guard lock(mutex_);
    return server_names_;
  }
  int requests() const { return requests_.load(); }
  // The most "/delay/" requests that were being answered at the same time.
  int max_in_flight() const { return max_in_flight_.load(); }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) return;
      if (options_.stall && options_.backlog == 0) continue;  // leave them in the queue
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      // Held until both the socket and its thread are recorded, so a connection that ends at once
      // cannot remove its entry before it exists.
      std::lock_guard lock(mutex_);
      open_.push_back(fd);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    SSL* ssl = nullptr;
    if (options_.stall) {
      char c;
      // Swallows whatever arrives until the client closes or the destructor shuts the socket down.
      while (::recv(fd, &c, 1, 0) > 0) {
      }
    } else if (!ctx_) {
      exchange(fd, nullptr);
    } else {
      ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      // A failed handshake, for example with no protocol version in common, goes straight to the
      // cleanup.
      if (SSL_accept(ssl) == 1) {
        exchange(fd, ssl);
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
    }
    std::lock_guard lock(mutex_);
    // Removed and closed under one lock, so the destructor cannot shut down a descriptor number
    // that has been reused.
    std::erase(open_, fd);
    ::close(fd);
  }

  // Answers requests on one connection until the client closes it.
  void exchange(int fd, SSL* ssl) {
    auto read_more = [&](std::string& buf) {
      char chunk[4096];
      const int n = ssl ? SSL_read(ssl, chunk, sizeof chunk)
                        : static_cast<int>(::recv(fd, chunk, sizeof chunk, 0));
      if (n > 0) buf.append(chunk, static_cast<std::size_t>(n));
      return n > 0;
    };
    auto write = [&](const std::string& s) {
      if (ssl) {
        SSL_write(ssl, s.data(), static_cast<int>(s.size()));
      } else {
        [[maybe_unused]] auto n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
      }
    };
    // Lives across requests: bytes read past the end of one request are the start of the next.
    std::string buf;
    while (true) {
      std::size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (!read_more(buf)) return;
      }
      // Keeps the line break of the last header but not the blank line: end + 2 is kept, end + 4
      // is removed.
      std::string head = buf.substr(0, end + 2);
      buf.erase(0, end + 4);
      std::size_t length = 0;
      std::string lower = head;
      for (auto& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // The leading line break makes the match start at a header name; with it the searched text
      // is 17 characters long.
      if (auto p = lower.find("\r\ncontent-length:"); p != std::string::npos) {
        length = std::stoul(lower.substr(p + 17));
      }
      while (buf.size() < length) {
        if (!read_more(buf)) return;
      }
      std::string body = buf.substr(0, length);
      buf.erase(0, length);
      ++requests_;
      const auto sp1 = head.find(' ');
      // The text between the first two spaces. In "GET /status/404 HTTP/1.1" they are at 3 and 15,
      // so 11 characters are taken from 4.
      const std::string target = head.substr(sp1 + 1, head.find(' ', sp1 + 1) - sp1 - 1);
      int status = 200;
      std::string reply = "ok";
      std::string extra;
      if (target.starts_with("/delay/")) {
        const int now = ++in_flight_;
        int seen = max_in_flight_.load();
        // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends
        // once the stored maximum is at least now.
        while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(target.substr(7))));
        --in_flight_;
      } else if (target.starts_with("/status/")) {
        status = std::stoi(target.substr(8));
        if (status / 100 == 3) extra = "Location: /elsewhere\r\n";
      } else if (target.starts_with("/bytes/")) {
        reply.assign(std::stoul(target.substr(7)), 'x');
      } else if (target == "/headers") {
        // head starts with the request line, so that is echoed too, followed by the body.
        reply = head + "\r\n" + body;
      } else if (target == "/bare-cr") {
        // Puts a carriage return without a line feed inside a header value.
        extra = "X-Bad: a\rb\r\n";
      }
      // The length lets the client find the end of the reply while the connection stays open.
      write("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
            std::to_string(reply.size()) + "\r\n" + extra + "\r\n" + reply);
    }
  }

  ServerOptions options_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  SSL_CTX* ctx_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> requests_{0};
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
  std::mutex mutex_;
  // Sockets whose serve() has not finished yet.
  std::vector<int> open_;
  std::vector<std::string> server_names_;
  // Finished threads stay here until the destructor joins them.
  std::vector<std::thread> connections_;
  std::thread thread_;
};

}  // namespace nb_test
