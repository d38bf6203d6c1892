// The login exchange: OPAQUE over two unsigned requests; a granted session is installed on the
// client.
#include "nb_sync/api_client.hpp"
#include "nb_sync/opaque.hpp"

namespace nb_sync::client {

// Runs the whole login as one coroutine: login hands a shared pointer to this client to login_on,
// which sends the first OPAQUE message, checks the server's reply locally, then sends the proof
// with the optional second factor and ticket. The start reply's login_id ties the second request
// to the first. A granted token is installed with set_session before it is returned, and an empty
// optional means that approval is still pending.
asio::awaitable<std::expected<std::optional<nb_base::SecretString>, SyncError>> ApiClient::login(
    nb_base::Uuid account_id, nb_base::SecretBytes password, nb_proto::DeviceEnroll device,
    std::optional<nb_base::SecretString> totp, std::optional<nb_base::SecretString> ticket) {
  return login_on(shared_from_this(), account_id, std::move(password), std::move(device),
                  std::move(totp), std::move(ticket));
}

// The coroutine takes self and the password by value, so both outlive its suspensions; the
// password is read again after the first await.
asio::awaitable<std::expected<std::optional<nb_base::SecretString>, SyncError>> ApiClient::login_on(
    std::shared_ptr<ApiClient> self, nb_base::Uuid account_id, nb_base::SecretBytes password,
    nb_proto::DeviceEnroll device, std::optional<nb_base::SecretString> totp,
    std::optional<nb_base::SecretString> ticket) {
  auto start = opaque::login_start(password);
  if (!start) co_return std::unexpected(std::move(start.error()));

  nb_proto::LoginStartRequest start_body{
      account_id, nb_proto::Bytes(start->ke1.begin(), start->ke1.end()), std::move(device)};
  auto started = co_await self->send_json<nb_proto::LoginStartResponse>(
      Method::Post, "/v1/auth/login/start", &start_body, std::nullopt, false);
  if (!started) co_return std::unexpected(std::move(started.error()));

  // A wrong password or a forged KE2 ends here: nothing is sent after it.
  auto completion = std::move(*start).finish(password, started->ke2);
  if (!completion) co_return std::unexpected(std::move(completion.error()));

  nb_proto::LoginFinishRequest finish_body{
      started->login_id, nb_proto::Bytes(completion->ke3.begin(), completion->ke3.end()),
      std::move(totp), std::move(ticket)};
  auto finished = co_await self->send_json<nb_proto::LoginFinishResponse>(
      Method::Post, "/v1/auth/login/finish", &finish_body, std::nullopt, false);
  if (!finished) {
    // Only a 401 from the finish step becomes BadCredentials; a 503, for example, is passed on
    // unchanged.
    if (auto* server = finished.error().get_if<SyncError::Server>();
        server && server->status == 401) {
      co_return std::unexpected(SyncError(SyncError::BadCredentials{}));
    }
    co_return std::unexpected(std::move(finished.error()));
  }
  if (finished->status == nb_proto::LoginStatus::PendingApproval) {
    co_return std::optional<nb_base::SecretString>();
  }
  if (!finished->session)
    co_return std::unexpected(SyncError(SyncError::Protocol{"login ok without a session"}));
  // Passed without a move because the same token is returned below.
  if (auto stored = self->set_session(*finished->session); !stored) {
    co_return std::unexpected(std::move(stored.error()));
  }
  co_return std::move(finished->session);
}

}  // namespace nb_sync::client
