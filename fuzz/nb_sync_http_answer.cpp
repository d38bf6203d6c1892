// The HTTP client's header and body callbacks on what a server answers, over a real loopback
// connection: a server thread answers each request with "HTTP/1.1 " and the input after its
// first byte, then closes; the first byte picks the body limit. Whatever the client returns
// holds lower-case names and trimmed values and no more body than the limit; for an answer of
// plain "name: value" lines it holds exactly those headers and that body.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "nb_sync/transport.hpp"
#include "support.hpp"

namespace {

using namespace nb_sync::transport;
using Headers = std::vector<std::pair<std::string, std::string>>;

using nb_fuzz::require;

// Answers every connection with the current answer, one connection at a time.
class ReplayServer {
 public:
  ReplayServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    require(listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
            ::listen(listener_, 16) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/v1/x";
    std::thread([this] { serve(); }).detach();
  }

  const std::string& url() const { return url_; }
  void answer_with(std::string answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // The whole request first, so that closing never resets a connection with unread bytes.
      std::string request;
      char chunk[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        request.append(chunk, static_cast<std::size_t>(n));
      }
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        answer = answer_;
      }
      for (std::size_t sent = 0; sent < answer.size();) {
        const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
  }

  int listener_ = -1;
  std::string url_;
  std::mutex mutex_;
  std::string answer_;
};

bool is_token(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum &&
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

struct Plain {
  Headers headers;
  std::string body;
};

// An answer of a final status and "name: value" lines of printable ASCII that leave the framing
// to the closing of the connection: what the client must return for it, worked out apart.
std::optional<Plain> plain_answer(std::string_view answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view head = answer.substr(0, end + 2);
  const std::size_t first = head.find("\r\n");
  const std::string_view status = head.substr(0, first);
  if (status.size() < 3 || status[0] < '2' || status[0] > '5' || status[1] < '0' ||
      status[1] > '9' || status[2] < '0' || status[2] > '9' ||
      (status.size() > 3 && status[3] != ' ')) {
    return std::nullopt;
  }
  if (status.starts_with("204") || status.starts_with("304")) return std::nullopt;
  for (unsigned char c : status) {
    if (c < 0x20 || c > 0x7E) return std::nullopt;
  }
  Plain plain;
  head.remove_prefix(first + 2);
  while (!head.empty()) {
    const std::size_t eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return std::nullopt;
    std::string_view value = line.substr(colon + 1);
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c > 0x7E) return std::nullopt;
    }
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
      value.remove_suffix(1);
    const std::string name = lower(line.substr(0, colon));
    // Framing, connection and encoding headers change what curl reads and hands on.
    for (std::string_view framing :
         {"content-length", "transfer-encoding", "connection", "content-encoding", "keep-alive",
          "proxy-connection", "upgrade", "te", "trailer", "location", "set-cookie"}) {
      if (name == framing) return std::nullopt;
    }
    plain.headers.emplace_back(name, std::string(value));
  }
  plain.body = std::string(answer.substr(end + 4));
  return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ReplayServer server;
  static const HttpClient client = [] {
    HttpOptions options;
    options.connect_timeout = std::chrono::seconds(5);
    options.request_timeout = std::chrono::seconds(5);
    return *http_client(TransportConfig{"http://127.0.0.1", {}, {}}, std::move(options));
  }();
  if (size == 0) return 0;
  constexpr std::optional<std::size_t> kLimits[] = {std::nullopt, 0, 1, 16, 1024};
  const std::optional<std::size_t> limit = kLimits[data[0] % std::size(kLimits)];
  const std::string answer =
      "HTTP/1.1 " + std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
  server.answer_with(answer);

  HttpRequest request;
  request.url = server.url();
  request.max_response_bytes = limit;
  const auto response = client.start(std::move(request)).get();
  if (response) {
    for (const auto& [name, value] : response->headers) {
      require(name == lower(name) && name.find(':') == std::string::npos);
      require(value.find_first_of("\r\n") == std::string::npos);
      require(value.empty() || (value.front() != ' ' && value.front() != '\t' &&
                                value.back() != ' ' && value.back() != '\t'));
    }
    require(!limit || response->body.size() <= *limit);
  } else {
    require(response.error().is<nb_sync::SyncError::Network>() ||
            response.error().is<nb_sync::SyncError::Protocol>());
  }

  const auto plain = plain_answer(std::string_view(answer).substr(9));
  if (!plain) return 0;
  if (limit && plain->body.size() > *limit) {
    require(!response && response.error().is<nb_sync::SyncError::Protocol>());
    return 0;
  }
  require(response.has_value());
  require(response->status == std::stoi(answer.substr(9, 3)));
  require(response->headers == plain->headers);
  require(std::string_view(reinterpret_cast<const char*>(response->body.data()),
                           response->body.size()) == plain->body);
  return 0;
}
