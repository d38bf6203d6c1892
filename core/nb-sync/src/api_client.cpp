// The signed request sender: joins the URL, signs account requests with the device key, sends
// through the transport's HTTP client and maps statuses to SyncError.
#include "nb_sync/api_client.hpp"

#include "nb_base/codec.hpp"
#include "nb_base/hash.hpp"
#include "nb_base/random.hpp"
#include "nb_base/unicode.hpp"

namespace nb_sync::client {
namespace {

// A fresh nonce for every signed request: 16 random bytes, 22 base64url characters.
std::string new_nonce() {
  std::array<std::uint8_t, 16> bytes;
  nb_base::random_bytes(bytes);
  return nb_base::base64url_encode(bytes);
}

}  // namespace

// The name goes both into the HTTP request and into the signed text, so the two cannot differ.
std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Delete:
      return "DELETE";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new method is not handled.
  return "GET";
}

// Excludes space, control characters and DEL, so a token cannot break a header line. Bytes from
// 0x80 up fail whether char is signed (negative) or unsigned (above 0x7f).
bool is_visible_ascii(std::string_view token) {
  return std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

bool is_rendezvous_id(std::string_view id) {
  auto decoded = nb_base::base64url_decode(id);
  // 22 characters carry 132 bits, enough for 16 bytes with 4 bits over. Testing the text length as
  // well rules out other spellings, such as a padded one of 24 characters.
  return id.size() == 22 && decoded && decoded->size() == 16;
}

SyncError read_failure(std::string_view path, const nb_base::json::Error& error) {
  return SyncError(SyncError::Protocol{std::string(path) + ": " + error.to_string()});
}

// Turns a status outside 2xx into an error and says whether the stored session is to be dropped.
// The order matters only for 401 and 403, which depend on more than the status.
StatusError map_status(std::uint16_t status, std::span<const std::uint8_t> body, bool is_signed) {
  // An error body that is no ApiError gives empty code and message. A body longer than an
  // ApiError can sensibly be is not read at all, so a refused request costs little memory.
  nb_proto::ApiError error;
  if (body.size() <= kMaxErrorBody) {
    if (auto read = read_answer<nb_proto::ApiError>("", body)) error = std::move(*read);
  }
  // Only a signed request proves the session bad. A 401 to an unsigned call says nothing about it,
  // so it falls through to Server and the session stays.
  if (status == 401 && is_signed) return {SyncError(SyncError::NotLoggedIn{}), true};
  // A 403 with another code, or with a body too long or unreadable, ends as Server{403, ...} and
  // keeps the session.
  if (status == 403 && error.code == "device_revoked")
    return {SyncError(SyncError::DeviceRevoked{}), true};
  if (status == 404) return {SyncError(SyncError::NotFound{})};
  // 409 and 412 stay separate errors; 412 is the answer to a failed If-Match.
  if (status == 409) return {SyncError(SyncError::VersionConflict{})};
  if (status == 412) return {SyncError(SyncError::RevisionConflict{})};
  // The server's words travel into messages and logs: only a short piece of each.
  return {SyncError(SyncError::Server{status, nb_base::text_fragment(error.code, kMaxErrorCode),
                                      nb_base::text_fragment(error.message, kMaxErrorMessage)})};
}

namespace detail {

// For calls without a result: any 2xx counts as success and its body is discarded unread.
asio::awaitable<std::expected<void, SyncError>> drop_reply(
    asio::awaitable<std::expected<ApiResponse, SyncError>> request) {
  auto response = co_await std::move(request);
  if (!response) co_return std::unexpected(std::move(response.error()));
  co_return std::expected<void, SyncError>{};
}

}  // namespace detail

// make_shared needs a public constructor; the Private argument keeps others from using it, so
// clients come from create and shared_from_this works.
ApiClient::ApiClient(Private, std::string base_url, transport::HttpClient http,
                     std::shared_ptr<const DeviceSigner> signer)
    : base_url_(std::move(base_url)), http_(std::move(http)), signer_(std::move(signer)) {}

std::expected<std::shared_ptr<ApiClient>, SyncError> ApiClient::create(
    const transport::TransportConfig& config, std::shared_ptr<const DeviceSigner> signer) {
  // Requests use this canonical form, not config.url. Having no trailing "/", it can be joined
  // directly to paths that start with one.
  auto base_url = transport::normalize_base_url(config.url);
  if (!base_url) return std::unexpected(std::move(base_url.error()));
  auto http = transport::http_client(config);
  if (!http) return std::unexpected(std::move(http.error()));
  return std::make_shared<ApiClient>(Private(), std::move(*base_url), std::move(*http),
                                     std::move(signer));
}

std::optional<nb_base::SecretString> ApiClient::session() const {
  std::lock_guard lock(session_mutex_);
  // Returns a copy made under the lock, so a request keeps its token even if another thread
  // replaces the session meanwhile.
  return session_;
}

std::expected<void, SyncError> ApiClient::set_session(std::optional<nb_base::SecretString> token) {
  // Decided before the lock, because the token is moved from below.
  bool acceptable = !token || is_visible_ascii(*token);
  {
    std::lock_guard lock(session_mutex_);
    // A rejected token also clears the previous one: after a failure the client is logged out
    // rather than still using the old session.
    session_ = acceptable ? std::move(token) : std::nullopt;
  }
  if (!acceptable)
    return std::unexpected(SyncError(SyncError::Protocol{"session token is not visible ASCII"}));
  return {};
}

asio::awaitable<std::expected<ApiResponse, SyncError>> ApiClient::send(
    Method method, std::string path, std::optional<nb_base::SecretBytes> body,
    std::optional<std::uint64_t> if_match,
    std::optional<std::pair<std::string, nb_base::SecretString>> extra_header, bool is_signed) {
  // Not a coroutine itself, so the shared pointer is taken at once and lives in send_on's frame.
  // The client then outlives the request even if the caller lets go of it before awaiting.
  return send_on(shared_from_this(), method, std::move(path), std::move(body), if_match,
                 std::move(extra_header), is_signed);
}

asio::awaitable<std::expected<ApiResponse, SyncError>> ApiClient::send_on(
    std::shared_ptr<ApiClient> self, Method method, std::string path,
    std::optional<nb_base::SecretBytes> body, std::optional<std::uint64_t> if_match,
    std::optional<std::pair<std::string, nb_base::SecretString>> extra_header, bool is_signed) {
  transport::HttpRequest request;
  request.method = method_name(method);
  request.url = self->base_url_ + path;
  if (body) request.body = std::move(*body);
  // A longer answer is cut off by the transport while it arrives and comes back as a Protocol
  // error.
  request.max_response_bytes = kMaxResponseBody;
  auto add = [&request](std::string name, std::string_view value) {
    request.headers.push_back({std::move(name), nb_base::SecretString(value)});
  };

  if (extra_header) request.headers.push_back({extra_header->first, extra_header->second});
  if (!request.body.empty()) add("content-type", "application/json");
  // An entity tag must be quoted: revision 7 becomes "7" with the quotes.
  if (if_match) add("if-match", "\"" + std::to_string(*if_match) + "\"");
  if (is_signed) {
    // One snapshot of the token serves the whole request; the session may change while the signer
    // is awaited.
    auto token = self->session();
    if (!token) co_return std::unexpected(SyncError(SyncError::NotLoggedIn{}));
    // Method, URL and body go into the signature, so they must be final here and stay unchanged
    // until sent.
    Unsigned pending(*self->signer_, request.method, request.url, request.body, *token, unix_now(),
                     new_nonce());
    auto base = nb_base::as_bytes(pending.base());
    // The signer gets its own wiping copy of the text to sign, independent of pending, which is
    // still needed afterwards.
    auto signature =
        co_await self->signer_->sign_async(nb_base::SecretBytes(base.begin(), base.end()));
    if (!signature) co_return std::unexpected(std::move(signature.error()));
    // Consumes pending; finish can fail too, and then nothing is sent.
    auto headers = std::move(pending).finish(*signature);
    if (!headers) co_return std::unexpected(std::move(headers.error()));
    add("content-digest", headers->content_digest);
    add("nb-session", headers->session);
    add("nb-ts", headers->timestamp);
    add("signature-input", headers->signature_input);
    add("signature", headers->signature);
  }

  // Transport failures arrive classified: Network, or PinMismatch.
  auto answer = co_await self->http_.send(std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto status = answer->status;
  // The answer may hold secrets, so it moves to a buffer of the secret type and the transport's
  // plain copy is overwritten on the next line, for errors as well.
  nb_base::SecretBytes received(answer->body.begin(), answer->body.end());
  nb_base::wipe(answer->body.data(), answer->body.size());
  // Redirects are not followed, so a 3xx also goes on to map_status and ends as Server.
  if (status >= 200 && status <= 299) co_return ApiResponse{status, std::move(received)};

  auto mapped = map_status(status, received, is_signed);
  // Later signed calls then fail at once with NotLoggedIn until a new session is set.
  if (mapped.clears_session) (void)self->set_session(std::nullopt);
  co_return std::unexpected(std::move(mapped.error));
}

}  // namespace nb_sync::client
