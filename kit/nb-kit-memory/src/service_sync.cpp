// Sync of the in-memory service with its server.
#include "service_state.hpp"

namespace nb_kit_memory {

// Two syncs at once would both push the same changes; like the core's sync permit, the second
// waits for the first.
Task<Result<nb_kit::SyncReport>> MockVaultService::State::syncNow() {
  // Kept in a named variable so that the permit lasts until syncRun has finished; a temporary
  // would end with this statement.
  const auto permit = co_await syncPermit.acquire();
  co_return co_await syncRun();
}

// Pulls first, merges the records into items, then pushes local changes. Errors before the merge
// leave the items alone, while a failed push keeps what was pulled.
Task<Result<nb_kit::SyncReport>> MockVaultService::State::syncRun() {
  auto remote = requireServer();
  if (!remote) co_return std::unexpected(remote.error());
  if (auto ok = unlockedAccount(); !ok) co_return std::unexpected(ok.error());
  if (integrityAlarm) co_return std::unexpected(*integrityAlarm);
  if (!session) co_return fail(Kind::notAuthenticated);
  // The reference stays valid across every wait because remote shares ownership of the server
  // until the coroutine ends.
  MockSyncServer& srv = **remote;

  auto pulled = co_await srv.pull(*session);
  if (!pulled) {
    const VaultError error = pulled.error();
    if (error.is(Kind::integrityAlarm)) {
      integrityAlarm = error;
      co_return std::unexpected(error);
    }
    // An ended session is renewed once with the stored credentials and the pull repeated. A second
    // failure goes to the caller, so this cannot loop.
    if (error.is(Kind::notAuthenticated) && passwordUnlocked && account) {
      auto device = makeEnrollment();
      if (!device) co_return std::unexpected(device.error());
      auto renewed = co_await srv.login(std::string(account->password.view()),
                                        std::string(account->secretKey.view()), std::move(*device),
                                        std::nullopt);
      if (!renewed) co_return std::unexpected(renewed.error());
      if (!*renewed) co_return fail(Kind::pendingApproval);
      session = std::move((*renewed)->token);
      pulled = co_await srv.pull(*session);
      if (!pulled) co_return std::unexpected(pulled.error());
    } else if (error.is(Kind::deviceRevoked)) {
      // The new key does not rescue this sync: the caller still gets deviceRevoked and has to sign
      // in again.
      if (auto reset = resetDeviceIdentity(); !reset) co_return std::unexpected(reset.error());
      co_return fail(Kind::deviceRevoked);
    } else {
      co_return std::unexpected(error);
    }
  }

  nb_kit::SyncReport report;
  for (auto& [id, record] : *pulled) {
    if (const auto known = knownRevision.find(id);
        known != knownRevision.end() && known->second == record.revision)
      continue;
    // The revision is not recorded for skipped records; the push below stores the new one. A dirty
    // item whose record carries no item counts as restored, since pushing it recreates it.
    if (dirty.contains(id) || deletedLocally.contains(id)) {
      // The unsynced local change wins; an edit the server deleted comes back.
      if (!record.item && dirty.contains(id))
        report.restoredItemIDs.push_back(id);
      else
        ++report.merged;
      continue;
    }
    if (record.item) {
      items.insert_or_assign(id, std::move(*record.item));
      ++report.pulled;
    } else if (items.erase(id) > 0) {
      ++report.pulled;
    }
    // Recorded even when the deleted item was never held here, so the same deletion is skipped
    // next time.
    knownRevision[id] = record.revision;
  }

  // The sets are read once; a change made while a push waits stays marked for the next sync.
  const std::vector<std::string> edited(dirty.begin(), dirty.end());
  const std::vector<std::string> deleted(deletedLocally.begin(), deletedLocally.end());
  std::vector<std::optional<nb_kit::ItemDetail>> sent;
  sent.reserve(edited.size());
  auto pushOne = [&](const std::string& id,
                     std::optional<nb_kit::ItemDetail> item) -> Task<Result<void>> {
    // A logout may clear the session between pushes, so an empty token is sent rather than reading
    // an empty optional.
    auto revision = co_await srv.push(session.value_or(""), id, std::move(item));
    if (!revision) co_return std::unexpected(revision.error());
    knownRevision[id] = *revision;
    co_return Result<void>{};
  };
  for (const auto& id : edited) {
    // Looked up anew on each round, since earlier waits let other operations change items. An item
    // that is gone is pushed as a deletion.
    const auto found = items.find(id);
    sent.push_back(found == items.end() ? std::nullopt : std::optional(found->second));
    if (auto pushed = co_await pushOne(id, sent.back()); !pushed)
      co_return std::unexpected(pushed.error());
  }
  for (const auto& id : deleted) {
    if (auto pushed = co_await pushOne(id, std::nullopt); !pushed)
      co_return std::unexpected(pushed.error());
  }
  for (std::size_t i = 0; i < edited.size(); ++i) {
    const auto found = items.find(edited[i]);
    const auto current = found == items.end() ? std::nullopt : std::optional(found->second);
    // If the title was "A" when sent and became "B" during the wait, the copies differ and the
    // mark stays for the next sync. Any failed push returns before this loop, so then all marks
    // remain.
    if (current == sent[i]) dirty.erase(edited[i]);
  }
  for (const auto& id : deleted)
    deletedLocally.erase(id);
  report.pushed = static_cast<std::int64_t>(edited.size() + deleted.size());
  report.vaultsSynced = 1;
  report.vaultsSkipped = 0;
  co_return report;
}

}  // namespace nb_kit_memory
