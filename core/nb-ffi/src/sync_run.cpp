// The sync run of the core, with its one re-login, and signing the device out.
#include "nb_engine/sync_run.hpp"

#include "operations.hpp"
#include "state.hpp"

namespace nb_ffi::ops {
namespace {

using nb_sync::SyncError;

// Skipped vaults are reduced to their number, while restored items keep their ids, as text.
SyncReport report_of(const nb_engine::SyncRunReport& run) {
  SyncReport report;
  report.pulled = run.pulled;
  report.pushed = run.pushed;
  report.merged = run.merged;
  for (const auto& id : run.restored_items)
    report.restored_item_ids.push_back(id.to_string());
  report.vaults_synced = run.vaults_synced;
  report.vaults_skipped = static_cast<std::uint32_t>(run.skipped_vaults.size());
  return report;
}

// A store error counts as no session here, so callers take the path for a signed-out device.
bool session_stored(CoreImpl& core) {
  auto session = core.store()->get_meta(kMetaSession);
  return session && *session;
}

// Whether any vault holds a change not pushed yet.
CoreResult<bool> has_unsynced(CoreImpl& core) {
  auto vaults = core.store()->vaults();
  if (!vaults) return std::unexpected(CoreError::from(vaults.error()));
  for (const auto& vault : *vaults) {
    auto pending = core.store()->pending(vault.vault_id);
    if (!pending) return std::unexpected(CoreError::from(pending.error()));
    if (!pending->empty()) return true;
  }
  return false;
}

}  // namespace

// Fails before any sync traffic when no server or signer is set, or when the vault is locked.
Task<SyncReport> run_sync(Core core) {
  // Given back on every way out, a cancelled run included.
  const auto permit = co_await step(core->sync_permit().acquire());
  auto client = core->api();
  if (!client) co_return std::unexpected(std::move(client.error()));
  // Taken only once the permit is held, so that it shows the account and keys as the previous run
  // left them, such as a primary vault chosen in after_sync.
  auto snapshot = core->unlocked_snapshot();
  if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
  nb_engine::SyncContext context{*client, core->store(), snapshot->keyset, core->device_id()};
  context.environment = core->shared_environment();
  context.digests = core->inner().digests;

  auto run = co_await step(nb_engine::sync_vaults(context));
  // Only a missing login is worth a second try; every other error goes straight to the return
  // below.
  if (!run && run.error().is<SyncError::NotLoggedIn>()) {
    if (!snapshot->login_secret) co_return std::unexpected(CoreError::NotAuthenticated{});
    const SecretBytes secret(snapshot->login_secret->begin(), snapshot->login_secret->end());
    // The snapshot's copy is dropped before the wait, leaving this coroutine only the one in
    // `secret`.
    snapshot->login_secret.reset();
    auto pending = co_await establish_session(core, *client, secret, snapshot->account.account_id,
                                              std::nullopt, std::nullopt);
    if (!pending) co_return std::unexpected(std::move(pending.error()));
    // The login went through but the device still awaits approval, so a second pass could not
    // succeed yet.
    if (*pending) co_return std::unexpected(CoreError::PendingApproval{});
    // There is no loop: if this pass also ends in NotLoggedIn, that error is returned.
    run = co_await step(nb_engine::sync_vaults(context));
  }
  if (!run) co_return std::unexpected(removed_or(*core, run.error()));
  // Runs after a successful pass only. If it fails, the caller gets an error although the vaults
  // have already synced.
  if (auto stored = core->after_sync(); !stored)
    co_return std::unexpected(std::move(stored.error()));
  co_return report_of(*run);
}

Task<SyncReport> sync_now(Core core) {
  co_return co_await run_sync(std::move(core));
}

// The order protects data: first the check for a server, then the push or check of unsynced
// changes, then the end of the session, and the local wipe last.
Task<void> sign_out_device(Core core, bool discard_unsynced) {
  {
    // The block releases the state lock before the first co_await and before is_locked and
    // run_sync, which need the state themselves.
    auto guard = core->lock_inner();
    if (!guard->server) {
      co_return std::unexpected(CoreError::invalid(
          "this vault is only on this device; signing out would lose it (use Delete Account "
          "instead)"));
    }
  }
  if (!discard_unsynced) {
    const bool logged_in = session_stored(*core);
    const bool locked = core->is_locked();
    if (logged_in && !locked) {
      auto synced = co_await run_sync(core);
      if (!synced) co_return std::unexpected(std::move(synced.error()));
      // A change the server refused as stale on every pass is still only on this device.
      auto unsynced = has_unsynced(*core);
      if (!unsynced) co_return std::unexpected(std::move(unsynced.error()));
      if (*unsynced) co_return std::unexpected(CoreError::from(SyncError::RevisionConflict{}));
    } else {
      // The caller asked to keep unsynced changes: without a sync to push them, keep everything.
      auto unsynced = has_unsynced(*core);
      if (!unsynced) co_return std::unexpected(std::move(unsynced.error()));
      // With changes left, a missing session is reported before a locked vault: a device that is
      // both gets NotAuthenticated.
      if (*unsynced && !logged_in) co_return std::unexpected(CoreError::NotAuthenticated{});
      if (*unsynced) co_return std::unexpected(CoreError::Locked{});
    }
  }
  // The result is ignored so that an unreachable server cannot keep the device from being wiped.
  // It must precede forget_local, which drops the client and the stored session.
  if (session_stored(*core)) (void)co_await end_session(core);
  co_return core->forget_local();
}

}  // namespace nb_ffi::ops
