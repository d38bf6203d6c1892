// The HTTP client: libcurl's multi interface driven by the network runtime, so that many
// requests are in flight on its one thread; connections are pooled per client.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "nb_base/secret.hpp"
#include "nb_sync/future.hpp"
#include "nb_sync/runtime.hpp"
#include "nb_sync/sync_error.hpp"

namespace nb_sync::transport {

class TlsConfig;

// Header values may carry session tokens and signatures, so they sit in wiping storage.
struct HttpHeader {
  std::string name;
  nb_base::SecretString value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  nb_base::SecretBytes body;  // sent as is, also when empty; may carry a token
  // A longer answer body ends the request with SyncError::Protocol; none means no limit.
  std::optional<std::size_t> max_response_bytes;
};

enum class HttpVersion { http1_1, http2 };

struct HttpResponse {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  nb_base::SecretBytes body;                                 // may carry a session token
  HttpVersion version = HttpVersion::http1_1;
};

struct HttpOptions {
  std::chrono::milliseconds connect_timeout{15'000};  // establishing the TCP connection
  std::chrono::milliseconds request_timeout{60'000};  // from the start until the whole body
  std::chrono::seconds idle_timeout{90};              // a pooled connection is then closed
  std::string user_agent = "nimbrale-core/1.0.0";
  Runtime* runtime = nullptr;  // the shared runtime when null
};

namespace detail {
class CurlMulti;
}

// Sends requests; copies share one connection pool. Redirects are never followed: a 3xx answer
// is returned like any other status. Transport failures are SyncError::Network, or
// SyncError::PinMismatch when the server's certificate chain matched no pin.
class HttpClient {
 public:
  // Built by http_client(). Must not outlive its runtime.
  HttpClient(std::shared_ptr<const TlsConfig> tls, HttpOptions options);
  // False when curl could not set up the client.
  bool usable() const;

  // The request as a coroutine of the client's runtime (await it on the runtime thread only).
  // Cancelling the awaiting coroutine ends the transfer with SyncError::Network.
  asio::awaitable<std::expected<HttpResponse, SyncError>> send(HttpRequest request) const;
  // The same from any thread.
  Future<HttpResponse, SyncError> start(HttpRequest request) const;

  Runtime& runtime() const;

 private:
  std::shared_ptr<detail::CurlMulti> multi_;
};

}  // namespace nb_sync::transport
