// What the server says of itself and of the account, and the changes of the account there.
#include "answers.hpp"
#include "operations.hpp"
#include "state.hpp"
#include "worker.hpp"

namespace nb_ffi::ops {

// Runs the requests about the server and the account, each on the API client the core hands out,
// and converts the answers to the core's own types. Failed account requests pass through
// removed_or, so a device the server has removed renews its identity before the error is returned;
// the plain server query skips that step.
Task<ServerInfoDto> server_info(Core core) {
  auto client = core->api();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto info = co_await step((*client)->server_info());
  if (!info) co_return std::unexpected(CoreError::from(info.error()));
  co_return server_info_dto(*info);
}

Task<AccountDetails> account_details(Core core) {
  auto client = core->api();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto account = co_await step((*client)->account());
  if (!account) co_return std::unexpected(removed_or(*core, account.error()));
  co_return account_details_of(*account);
}

Task<void> set_account_email(Core core, std::string email) {
  auto client = core->api();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto changed = co_await step((*client)->set_email(std::move(email)));
  if (!changed) co_return std::unexpected(removed_or(*core, changed.error()));
  co_return CoreResult<void>{};
}

Task<InviteCode> admin_create_invite(Core core, std::optional<std::string> email,
                                     std::optional<std::uint32_t> days) {
  auto client = core->api();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto invite = co_await step((*client)->create_invite(std::move(email), days));
  if (!invite) co_return std::unexpected(removed_or(*core, invite.error()));
  co_return InviteCode{std::move(invite->code), invite->expires_at};
}

// The order protects the local data: the password is confirmed first, the server deletes next, and
// the local copy is wiped last. A refused or failed request leaves this device as it was, apart
// from the reset for a removed device.
Task<void> delete_account(Core core, SecretString master_password) {
  auto verify = [core, password = std::move(master_password)]() mutable {
    return core->confirm_master_password(std::move(password));
  };
  auto verified = co_await run_cancellable(core->environment(), std::move(verify));
  if (!verified) co_return std::unexpected(std::move(verified.error()));
  bool has_server = false;
  {
    // The lock lives in its own block so that it is not held across the request below.
    auto guard = core->lock_inner();
    has_server = guard->server.has_value();
  }
  if (has_server) {
    // A session that cannot be read counts like a missing one. Without a configured server this
    // part is skipped and just the local account goes.
    auto session = core->store()->get_meta(kMetaSession);
    if (!session || !*session) co_return std::unexpected(CoreError::NotAuthenticated{});
    auto client = core->api();
    if (!client) co_return std::unexpected(std::move(client.error()));
    auto deleted = co_await step((*client)->delete_account());
    if (!deleted) co_return std::unexpected(removed_or(*core, deleted.error()));
    (void)(*client)->set_session(std::nullopt);
  }
  co_return core->forget_local();
}

}  // namespace nb_ffi::ops
