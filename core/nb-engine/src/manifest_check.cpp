/*
 * Compares the server's signed manifest with what this device holds and publishes a new one after
 * changes. A check goes from signature to version chain to Merkle root, and only a manifest that
 * passes them is remembered in the vault row. Publishing builds on that remembered version and
 * hash, and on a conflict runs a check to take in the other device's manifest first. The root is
 * meaningful only for records pulled up to the row's cursor, so a completed pull has to come
 * before either call.
 */
#include "nb_engine/manifest_check.hpp"

#include <algorithm>
#include <array>

#include "confirmed.hpp"
#include "view_digest.hpp"
#include "worker.hpp"

namespace nb_engine {
namespace {

// Bounds the loop in `publish_manifest` when other devices keep publishing first.
constexpr int kPublishAttempts = 3;
// Stands as `prev` in a vault's first manifest; publishing and checking must use the same value.
constexpr std::array<std::uint8_t, 32> kNoHash{};

SyncError store_error(const nb_store::StoreError& e) {
  return SyncError(e);
}

SyncError alarm(const Uuid& vault_id, const ManifestError& error) {
  return SyncError::IntegrityAlarm{vault_id, error.to_string()};
}

// A missing row becomes a not-found error, so callers can use the row without a second test.
SyncResult<nb_store::VaultRow> row_of(nb_store::Store& store, const Uuid& vault_id) {
  auto row = store.vault(vault_id);
  if (!row) return std::unexpected(store_error(row.error()));
  if (!*row) return std::unexpected(store_error(nb_store::StoreError::not_found()));
  return std::move(**row);
}

// Step 5 of the check on the verified body B with hash H: gives the alarm.
SyncResult<void> check_chain(const nb_store::VaultRow& row, const ManifestBody& body,
                             const std::array<std::uint8_t, 32>& hash) {
  const Uuid& vault_id = row.vault_id;
  const std::uint64_t seen = row.manifest_version;
  const std::uint64_t version = body.version;
  // The row's version is the highest one accepted so far, with 0 for none. With 5 seen, a served 4
  // is a rollback, 5 must have the same hash, 6 must chain to it, and 8 passes without a chain
  // test because the hash of 7 is not held here.
  if (version < seen)
    return std::unexpected(alarm(vault_id, ManifestError::rollback(version, seen)));
  if (version == seen && seen != 0 && row.manifest_hash != hash) {
    return std::unexpected(alarm(vault_id, ManifestError::fork(version)));
  }
  if (version > seen && version - seen == 1) {
    // Only the version right after the last seen one is chained to it.
    const auto expected_prev = seen == 0 ? std::optional(kNoHash) : row.manifest_hash;
    // A row that has a version but no hash cannot prove the link, so it counts as broken rather
    // than passing.
    if (!expected_prev || body.prev != *expected_prev) {
      return std::unexpected(alarm(vault_id, ManifestError{ManifestError::Kind::BrokenChain}));
    }
  }
  return {};
}

// The pass over every record the server holds, on a worker: it owns its store reference.
asio::awaitable<SyncResult<detail::ViewDigest>> digest_of(const SyncContext& context,
                                                          const Uuid& vault_id) {
  // Everything is captured by value because the job runs on another thread and must not depend on
  // the caller's references.
  auto job = [digests = context.digests, store = context.store, vault_id] {
    return detail::view_digest(digests.get(), store, vault_id);
  };
  co_return co_await detail::run_step(context.environment.get(), std::move(job));
}

}  // namespace

// Cheap checks come first and the pass over all records last. An integrity failure comes back as
// an alarm, while store and network errors keep their own kind.
asio::awaitable<SyncResult<CheckedManifest>> check_manifest(const SyncContext& context,
                                                            Uuid vault_id) {
  nb_store::Store& store = *context.store;
  auto row = row_of(store, vault_id);
  if (!row) co_return std::unexpected(std::move(row.error()));
  auto served = co_await context.client->manifest(vault_id);
  if (!served) co_return std::unexpected(std::move(served.error()));
  if (!*served) {
    // Having no manifest is normal only for a vault where none was ever seen; otherwise the server
    // has dropped one.
    if (row->manifest_version != 0) {
      co_return std::unexpected(alarm(vault_id, ManifestError{ManifestError::Kind::Vanished}));
    }
    co_return CheckedManifest{NoManifest{}};
  }
  auto body = verify(context.keyset->signing_public(), **served, vault_id);
  if (!body) co_return std::unexpected(alarm(vault_id, body.error()));
  const auto hash = manifest_hash((*served)->body);
  if (auto chained = check_chain(*row, *body, hash); !chained) {
    co_return std::unexpected(std::move(chained.error()));
  }
  // The manifest covers revisions not pulled yet, so its root cannot be compared. Nothing is
  // stored, and the manifest is judged again once the cursor has caught up.
  if (body->head_revision > row->cursor) co_return CheckedManifest{ManifestAhead{}};
  auto digest = co_await digest_of(context, vault_id);
  if (!digest) co_return std::unexpected(std::move(digest.error()));
  // Must precede the root comparison: a made-up high revision would lift `max_revision` above the
  // manifest's head and so switch the comparison off.
  if (auto covered = detail::check_covered(store, vault_id, row->cursor, *digest); !covered) {
    co_return std::unexpected(std::move(covered.error()));
  }
  // A record above the manifest's head (pushed since) cannot be in its root: no comparison then.
  if (digest->max_revision <= body->head_revision && digest->root != body->items) {
    co_return std::unexpected(alarm(vault_id, ManifestError{ManifestError::Kind::MerkleMismatch}));
  }
  // Remembered only after every check has passed, since later checks measure rollback and forks
  // against this row. An equal version is already recorded.
  if (body->version > row->manifest_version) {
    row->manifest_version = body->version;
    row->manifest_hash = hash;
    if (auto stored = store.put_vault(*row); !stored) {
      co_return std::unexpected(store_error(stored.error()));
    }
  }
  co_return CheckedManifest{std::move(*body)};
}

// Each attempt reads the row and the digest anew, because a conflict may have moved the row to
// another device's version. With version 7 in the row, this device offers 8; if another 8 was
// first and passes the check, the next attempt offers 9 chained to it.
asio::awaitable<SyncResult<void>> publish_manifest(const SyncContext& context, Uuid vault_id) {
  nb_store::Store& store = *context.store;
  for (int attempt = 1; attempt <= kPublishAttempts; ++attempt) {
    auto row = row_of(store, vault_id);
    if (!row) co_return std::unexpected(std::move(row.error()));
    auto digest = co_await digest_of(context, vault_id);
    if (!digest) co_return std::unexpected(std::move(digest.error()));
    // Signing a digest that includes an impossible revision would vouch for it to the other
    // devices, so this stops before the body is built.
    if (auto covered = detail::check_covered(store, vault_id, row->cursor, *digest); !covered) {
      co_return std::unexpected(std::move(covered.error()));
    }
    ManifestBody body;
    body.prev = row->manifest_version == 0 ? kNoHash : row->manifest_hash.value_or(kNoHash);
    body.items = digest->root;
    body.version = row->manifest_version + 1;
    body.vault_id = vault_id;
    body.device_id = context.device_id;
    // A clock before 1970 is clamped to 0, as a negative value would turn into a huge unsigned
    // one.
    body.created_at = static_cast<std::uint64_t>(std::max<std::int64_t>(context.now(), 0));
    body.head_revision = row->cursor;
    nb_proto::Manifest manifest = body.sign(*context.keyset);
    // Hashed now because the manifest is moved into the request on the next line.
    const auto hash = manifest_hash(manifest.body);
    auto put = co_await context.client->put_manifest(vault_id, std::move(manifest));
    // The row moves on only after the server has accepted, so a failed request leaves the old link
    // to build on.
    if (put) {
      row->manifest_version = body.version;
      row->manifest_hash = hash;
      if (auto stored = store.put_vault(*row); !stored) {
        co_return std::unexpected(store_error(stored.error()));
      }
      co_return SyncResult<void>{};
    }
    if (!put.error().is<SyncError::VersionConflict>())
      co_return std::unexpected(std::move(put.error()));
    // Someone published first: take in their manifest (unless it is ahead), then build on it.
    auto checked = co_await check_manifest(context, vault_id);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
  }
  // Reached when every attempt met a conflict: no error is given, though none of this device's
  // manifests went in.
  co_return SyncResult<void>{};
}

}  // namespace nb_engine
