// libcurl's multi interface on the network runtime: curl tells us which sockets to watch and when
// to wake it (socket and timer callbacks); asio waits for those events and hands them back with
// curl_multi_socket_action. Everything below runs on the runtime thread. libcurl itself is opened
// when the first client is made (curl_library.hpp).
#include "nb_sync/http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include "curl_library.hpp"
#include "nb_base/secret.hpp"
#include "nb_sync/transport.hpp"
#include "x509.hpp"

namespace nb_sync::transport {
namespace detail {

using Result = std::expected<HttpResponse, SyncError>;
using Completion = std::move_only_function<void(Result)>;

namespace {

// Only once a client has opened the library.
const CurlLibrary& curl() {
  return *curl_library();
}

bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool valid_header(const HttpHeader& h) {
  if (h.name.empty() || !std::all_of(h.name.begin(), h.name.end(), [](char c) {
        return is_token_char(static_cast<unsigned char>(c));
      })) {
    return false;
  }
  return std::none_of(h.value.view().begin(), h.value.view().end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const HttpHeader& h) {
    return h.name.size() == name.size() &&
           std::equal(h.name.begin(), h.name.end(), name.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == b;
           });
  });
}

// This machine, by the host curl parsed from the URL: "localhost" and the names under it,
// 127.0.0.0/8, ::1 and 127.0.0.0/8 mapped into IPv6.
bool is_loopback_host(std::string_view host) {
  std::string name(host);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name.ends_with('.')) name.pop_back();
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, name.c_str(), &v6) != 1) return false;
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  in_addr v4{};
  return ::inet_pton(AF_INET, name.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// Header lines carry session tokens and signatures: wipe curl's copies before freeing them.
void free_header_list(curl_slist* list) {
  for (curl_slist* p = list; p; p = p->next)
    nb_base::wipe(p->data, std::strlen(p->data));
  curl().slist_free_all(list);
}

}  // namespace

struct Transfer {
  std::shared_ptr<CurlMulti> owner;  // keeps the pool alive while the transfer runs
  CURL* easy = nullptr;
  CURLU* url = nullptr;
  curl_slist* headers = nullptr;
  HttpRequest request;
  HttpResponse response;
  std::string host;
  bool https = false;
  bool too_large = false;
  bool bad_header = false;
  char error[CURL_ERROR_SIZE] = {};
  Completion done;

  ~Transfer() {
    if (easy) curl().easy_cleanup(easy);
    if (url) curl().url_cleanup(url);
    free_header_list(headers);
  }
};

