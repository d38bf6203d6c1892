#include "nb_engine/sync_run.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "confirmed.hpp"
#include "nb_engine/manifest_check.hpp"
#include "nb_engine/pull.hpp"
#include "view_digest.hpp"

namespace nb_engine {
namespace {

using nb_sync::client::Method;

constexpr int kPushPasses = 4;
// Another device may push and publish between a pull and the look at the manifest, each time
// again: a manifest ahead of the changes is pulled after while the pulls bring new revisions,
// this many times at most.
constexpr int kAheadPulls = 8;

SyncError store_error(const nb_store::StoreError& e) {
  return SyncError(e);
}

// A vault's row, which must exist.
SyncResult<nb_store::VaultRow> row_of(nb_store::Store& store, const Uuid& vault_id) {
  auto row = store.vault(vault_id);
  if (!row) return std::unexpected(store_error(row.error()));
  if (!*row) return std::unexpected(store_error(nb_store::StoreError::not_found()));
  return std::move(**row);
}

// Steps 2 and 3: uploads the local vaults the server lacks and adopts the server's vaults this
// device lacks, when their key opens and their manifest is the account's.
asio::awaitable<SyncResult<void>> reconcile_vaults(const SyncContext& context,
                                                   SyncRunReport& report,
                                                   const std::vector<nb_proto::Vault>& listed) {
  nb_store::Store& store = *context.store;
  auto local = store.vaults();
  if (!local) co_return std::unexpected(store_error(local.error()));
  for (const auto& row : *local) {
    const bool listed_there = std::any_of(
        listed.begin(), listed.end(), [&](const auto& v) { return v.vault_id == row.vault_id; });
    if (listed_there) continue;
    if (!row.meta) co_return std::unexpected(SyncError::Protocol{"vault without metadata"});
    // Named, not a braced temporary: GCC 12 destroys temporaries of a co_await expression twice.
    nb_proto::Vault upload{row.vault_id, 0, row.sealed_key, *row.meta};
    auto created = co_await context.client->create_vault(std::move(upload));
    if (!created && !created.error().is<SyncError::VersionConflict>()) {
      co_return std::unexpected(std::move(created.error()));
    }
  }

  for (const auto& vault : listed) {
    auto known = store.vault(vault.vault_id);
    if (!known) co_return std::unexpected(store_error(known.error()));
    if (*known) continue;
    // Only a test: the key goes (wiped) at once.
    if (!context.keyset->open_vault_key(vault.vault_id, vault.sealed_key)) {
      report.skipped_vaults.push_back(vault.vault_id);
      continue;
    }
    auto manifest = co_await context.client->manifest(vault.vault_id);
    if (!manifest) co_return std::unexpected(std::move(manifest.error()));
    if (!*manifest || !verify(context.keyset->signing_public(), **manifest, vault.vault_id)) {
      report.skipped_vaults.push_back(vault.vault_id);
      continue;
    }
    nb_store::VaultRow row;
    row.vault_id = vault.vault_id;
    row.sealed_key = vault.sealed_key;
    row.meta = vault.meta;
    if (auto stored = store.put_vault(row); !stored) {
      co_return std::unexpected(store_error(stored.error()));
    }
  }
  co_return SyncResult<void>{};
}

// Step 5d. A manifest ahead of the pulled changes is an alarm only when it stays ahead after a
// pull that brought no new revision, or after kAheadPulls pulls. Gives whether the server has a
// manifest.
asio::awaitable<SyncResult<bool>> check(const SyncContext& context, const SymKey& vault_key,
                                        SyncRunReport& report, const Uuid& vault_id,
                                        PageBudget& budget) {
  nb_store::Store& store = *context.store;
  const auto ahead = [](const SyncResult<CheckedManifest>& c) {
    return c && std::holds_alternative<ManifestAhead>(*c);
  };
  auto checked = co_await check_manifest(context, vault_id);
  for (int pulls = 1; ahead(checked); ++pulls) {
    auto before = store.cursor(vault_id);
    if (!before) co_return std::unexpected(store_error(before.error()));
    if (auto pulled = co_await pull(context, vault_key, report, vault_id, budget); !pulled) {
      co_return std::unexpected(std::move(pulled.error()));
    }
    auto after = store.cursor(vault_id);
    if (!after) co_return std::unexpected(store_error(after.error()));
    checked = co_await check_manifest(context, vault_id);
    if (ahead(checked) && (*after == *before || pulls == kAheadPulls)) {
      co_return std::unexpected(SyncError::IntegrityAlarm{
          vault_id, "manifest describes revisions the server will not send"});
    }
  }
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  co_return std::holds_alternative<ManifestBody>(*checked);
}

// Step 5e: at most four passes over the pending items. Gives how many were pushed.
asio::awaitable<SyncResult<std::uint32_t>> push(const SyncContext& context, const SymKey& vault_key,
                                                SyncRunReport& report, const Uuid& vault_id,
                                                PageBudget& budget) {
  nb_store::Store& store = *context.store;
  std::uint32_t pushed = 0;
  for (int pass = 1; pass <= kPushPasses; ++pass) {
    // The pass over the records that the manifest check just made saw none: no read for them.
    if (detail::known_without_pending(context.digests.get(), context.store, vault_id)) break;
    auto pending = store.pending(vault_id);
    if (!pending) co_return std::unexpected(store_error(pending.error()));
    if (pending->empty()) break;
    // The server's head is at least the cursor, so every push it accepts gets a revision above.
    auto floor = store.cursor(vault_id);
    if (!floor) co_return std::unexpected(store_error(floor.error()));
    bool conflict = false;
    for (nb_store::LocalItem& item : *pending) {
      const Uuid item_id = item.current.item_id;
      if (item.current.deleted && item.base_revision() == 0) {
        // The server never stored it: nothing to tell.
        if (auto removed = store.remove(vault_id, item_id); !removed) {
          co_return std::unexpected(store_error(removed.error()));
        }
        continue;
      }
      if (item.current.deleted && !item.current.payload) {
        auto sealed = context.seal_legacy_delete(vault_id, vault_key, std::move(item));
        if (!sealed) co_return std::unexpected(std::move(sealed.error()));
        item = std::move(*sealed);
      }
      const ItemRecord& current = item.current;
      if (!current.wrapped_item_key || !current.payload) {
        co_return std::unexpected(
            SyncError::Protocol{"pending item " + item_id.to_string() + " has no ciphertext"});
      }
      nb_proto::ItemPutRequest body{*current.wrapped_item_key, *current.payload};
      auto stored = co_await context.client->send_item(
          current.deleted ? Method::Delete : Method::Put, vault_id, item_id, item.base_revision(),
          std::move(body));
      if (!stored) {
        if (!stored.error().is<SyncError::RevisionConflict>()) {
          co_return std::unexpected(std::move(stored.error()));
        }
        conflict = true;
        continue;
      }
      // (Another record than the pushed one is confirm's to refuse.)
      if (stored->revision <= *floor && stored->payload == current.payload) {
        co_return std::unexpected(detail::impossible_revision(vault_id, item_id, stored->revision));
      }
      if (auto confirmed = context.confirm(vault_id, current, std::move(*stored)); !confirmed) {
        co_return std::unexpected(std::move(confirmed.error()));
      }
      ++report.pushed;
      ++pushed;
    }
    if (!conflict) break;
    if (auto pulled = co_await pull(context, vault_key, report, vault_id, budget); !pulled) {
      co_return std::unexpected(std::move(pulled.error()));
    }
  }
  co_return pushed;
}

// Steps 5b to 5f for one vault.
asio::awaitable<SyncResult<void>> sync_vault(const SyncContext& context, SyncRunReport& report,
                                             Uuid vault_id, PageBudget& budget) {
  auto row = row_of(*context.store, vault_id);
  if (!row) co_return std::unexpected(std::move(row.error()));
  // Held for this vault only; its bytes are wiped when it goes, whatever the outcome.
  auto vault_key = context.keyset->open_vault_key(vault_id, row->sealed_key);
  if (!vault_key) co_return std::unexpected(crypto(vault_key.error()));

  if (auto pulled = co_await pull(context, *vault_key, report, vault_id, budget); !pulled) {
    co_return pulled;
  }
  auto found_manifest = co_await check(context, *vault_key, report, vault_id, budget);
  if (!found_manifest) co_return std::unexpected(std::move(found_manifest.error()));

  auto pushed = co_await push(context, *vault_key, report, vault_id, budget);
  if (!pushed) co_return std::unexpected(std::move(pushed.error()));

  if (*pushed == 0 && *found_manifest) co_return SyncResult<void>{};
  if (auto pulled = co_await pull(context, *vault_key, report, vault_id, budget); !pulled) {
    co_return pulled;
  }
  co_return co_await publish_manifest(context, vault_id);
}

// Step 5h: the alarm is kept in the row for good.
SyncResult<void> mark_alarm(nb_store::Store& store, const Uuid& vault_id) {
  auto row = row_of(store, vault_id);
  if (!row) return std::unexpected(std::move(row.error()));
  row->integrity_alarm = true;
  if (auto stored = store.put_vault(*row); !stored)
    return std::unexpected(store_error(stored.error()));
  return {};
}

}  // namespace

asio::awaitable<SyncResult<SyncRunReport>> sync_vaults(SyncContext context) {
  SyncRunReport report;
  auto listed = co_await context.client->vaults();
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  if (auto reconciled = co_await reconcile_vaults(context, report, *listed); !reconciled) {
    co_return std::unexpected(std::move(reconciled.error()));
  }

  auto rows = context.store->vaults();
  if (!rows) co_return std::unexpected(store_error(rows.error()));
  std::optional<SyncError> first_alarm;
  PageBudget budget{context.max_pages};
  for (const auto& row : *rows) {
    if (row.integrity_alarm) {
      if (!first_alarm) {
        first_alarm = SyncError::IntegrityAlarm{
            row.vault_id, "an earlier sync detected tampering; syncing this vault is stopped"};
      }
      continue;
    }
    auto synced = co_await sync_vault(context, report, row.vault_id, budget);
    if (synced) {
      ++report.vaults_synced;
      continue;
    }
    if (!synced.error().is<SyncError::IntegrityAlarm>()) {
      co_return std::unexpected(std::move(synced.error()));
    }
    if (auto marked = mark_alarm(*context.store, row.vault_id); !marked) {
      co_return std::unexpected(std::move(marked.error()));
    }
    if (!first_alarm) first_alarm = std::move(synced.error());
  }
  if (first_alarm) co_return std::unexpected(std::move(*first_alarm));
  co_return report;
}

}  // namespace nb_engine
