// The core's client of one sync server: every request goes through ApiClient::send, which signs
// account requests with the device key and turns statuses into SyncError values; one method per
// endpoint of the /v1/ API, and the OPAQUE login.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "nb_base/json.hpp"
#include "nb_base/secret.hpp"
#include "nb_base/uuid.hpp"
#include "nb_proto/limits.hpp"
#include "nb_proto/records.hpp"
#include "nb_proto/records_json.hpp"
#include "nb_sync/signing.hpp"
#include "nb_sync/sync_error.hpp"
#include "nb_sync/transport.hpp"

namespace nb_sync::client {

enum class Method { Get, Post, Put, Delete };
std::string_view method_name(Method method);

// A successful answer: status 200 to 299 and the whole body.
struct ApiResponse {
  std::uint16_t status = 0;
  nb_base::SecretBytes body;
};

// Answers longer than this are refused; a full page of changes of the largest items fits.
inline constexpr std::size_t kMaxResponseBody = nb_proto::kMaxAnswer;

// What prelogin looks the account up by: nothing, the account id, or an e-mail address.
using PreloginKey = std::variant<std::monostate, nb_base::Uuid, std::string>;

// Reads an answer body as the record Answer (one JSON value, only white space after it); a
// failure is Protocol, naming the request path.
template <class Answer>
std::expected<Answer, SyncError> read_answer(std::string_view path,
                                             std::span<const std::uint8_t> body);

// Error bodies longer than this are not read; the code and message of one that is are cut to
// these many bytes.
inline constexpr std::size_t kMaxErrorBody = 16u << 10;
inline constexpr std::size_t kMaxErrorCode = 64;
inline constexpr std::size_t kMaxErrorMessage = 256;

// The error for an answer outside 200 to 299, from its status and body; `clears_session` tells
// whether the client must forget its session.
struct StatusError {
  SyncError error;
  bool clears_session = false;
};
StatusError map_status(std::uint16_t status, std::span<const std::uint8_t> body, bool is_signed);

// Session and join read tokens go into headers: only visible ASCII is accepted.
bool is_visible_ascii(std::string_view token);
// A rendezvous id as the join link carries it: 22 base64url characters (16 bytes).
bool is_rendezvous_id(std::string_view id);

// Every call returns a coroutine that holds its own reference to the client, taken when the call
// is made: the last outside handle may go while a call runs, or before it starts.
class ApiClient : public std::enable_shared_from_this<ApiClient> {
  struct Private {
    explicit Private() = default;
  };

 public:
  // Builds the client: the normalised base URL and one HTTP client with its pool; no session.
  static std::expected<std::shared_ptr<ApiClient>, SyncError> create(
      const transport::TransportConfig& config, std::shared_ptr<const DeviceSigner> signer);

  std::optional<nb_base::SecretString> session() const;
  // Replaces the session token; none clears it. A token that is not visible ASCII is refused
  // (Protocol) and leaves no session.
  std::expected<void, SyncError> set_session(std::optional<nb_base::SecretString> token);

  const std::string& base_url() const { return base_url_; }

  // One request. `path` begins with "/" and may carry a query. Arguments are taken by value:
  // the coroutines outlive their callers' temporaries.
  asio::awaitable<std::expected<ApiResponse, SyncError>> send(
      Method method, std::string path, std::optional<nb_base::SecretBytes> body,
      std::optional<std::uint64_t> if_match,
      std::optional<std::pair<std::string, nb_base::SecretString>> extra_header, bool is_signed);

  // Writes the body record as compact JSON (at once: it need not outlive the call) and reads the
  // answer as Answer.
  template <class Answer, class Body = std::monostate>
  asio::awaitable<std::expected<Answer, SyncError>> send_json(Method method, std::string path,
                                                              const Body* body,
                                                              std::optional<std::uint64_t> if_match,
                                                              bool is_signed);

  // As send_json, discarding the answer body unread.
  template <class Body = std::monostate>
  asio::awaitable<std::expected<void, SyncError>> send_empty(Method method, std::string path,
                                                             const Body* body, bool is_signed);

  // --- one call per endpoint ---
  asio::awaitable<std::expected<nb_proto::ServerInfo, SyncError>> server_info();
  asio::awaitable<std::expected<nb_proto::PreloginResponse, SyncError>> prelogin(PreloginKey key);
  asio::awaitable<std::expected<nb_proto::RegistrationStartResponse, SyncError>> setup_start(
      nb_proto::SetupStartRequest body);
  asio::awaitable<std::expected<void, SyncError>> setup_finish(nb_proto::SetupFinishRequest body);
  asio::awaitable<std::expected<nb_proto::JoinCreated, SyncError>> join_start(
      nb_proto::DeviceEnroll device);
  asio::awaitable<std::expected<nb_proto::JoinPoll, SyncError>> join_poll(
      std::string rendezvous_id, nb_base::SecretString read_token);
  asio::awaitable<std::expected<nb_proto::JoinHelloResponse, SyncError>> join_hello(
      std::string rendezvous_id, std::vector<std::uint8_t> sender_pub);
  asio::awaitable<std::expected<void, SyncError>> join_bundle(std::string rendezvous_id,
                                                              nb_proto::Envelope bundle);
  asio::awaitable<std::expected<nb_proto::TicketCreated, SyncError>> create_ticket(
      std::optional<std::vector<std::uint8_t>> device_key_sha256);
  asio::awaitable<std::expected<void, SyncError>> revoke_ticket(nb_base::Uuid ticket_id);
  asio::awaitable<std::expected<void, SyncError>> logout();
  asio::awaitable<std::expected<void, SyncError>> delete_account();
  asio::awaitable<std::expected<void, SyncError>> set_email(std::string email);
  asio::awaitable<std::expected<nb_proto::InviteCreated, SyncError>> create_invite(
      std::optional<std::string> email, std::optional<std::uint32_t> days);
  asio::awaitable<std::expected<nb_proto::AccountInfo, SyncError>> account();
  asio::awaitable<std::expected<std::vector<nb_proto::DeviceInfo>, SyncError>> devices();
  asio::awaitable<std::expected<void, SyncError>> approve_device(nb_base::Uuid device_id);
  asio::awaitable<std::expected<void, SyncError>> revoke_device(nb_base::Uuid device_id);
  asio::awaitable<std::expected<std::vector<nb_proto::Vault>, SyncError>> vaults();
  asio::awaitable<std::expected<void, SyncError>> create_vault(nb_proto::Vault vault);
  asio::awaitable<std::expected<nb_proto::Changes, SyncError>> changes(nb_base::Uuid vault_id,
                                                                       std::uint64_t since);
  // method is Put or Delete; base_revision goes out as "if-match".
  asio::awaitable<std::expected<nb_proto::ItemRecord, SyncError>> send_item(
      Method method, nb_base::Uuid vault_id, nb_base::Uuid item_id, std::uint64_t base_revision,
      nb_proto::ItemPutRequest body);
  // None when the vault has no manifest yet (404).
  asio::awaitable<std::expected<std::optional<nb_proto::Manifest>, SyncError>> manifest(
      nb_base::Uuid vault_id);
  asio::awaitable<std::expected<void, SyncError>> put_manifest(nb_base::Uuid vault_id,
                                                               nb_proto::Manifest manifest);

