// The context of one sync run and its report. The context is shared read-only by every step of
// the run; the record-level steps are its methods (records.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "nb_base/environment.hpp"
#include "nb_base/uuid.hpp"
#include "nb_crypto/aead.hpp"
#include "nb_crypto/error.hpp"
#include "nb_crypto/keys.hpp"
#include "nb_proto/records.hpp"
#include "nb_store/store.hpp"
#include "nb_sync/api_client.hpp"
#include "nb_sync/sync_error.hpp"

namespace nb_engine {

using nb_base::Uuid;
using nb_crypto::SymKey;
using nb_proto::ItemRecord;
using nb_store::LocalItem;
using nb_sync::SyncError;

template <class T>
using SyncResult = std::expected<T, SyncError>;

// A sealing or opening failure as the engine reports it: Crypto with the crypto error's text.
SyncError crypto(nb_crypto::CryptoError error);

// What one successful run did.
struct SyncRunReport {
  std::vector<Uuid> restored_items;  // deleted on one side, changed on the other
  std::vector<Uuid> skipped_vaults;  // listed by the server, not adopted
  std::uint32_t pulled = 0;
  std::uint32_t pushed = 0;
  std::uint32_t merged = 0;
  std::uint32_t vaults_synced = 0;
  friend bool operator==(const SyncRunReport&, const SyncRunReport&) = default;
};

// The digests of each vault's records as the server holds them, kept from one run to the next
// by whoever syncs a store, so that a run over a vault whose items did not change reads none of
// them. Safe to share between runs at once; holds nothing secret.
class ViewDigests;
std::shared_ptr<ViewDigests> make_view_digests();

struct SyncContext {
  std::shared_ptr<nb_sync::client::ApiClient> client;
  std::shared_ptr<nb_store::Store> store;
  // The unlocked account keyset: its account id is bound into item sealing.
  std::shared_ptr<const nb_crypto::AccountKeyset> keyset;
  Uuid device_id;  // written as `updated_by` and into published manifests
  // Pages of changes one run may take over all its pulls: a server that answers "more" for ever
  // cannot keep the run, and with it the caller's sync permit.
  std::uint32_t max_pages = 10000;
  // Where the run's CPU-heavy steps (applying a page, a pass over a vault's records) run, and
  // the clock of the times written into the records and manifests it makes. None: the steps run
  // on the caller's thread, and the time is the system's.
  std::shared_ptr<nb_base::Environment> environment = nullptr;
  // Kept between the runs of one store; none: each run reads every vault's items again.
  std::shared_ptr<ViewDigests> digests = nullptr;

  std::int64_t now() const;

  // Applies one pulled record to the local copy of its item: stores it, ignores it (a revision
  // the base already has), or merges it with unpushed local edits and keeps the result pending.
  // A record that does not open or fails the replay checks is an integrity alarm for the vault
  // and nothing is written for it. The read and the writes are one batch of the store (inside a
  // caller's batch, a part of it), so nothing is written for a record that fails.
  SyncResult<void> apply_remote(const Uuid& vault_id, const SymKey& vault_key,
                                const ItemRecord& pulled, SyncRunReport& report) const;

  // Opens the pulled record and checks it against its own plaintext and the base copy's
  // (`base` null when there is none); a failure is an IntegrityAlarm for the vault, except
  // that a base copy which does not open is returned as its own error.
  SyncResult<void> verify_pulled(const Uuid& vault_id, const SymKey& vault_key,
                                 const ItemRecord* base, const ItemRecord& pulled) const;

  // Replaces a pending deletion recorded without envelopes by a sealed tombstone (revision 0,
  // the stored base kept); gives the item as stored afterwards. One batch of the store.
  SyncResult<LocalItem> seal_legacy_delete(const Uuid& vault_id, const SymKey& vault_key,
                                           LocalItem item) const;

  // Records a push the server accepted: `stored` is the server's copy with its new revision.
  // An item edited again during the push stays pending over the new base. One batch of the
  // store.
  SyncResult<void> confirm(const Uuid& vault_id, const ItemRecord& pushed, ItemRecord stored) const;
};

}  // namespace nb_engine
