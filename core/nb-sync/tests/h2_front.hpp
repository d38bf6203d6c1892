// An HTTP/2 front on loopback: Debian's nghttpx (package nghttp2-proxy) speaks HTTP/2 over TLS,
// chosen by ALPN, with the test PKI's leaf, and passes each request on to a plain HTTP server
// (the test sync server). Ready when it says so over the service manager's notify socket.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nb_test/test_pki.hpp"

extern char** environ;

namespace nb_test {

class H2Front {
 public:
  // In front of http://127.0.0.1:<backend_port>.
  H2Front(const Pki& pki, std::uint16_t backend_port) {
    dir_ = std::filesystem::temp_directory_path() / ("nb_h2_front_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "chain.pem")
        << pem(pki.leaf.cert.get()) << pem(pki.intermediate.cert.get());
    std::ofstream(dir_ / "key.pem") << pem(pki.leaf.key.get());

    // The notify socket, on which nghttpx says READY=1 once it listens.
    notify_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string notify_path = (dir_ / "notify").string();
    std::strncpy(addr.sun_path, notify_path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(notify_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;

    port_ = free_port();
    const std::string frontend = "--frontend=127.0.0.1," + std::to_string(port_),
                      backend = "--backend=127.0.0.1," + std::to_string(backend_port),
                      key = (dir_ / "key.pem").string(), chain = (dir_ / "chain.pem").string(),
                      notify_env = "NOTIFY_SOCKET=" + notify_path;
    std::vector<const char*> argv = {
        "nghttpx",     "--conf=/dev/null", frontend.c_str(), backend.c_str(),
        "--workers=1", "--no-ocsp",        "--no-via",       "--log-level=FATAL",
        key.c_str(),   chain.c_str(),      nullptr};
    std::vector<const char*> env = {notify_env.c_str()};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0) env.push_back(*e);
    }
    env.push_back(nullptr);
    if (::posix_spawnp(&pid_, "nghttpx", nullptr, nullptr, const_cast<char**>(argv.data()),
                       const_cast<char**>(env.data())) != 0) {
      pid_ = -1;
      return;
    }
    ready_ = wait_ready();
  }
  ~H2Front() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (notify_ >= 0) ::close(notify_);
    std::filesystem::remove_all(dir_);
  }
  H2Front(const H2Front&) = delete;
  H2Front& operator=(const H2Front&) = delete;

  bool ready() const { return ready_; }
  std::string base_url() const { return "https://localhost:" + std::to_string(port_); }

 private:
  static std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }

  // Until READY=1 arrives, or nghttpx has said nothing for 30 s (it failed to start).
  bool wait_ready() {
    pollfd p{notify_, POLLIN, 0};
    while (::poll(&p, 1, 30'000) == 1) {
      char message[512];
      const ssize_t n = ::recv(notify_, message, sizeof message - 1, 0);
      if (n <= 0) return false;
      message[n] = '\0';
      if (std::strstr(message, "READY=1") != nullptr) return true;
    }
    return false;
  }

  std::filesystem::path dir_;
  int notify_ = -1;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace nb_test