  // Logs the device in by OPAQUE with the 32-byte password input. Gives the session token, which
  // the client then holds, or none while the device waits for approval.
  asio::awaitable<std::expected<std::optional<nb_base::SecretString>, SyncError>> login(
      nb_base::Uuid account_id, nb_base::SecretBytes password, nb_proto::DeviceEnroll device,
      std::optional<nb_base::SecretString> totp, std::optional<nb_base::SecretString> ticket);

  // For create() alone: the client must be owned by a shared_ptr.
  ApiClient(Private, std::string base_url, transport::HttpClient http,
            std::shared_ptr<const DeviceSigner> signer);

 private:
  static nb_base::SecretBytes write_body(const auto* body);
  // The bodies of send and login; `self` keeps the client alive while they run.
  static asio::awaitable<std::expected<ApiResponse, SyncError>> send_on(
      std::shared_ptr<ApiClient> self, Method method, std::string path,
      std::optional<nb_base::SecretBytes> body, std::optional<std::uint64_t> if_match,
      std::optional<std::pair<std::string, nb_base::SecretString>> extra_header, bool is_signed);
  static asio::awaitable<std::expected<std::optional<nb_base::SecretString>, SyncError>> login_on(
      std::shared_ptr<ApiClient> self, nb_base::Uuid account_id, nb_base::SecretBytes password,
      nb_proto::DeviceEnroll device, std::optional<nb_base::SecretString> totp,
      std::optional<nb_base::SecretString> ticket);

  std::string base_url_;
  transport::HttpClient http_;
  std::shared_ptr<const DeviceSigner> signer_;
  mutable std::mutex session_mutex_;
  std::optional<nb_base::SecretString> session_;
};

// --- templates ---

SyncError read_failure(std::string_view path, const nb_base::json::Error& error);

template <class Answer>
std::expected<Answer, SyncError> read_answer(std::string_view path,
                                             std::span<const std::uint8_t> body) {
  std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  auto answer = nb_base::json::read<Answer>(text);
  if (!answer) return std::unexpected(read_failure(path, answer.error()));
  return std::move(*answer);
}

nb_base::SecretBytes ApiClient::write_body(const auto* body) {
  nb_base::SecretBytes bytes;
  using Body = std::remove_cvref_t<decltype(*body)>;
  if constexpr (!std::is_same_v<Body, std::monostate>) {
    if (body) {
      auto text = nb_base::json::to_secret_string(*body);
      bytes.assign(text.bytes().begin(), text.bytes().end());
    }
  }
  return bytes;
}

namespace detail {

// The answer of a request under way, read as Answer.
template <class Answer>
asio::awaitable<std::expected<Answer, SyncError>> read_reply(
    asio::awaitable<std::expected<ApiResponse, SyncError>> request, std::string path) {
  auto response = co_await std::move(request);
  if (!response) co_return std::unexpected(std::move(response.error()));
  co_return read_answer<Answer>(path, response->body);
}

// The outcome of a request under way, its answer body unread.
asio::awaitable<std::expected<void, SyncError>> drop_reply(
    asio::awaitable<std::expected<ApiResponse, SyncError>> request);

}  // namespace detail

template <class Answer, class Body>
asio::awaitable<std::expected<Answer, SyncError>> ApiClient::send_json(
    Method method, std::string path, const Body* body, std::optional<std::uint64_t> if_match,
    bool is_signed) {
  std::optional<nb_base::SecretBytes> sent;
  if (body) sent = write_body(body);
  auto request = send(method, path, std::move(sent), if_match, std::nullopt, is_signed);
  return detail::read_reply<Answer>(std::move(request), std::move(path));
}

template <class Body>
asio::awaitable<std::expected<void, SyncError>> ApiClient::send_empty(Method method,
                                                                      std::string path,
                                                                      const Body* body,
                                                                      bool is_signed) {
  std::optional<nb_base::SecretBytes> sent;
  if (body) sent = write_body(body);
  return detail::drop_reply(
      send(method, std::move(path), std::move(sent), std::nullopt, std::nullopt, is_signed));
}

}  // namespace nb_sync::client
