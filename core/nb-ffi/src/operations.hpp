// The core's asynchronous account and device operations: coroutines on the network runtime, each
// holding its own reference to the core. They take the state lock only for short steps, never
// across a request; only sync runs take the sync permit.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/this_coro.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core_impl.hpp"
#include "future_body.hpp"
#include "nb_crypto/secret_key.hpp"
#include "nb_ffi/account_records.hpp"
#include "nb_sync/api_client.hpp"

namespace nb_ffi::ops {

using Core = std::shared_ptr<CoreImpl>;
using Client = std::shared_ptr<nb_sync::client::ApiClient>;
template <class T>
using Task = asio::awaitable<CoreResult<T>>;

// Awaits a request. A cancelled call ends here: the request gives back an error when it is
// abandoned, and what follows it (a wipe after a logout, say) must not run then.
template <class T>
asio::awaitable<T> step(asio::awaitable<T> request) {
  T result = co_await std::move(request);
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none)
    throw asio::system_error(asio::error::operation_aborted);
  co_return result;
}

// A failed request: a removed device first resets its identity (whose own failure wins) and then
// fails with DeviceRevoked; every other error converts as it is.
CoreError removed_or(CoreImpl& core, const nb_sync::SyncError& error);

// ---- sign-in and session ----

struct SignInRequest {
  SecretString master_password;
  nb_crypto::SecretKey secret_key;
  std::optional<SecretString> totp;
  std::optional<std::string> email;
  std::optional<SecretString> ticket;             // from a setup code only
  std::optional<nb_base::Uuid> expected_account;  // from a setup code only
};

// Logs the device in and stores the session; true while the device awaits approval.
Task<bool> establish_session(Core core, Client client, SecretBytes opaque_password,
                             nb_base::Uuid account_id, std::optional<SecretString> totp,
                             std::optional<SecretString> ticket);
Task<LoginResult> sign_in(Core core, SignInRequest request);
Task<LoginResult> login(Core core, SecretString master_password, SecretString secret_key,
                        std::optional<SecretString> totp, std::optional<std::string> email);
Task<LoginResult> login_with_setup(Core core, SetupInfo setup, SecretString master_password);
Task<void> register_account(Core core, SecretString setup_token, std::optional<std::string> email);
Task<void> end_session(Core core);
Task<void> logout(Core core);

// ---- sync ----

Task<SyncReport> run_sync(Core core);
Task<SyncReport> sync_now(Core core);
Task<void> sign_out_device(Core core, bool discard_unsynced);

// ---- server, account and devices ----

Task<ServerInfoDto> server_info(Core core);
Task<AccountDetails> account_details(Core core);
Task<void> set_account_email(Core core, std::string email);
Task<InviteCode> admin_create_invite(Core core, std::optional<std::string> email,
                                     std::optional<std::uint32_t> days);
Task<void> delete_account(Core core, SecretString master_password);
Task<std::vector<DeviceDto>> list_devices(Core core);
Task<void> approve_device(Core core, std::string device_id);
Task<void> revoke_device(Core core, std::string device_id);

// ---- enrolment and join ----

Task<AddDevicePayload> add_device_payload(Core core);
Task<void> revoke_enrollment_ticket(Core core, std::string ticket_id);
Task<JoinSession> join_start(Core core, std::string server_url);
Task<JoinProgress> join_poll(Core core);
Task<JoinConfirm> join_approve(Core core, SecretString qr);
Task<void> join_send(Core core);

}  // namespace nb_ffi::ops