class CurlMulti : public RuntimeResource, public std::enable_shared_from_this<CurlMulti> {
 public:
  CurlMulti(Runtime& runtime, std::shared_ptr<const TlsConfig> tls, HttpOptions options)
      : runtime_(runtime),
        executor_(runtime.executor()),
        tls_(std::move(tls)),
        options_(std::move(options)),
        timer_(std::in_place, executor_) {
    if (curl_library()) multi_ = curl().multi_init();
    if (!multi_) {
      closed_ = true;
      timer_.reset();
      return;
    }
    curl().multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::on_socket);
    curl().multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl().multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::on_timer);
    curl().multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl().multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  }

  ~CurlMulti() override { close(); }

  Runtime& runtime() const { return runtime_; }
  const asio::io_context::executor_type& executor() const { return executor_; }
  bool closed() const { return closed_.load(); }

  // Starts a transfer; the completion is always posted, never called from here.
  std::weak_ptr<Transfer> start(HttpRequest request, Completion done) {
    auto fail = [&](SyncError e) {
      asio::post(executor_, [d = std::move(done), e = std::move(e)]() mutable {
        d(std::unexpected(std::move(e)));
      });
      return std::weak_ptr<Transfer>();
    };
    if (closed_) return fail(SyncError::Network{"network runtime stopped"});
    auto t = std::make_shared<Transfer>();
    t->request = std::move(request);
    for (const auto& h : t->request.headers) {
      if (!valid_header(h)) return fail(SyncError::Network{"invalid header: " + h.name});
    }
    t->url = curl().url();
    if (CURLUcode rc = curl().url_set(t->url, CURLUPART_URL, t->request.url.c_str(), 0)) {
      return fail(SyncError::Network{std::string("invalid URL: ") + curl().url_strerror(rc)});
    }
    char* part = nullptr;
    if (curl().url_get(t->url, CURLUPART_HOST, &part, 0) == CURLUE_OK) t->host = part;
    curl().free(part);
    part = nullptr;
    if (curl().url_get(t->url, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
      t->https = std::string_view(part) == "https";
    }
    curl().free(part);
    t->easy = curl().easy_init();
    if (!t->easy || !configure(*t)) return fail(SyncError::Network{"cannot set up the request"});
    if (CURLMcode rc = curl().multi_add_handle(multi_, t->easy)) {
      return fail(SyncError::Network{curl().multi_strerror(rc)});
    }
    t->owner = shared_from_this();
    t->done = std::move(done);
    transfers_.emplace(t->easy, t);
    return t;
  }

  // Ends a transfer early (the awaiting coroutine was cancelled).
  void cancel(const std::weak_ptr<Transfer>& weak) {
    auto t = weak.lock();
    if (!t || !transfers_.contains(t->easy)) return;
    complete(t, std::unexpected(SyncError::Network{"request cancelled"}));
  }

  void release_on_stop() override {
    while (!transfers_.empty()) {
      complete(transfers_.begin()->second,
               std::unexpected(SyncError::Network{"network runtime stopped"}));
    }
    close();
  }

 private:
  struct Watch {
    explicit Watch(const asio::io_context::executor_type& ex) : fd(ex) {}
    asio::posix::stream_descriptor fd;
    int want = 0;
    bool reading = false;
    bool writing = false;
  };

  // The request's header lines in t.headers; false when a line could not be had.
  static bool list_headers(Transfer& t) {
    const HttpRequest& r = t.request;
    bool ok = true;
    auto add = [&](std::string_view name, std::string_view value) {
      nb_base::SecretString line(name);
      if (value.empty()) {
        line += ";";  // curl's way of sending a header with an empty value
      } else {
        line += ": ";
        line += value;
      }
      curl_slist* next = curl().slist_append(t.headers, line.c_str());
      if (!next)
        ok = false;
      else
        t.headers = next;
    };
    for (const auto& h : r.headers)
      add(h.name, h.value.view());
    // No curl defaults the caller did not ask for: no form content type, no 100-continue wait.
    auto drop = [&](const char* line) {
      if (curl_slist* next = curl().slist_append(t.headers, line))
        t.headers = next;
      else
        ok = false;
    };
    if (!has_header(r.headers, "content-type")) drop("Content-Type:");
    if (!has_header(r.headers, "expect")) drop("Expect:");
    return ok;
  }

  bool configure(Transfer& t) {
    CURL* e = t.easy;
    const HttpRequest& r = t.request;
    bool ok = true;
    auto set = [&](CURLoption opt, auto value) {
      ok = ok && curl().easy_setopt(e, opt, value) == CURLE_OK;
    };
    set(CURLOPT_PRIVATE, static_cast<void*>(&t));
    set(CURLOPT_CURLU, t.url);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, t.error);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_timeout.count()));
    set(CURLOPT_MAXAGE_CONN, static_cast<long>(options_.idle_timeout.count()));
    set(CURLOPT_USERAGENT, options_.user_agent.c_str());
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Over TLS the handshake tells at once whether a connection multiplexes (ALPN "h2"), so a
    // second request may wait for it; over plain HTTP/1.1 waiting would serialise the requests.
    set(CURLOPT_PIPEWAIT, t.https ? 1L : 0L);
    // Signed requests carry the session token: never re-send them to wherever a 3xx points.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // Nor hand traffic to this machine to a proxy that the environment names: over plain HTTP it
    // would carry the token there in the clear ("" is curl's "no proxy, whatever the
    // environment says").
    if (is_loopback_host(t.host)) set(CURLOPT_PROXY, "");
    // TLS: only our roots and our verifier; curl's default CA file and path are switched off.
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_3) |
                                static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
    set(CURLOPT_TLS13_CIPHERS, kTls13Suites);
    set(CURLOPT_SSL_EC_CURVES, kGroups);
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSL_CTX_FUNCTION, &CurlMulti::on_ssl_ctx);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&t));
    set(CURLOPT_WRITEFUNCTION, &CurlMulti::on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    set(CURLOPT_HEADERFUNCTION, &CurlMulti::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));

    if (r.method == "GET" && r.body.empty()) {
      set(CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else {
      static const char empty[1] = {};
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      set(CURLOPT_POSTFIELDS,
          r.body.empty() ? empty : reinterpret_cast<const char*>(r.body.data()));
      if (r.method != "POST") set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }

    ok = ok && list_headers(t);
    set(CURLOPT_HTTPHEADER, t.headers);
    return ok;
  }

  static CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* data) {
    auto* t = static_cast<Transfer*>(data);
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    return t->owner->tls_->apply(ctx, t->host) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    auto& body = t->response.body;
    const std::size_t limit =
        t->request.max_response_bytes.value_or(std::numeric_limits<std::size_t>::max());
    if (len > limit - std::min(limit, body.size())) {
      t->too_large = true;
      return 0;
    }
    body.insert(body.end(), data, data + len);
    return len;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
      t->response.headers.clear();  // an interim answer came before
      return line.size();
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
      line.remove_suffix(1);
    // A CR, LF or NUL left inside a field is invalid and dangerous: the answer is refused.
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
      t->bad_header = true;
      return 0;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * n;
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
      value.remove_suffix(1);
    t->response.headers.emplace_back(std::move(name), std::string(value));
    return size * n;
  }

  static int on_socket(CURL*, curl_socket_t s, int what, void* user, void*) {
    static_cast<CurlMulti*>(user)->watch(s, what);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* self = static_cast<CurlMulti*>(user);
    if (!self->timer_) return 0;
    if (timeout_ms < 0) {
      self->timer_->cancel();
      return 0;
    }
    self->timer_->expires_after(std::chrono::milliseconds(timeout_ms));
    self->timer_->async_wait([weak = self->weak_from_this()](std::error_code ec) {
      auto me = weak.lock();
      if (ec || !me || me->closed_) return;
      me->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  void watch(curl_socket_t s, int what) {
    if (what == CURL_POLL_REMOVE) {
      forget(s);
      return;
    }
    auto& w = watches_[s];
    if (!w) {
      w = std::make_shared<Watch>(executor_);
      std::error_code ec;
      w->fd.assign(s, ec);
      if (ec) {
        watches_.erase(s);
        return;
      }
    }
    w->want = what;
    arm(s, w);
  }

  void forget(curl_socket_t s) {
    auto it = watches_.find(s);
    if (it == watches_.end()) return;
    it->second->want = 0;
    it->second->fd.release();  // cancels its waits; curl closes the socket itself
    watches_.erase(it);
  }

  void arm(curl_socket_t s, const std::shared_ptr<Watch>& w) {
    auto wait = [&](bool& pending, asio::posix::stream_descriptor::wait_type type, int flag,
                    int event) {
      if (!(w->want & flag) || pending) return;
      pending = true;
      w->fd.async_wait(type, [weak = weak_from_this(), w, s, &pending, event](std::error_code ec) {
        pending = false;
        auto me = weak.lock();
        if (ec || !me || me->closed_) return;
        auto it = me->watches_.find(s);
        if (it == me->watches_.end() || it->second != w) return;
        me->act(s, event);
        it = me->watches_.find(s);
        if (it != me->watches_.end() && it->second == w) me->arm(s, w);
      });
    };
    wait(w->reading, asio::posix::stream_descriptor::wait_read, CURL_POLL_IN, CURL_CSELECT_IN);
    wait(w->writing, asio::posix::stream_descriptor::wait_write, CURL_POLL_OUT, CURL_CSELECT_OUT);
  }

  void act(curl_socket_t s, int events) {
    int running = 0;
    curl().multi_socket_action(multi_, s, events, &running);
    while (CURLMsg* msg = curl().multi_info_read(multi_, &running)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = transfers_.find(msg->easy_handle);
      if (it == transfers_.end()) continue;
      auto t = it->second;
      complete(t, outcome(*t, msg->data.result));
    }
  }

  Result outcome(Transfer& t, CURLcode code) {
    if (code == CURLE_OK) {
      long status = 0;
      long version = 0;
      curl().easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
      curl().easy_getinfo(t.easy, CURLINFO_HTTP_VERSION, &version);
      t.response.status = static_cast<std::uint16_t>(status);
      t.response.version =
          version == CURL_HTTP_VERSION_2_0 ? HttpVersion::http2 : HttpVersion::http1_1;
      return std::move(t.response);
    }
    if (t.bad_header) {
      return std::unexpected(SyncError::Protocol{"invalid header line in the answer"});
    }
    if (t.too_large) {
      return std::unexpected(SyncError::Protocol{
          "response body exceeds " + std::to_string(*t.request.max_response_bytes) + " bytes"});
    }
    // The verifier marks a pin mismatch in the verification result, which curl keeps per
    // transfer: no pointer into the transfer has to outlive it in a pooled connection.
    long verify = X509_V_OK;
    curl().easy_getinfo(t.easy, CURLINFO_SSL_VERIFYRESULT, &verify);
    if (code == CURLE_PEER_FAILED_VERIFICATION && verify == X509_V_ERR_APPLICATION_VERIFICATION) {
      return std::unexpected(SyncError::PinMismatch{});
    }
    return std::unexpected(
        SyncError::Network{t.error[0] ? std::string(t.error) : curl().easy_strerror(code)});
  }

  void complete(std::shared_ptr<Transfer> t, Result r) {
    curl().multi_remove_handle(multi_, t->easy);
    transfers_.erase(t->easy);
    asio::post(executor_,
               [d = std::move(t->done), r = std::move(r)]() mutable { d(std::move(r)); });
    // The transfer's last owner may be this stack frame; its multi reference goes with it.
    auto owner = std::move(t->owner);
    t.reset();
  }

  void close() {
    if (closed_.exchange(true)) return;
    if (multi_) {
      for (auto& [easy, t] : transfers_)
        curl().multi_remove_handle(multi_, easy);
      transfers_.clear();
      curl().multi_cleanup(multi_);  // closes pooled connections; may report sockets removed
      multi_ = nullptr;
    }
    while (!watches_.empty())
      forget(watches_.begin()->first);
    timer_.reset();
  }

  Runtime& runtime_;
  asio::io_context::executor_type executor_;
  std::shared_ptr<const TlsConfig> tls_;
  HttpOptions options_;
  CURLM* multi_ = nullptr;
  std::optional<asio::steady_timer> timer_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> transfers_;
  std::atomic<bool> closed_{false};
};

namespace {

asio::awaitable<Result> send_on(std::shared_ptr<CurlMulti> multi, HttpRequest request) {
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
      [&](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto transfer = multi->start(
            std::move(request),
            [h = std::move(handler)](Result r) mutable { std::move(h)(std::move(r)); });
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr(multi), transfer](asio::cancellation_type) {
            if (auto m = weak.lock()) m->cancel(transfer);
          });
        }
      },
      asio::use_awaitable);
}

}  // namespace
}  // namespace detail

HttpClient::HttpClient(std::shared_ptr<const TlsConfig> tls, HttpOptions options) {
  Runtime& rt = options.runtime ? *options.runtime : Runtime::shared();
  auto* raw = new detail::CurlMulti(rt, std::move(tls), std::move(options));
  // curl and the sockets belong to the runtime thread: the last owner hands the pool over to it.
  multi_ = std::shared_ptr<detail::CurlMulti>(raw, [](detail::CurlMulti* m) {
    if (m->closed()) {
      delete m;
      return;
    }
    asio::post(m->executor(), [p = std::unique_ptr<detail::CurlMulti>(m)] {});
  });
  rt.add_resource(multi_);
}

asio::awaitable<std::expected<HttpResponse, SyncError>> HttpClient::send(
    HttpRequest request) const {
  return detail::send_on(multi_, std::move(request));
}

Future<HttpResponse, SyncError> HttpClient::start(HttpRequest request) const {
  return runtime().spawn(send(std::move(request)),
                         SyncError(SyncError::Network{"request cancelled"}));
}

Runtime& HttpClient::runtime() const {
  return multi_->runtime();
}

bool HttpClient::usable() const {
  return !multi_->closed();
}

}  // namespace nb_sync::transport
