/*
 * Seals item plaintexts into records, opens them again, and decides what a pulled or confirmed
 * record does to the stored item. A stored item has its current copy and, once the server has it,
 * a base: the last record the server is known to hold. Pulled records are authenticated and
 * checked against that base before they replace or merge with anything. A clean item simply takes
 * the new record; a pending one keeps its edit, merged over the new base and sealed again. Reads
 * and the writes that depend on them share one store batch, so a local save cannot slip between
 * them.
 */
#include "nb_engine/records.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "nb_crypto/item.hpp"
#include "nb_engine/merge.hpp"
#include "nb_engine/replay.hpp"
#include "nb_sync/signing.hpp"
#include "utc_text.hpp"

namespace nb_engine {
namespace {

constexpr std::uint64_t kMaxSeq = std::numeric_limits<std::uint64_t>::max();

// Stays at the maximum instead of wrapping to 0, which would make the newest version look like the
// oldest.
std::uint64_t next_seq(std::uint64_t seq) {
  return seq == kMaxSeq ? kMaxSeq : seq + 1;
}

SyncError store_error(const nb_store::StoreError& e) {
  return SyncError(e);
}

SyncResult<void> written(const nb_store::StoreResult<void>& r) {
  if (!r) return std::unexpected(store_error(r.error()));
  return {};
}

// The push answer must be the record that was pushed, at its new revision: a server that
// answers with other envelopes (an older version of the item, another item) would otherwise
// have them stored as the confirmed copy, past every check a pulled record gets.
bool is_same_record(const ItemRecord& pushed, const ItemRecord& stored) {
  // The revision is left out because the server assigns it, and `updated_by` and `updated_at` are
  // not compared either.
  return pushed.item_id == stored.item_id && pushed.deleted == stored.deleted &&
         pushed.wrapped_item_key == stored.wrapped_item_key && pushed.payload == stored.payload;
}

// The plaintexts that verifying a pulled record opened, kept for applying it.
struct Verified {
  // Empty when the record carries no envelopes, which is different from one that failed to open.
  std::optional<JsonValue> pulled;
  std::optional<JsonValue> last_synced;
};

SyncError alarm(const Uuid& vault_id, const Uuid& item_id, std::string_view why) {
  return SyncError::IntegrityAlarm{vault_id,
                                   "item " + item_id.to_string() + ": " + std::string(why)};
}

// Opens the pulled record and the base, then has `check_pulled` compare them. It writes nothing,
// so a refusal leaves the item as it was.
SyncResult<Verified> verify(const Uuid& account_id, const Uuid& vault_id, const SymKey& vault_key,
                            const ItemRecord* base, const ItemRecord& pulled) {
  Verified v;
  auto opened = open_sealed(account_id, vault_id, vault_key, pulled);
  // A pulled record that will not open raises the alarm, as it came from the server. The base is
  // the device's own stored copy, so its failure further down is passed on as an ordinary error.
  if (!opened)
    return std::unexpected(alarm(vault_id, pulled.item_id, "envelope does not authenticate"));
  v.pulled = std::move(*opened);
  if (base) {
    auto last = open_sealed(account_id, vault_id, vault_key, *base);
    if (!last) return std::unexpected(std::move(last.error()));
    v.last_synced = std::move(*last);
  }
  // Null tells `check_pulled` that there is no plaintext: no base yet, or a record without
  // envelopes.
  auto checked = check_pulled(v.last_synced ? &*v.last_synced : nullptr, pulled.item_id,
                              pulled.deleted, v.pulled ? &*v.pulled : nullptr);
  if (!checked)
    return std::unexpected(alarm(vault_id, pulled.item_id, checked.error().to_string()));
  return v;
}

}  // namespace

SyncError crypto(nb_crypto::CryptoError error) {
  return SyncError::Crypto{std::string(nb_crypto::message(error))};
}

// Times before 1970 are clamped to the epoch, and from the year 10000 on the result is empty
// because the four-digit year would no longer fit. For example, 86461 gives 1970-01-02T00:01:01Z.
std::string rfc3339_utc(std::int64_t unix_seconds) {
  using namespace std::chrono;
  constexpr std::int64_t kYear10000 = 253402300800;  // 10000-01-01T00:00:00Z
  if (unix_seconds >= kYear10000) return {};
  const sys_seconds t{seconds{std::max<std::int64_t>(unix_seconds, 0)}};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return text;
}

// Has three outcomes: the parsed plaintext, an empty optional when an envelope is missing, or an
// error when decryption or parsing fails. Callers must test both levels before using the value.
// The account, vault and item ids go into the opening, and must be the ones the item was sealed
// under.
SyncResult<std::optional<JsonValue>> open_sealed(const Uuid& account_id, const Uuid& vault_id,
                                                 const SymKey& vault_key,
                                                 const ItemRecord& record) {
  if (!record.wrapped_item_key || !record.payload) return std::optional<JsonValue>{};
  const nb_crypto::SealedItem sealed{*record.wrapped_item_key, *record.payload};
  // SecretBytes: the plaintext's whole storage is wiped when it goes, on every path.
  const auto plaintext =
      nb_crypto::open_item(account_id, vault_id, record.item_id, vault_key, sealed);
  if (!plaintext) return std::unexpected(crypto(plaintext.error()));
  auto value = JsonValue::parse(
      std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
  if (!value) {
    return std::unexpected(SyncError::Crypto{"item JSON: " + value.error().to_string()});
  }
  return std::optional<JsonValue>(std::move(*value));
}

// Revision and deleted flag keep their defaults; callers set them afterwards where they need
// others.
std::expected<ItemRecord, nb_crypto::CryptoError> seal_item_record(
    const Uuid& account_id, const Uuid& vault_id, const SymKey& vault_key, const Uuid& item_id,
    std::span<const std::uint8_t> plaintext, const Uuid& updated_by, std::string updated_at) {
  auto sealed = nb_crypto::seal_item(account_id, vault_id, item_id, vault_key, plaintext);
  if (!sealed) return std::unexpected(sealed.error());
  return ItemRecord{.item_id = item_id,
                    .wrapped_item_key = std::move(sealed->wrapped_item_key),
                    .payload = std::move(sealed->payload),
                    .updated_by = updated_by,
                    .updated_at = std::move(updated_at)};
}

SyncResult<ItemRecord> seal_record(const Uuid& account_id, const Uuid& vault_id,
                                   const SymKey& vault_key, const Uuid& item_id,
                                   const JsonValue& plaintext, const Uuid& device_id,
                                   std::int64_t now) {
  // Named so that the bytes handed to the sealing call stay alive until it returns.
  const nb_base::SecretString text = plaintext.to_json();
  auto record = seal_item_record(account_id, vault_id, vault_key, item_id, text.bytes(), device_id,
                                 rfc3339_utc(now));
  if (!record) return std::unexpected(crypto(record.error()));
  return std::move(*record);
}

// A deletion is sealed like any other version, with a tombstone as its plaintext, so it carries a
// sequence number that other devices can check. The outer `deleted` flag is not sealed; it is set
// here to agree with the content.
SyncResult<ItemRecord> seal_tombstone(const Uuid& account_id, const Uuid& vault_id,
                                      const SymKey& vault_key, const Uuid& item_id,
                                      std::uint64_t seq, const Uuid& updated_by, std::int64_t now) {
  auto record = seal_record(account_id, vault_id, vault_key, item_id, tombstone(item_id, seq),
                            updated_by, now);
  if (record) record->deleted = true;
  return record;
}

// Takes the highest sequence number in the stored copies and adds one: current 4 and base 6 give
// 7. The base counts too, so that a new version also passes the one the server holds. An unknown
// item starts at 1. Call it in the same batch as the write that uses the number, or two saves
// could get the same one.
SyncResult<std::uint64_t> next_local_version(nb_store::Store& store, const Uuid& account_id,
                                             const Uuid& vault_id, const SymKey& vault_key,
                                             const Uuid& item_id) {
  auto local = store.get(vault_id, item_id);
  if (!local) return std::unexpected(store_error(local.error()));
  if (!*local) return 1;
  std::uint64_t seq = 0;
  auto take = [&](const ItemRecord& copy) -> SyncResult<void> {
    auto plaintext = open_sealed(account_id, vault_id, vault_key, copy);
    if (!plaintext) return std::unexpected(std::move(plaintext.error()));
    // A copy without envelopes has no number to offer and is skipped; if no copy has one, the
    // result is 1.
    if (*plaintext) seq = std::max(seq, seq_of(**plaintext));
    return {};
  };
  if (auto r = take((*local)->current); !r) return std::unexpected(std::move(r.error()));
  if ((*local)->base) {
    if (auto r = take(*(*local)->base); !r) return std::unexpected(std::move(r.error()));
  }
  return next_seq(seq);
}

// Only bases count, never pending edits: an item not yet confirmed by the server has no base and
// is left out. Tombstones with a base are included.
SyncResult<std::vector<ItemRecord>> server_view(nb_store::Store& store, const Uuid& vault_id) {
  auto items = store.list(vault_id);
  if (!items) return std::unexpected(store_error(items.error()));
  std::vector<ItemRecord> records;
  records.reserve(items->size());
  for (auto& item : *items) {
    if (item.base) records.push_back(std::move(*item.base));
  }
  return records;
}

// History keeps the sealed envelopes as they are, so no plaintext is stored. A record lacking
// either one has nothing to restore and gives no entry.
std::optional<nb_store::HistoryEntry> history_entry(const ItemRecord& record, std::int64_t now) {
  if (!record.wrapped_item_key || !record.payload) return std::nullopt;
  return nb_store::HistoryEntry{record.revision, *record.wrapped_item_key, *record.payload, now};
}

// The same checks that `apply_remote` makes, without touching the store; the opened plaintexts are
// dropped.
SyncResult<void> SyncContext::verify_pulled(const Uuid& vault_id, const SymKey& vault_key,
                                            const ItemRecord* base,
                                            const ItemRecord& pulled) const {
  auto v = verify(keyset->account_id(), vault_id, vault_key, base, pulled);
  if (!v) return std::unexpected(std::move(v.error()));
  return {};
}

namespace {

// A pulled record over the item's own pending edit: the two merged, the losing side kept in the
// history, and the result stored clean or pending again.
SyncResult<void> merge_pending(const SyncContext& context, const Uuid& vault_id,
                               const SymKey& vault_key, const ItemRecord& pulled,
                               const LocalItem& local, const Verified& verified,
                               SyncRunReport& report) {
  nb_store::Store* store = context.store.get();
  const Uuid& account_id = context.keyset->account_id();
  const Uuid& item_id = pulled.item_id;
  auto mine = open_sealed(account_id, vault_id, vault_key, local.current);
  // The plaintexts of the pulled record and its base were already opened by `verify`, so only the
  // local edit is opened here.
  if (!mine) return std::unexpected(std::move(mine.error()));
  if (!*mine) return std::unexpected(SyncError::Protocol{"empty item"});
  JsonValue& local_plain = **mine;
  if (!verified.pulled) {
    return std::unexpected(SyncError::Protocol{pulled.deleted ? "empty tombstone" : "empty item"});
  }
  const JsonValue& remote_plain = *verified.pulled;
  // One above both sides, so the re-sealed result counts as newer than each: local 5 and remote 7
  // give 8.
  const std::uint64_t seq = next_seq(std::max(seq_of(local_plain), seq_of(remote_plain)));

  // Seals the plaintext as the item's pending copy over the pulled record.
  auto keep_pending = [&](JsonValue& plaintext) -> SyncResult<void> {
    // The number lives inside the plaintext, so it must be set before sealing.
    stamp(plaintext, seq);
    auto record = seal_record(account_id, vault_id, vault_key, item_id, plaintext,
                              context.device_id, context.now());
    if (!record) return std::unexpected(std::move(record.error()));
    // The pulled record becomes both the base and the revision the edit builds on. Keeping the old
    // revision would leave the edit based on a version the server has already replaced.
    record->revision = pulled.revision;
    return written(
        store->put(vault_id, LocalItem{std::move(*record), pulled, nb_store::ItemState::Pending}));
  };

  if (pulled.deleted) {
    // The local edit survives the remote deletion and is pushed again.
    if (auto r = keep_pending(local_plain); !r) return r;
    report.restored_items.push_back(item_id);
    return {};
  }

  // A deleted base holds a tombstone rather than item content, so the merge then runs without a
  // base, and members that differ count as conflicts.
  const bool has_base = local.base && !local.base->deleted && verified.last_synced;
  MergeOutcome outcome =
      merge3(has_base ? &*verified.last_synced : nullptr, local_plain, remote_plain);
  auto keep_history = [&](const ItemRecord& loser) -> SyncResult<void> {
    if (auto entry = history_entry(loser, context.now())) {
      return written(store->push_history(vault_id, item_id, *entry));
    }
    return {};
  };
  // The losing copy goes into the history before the item is overwritten, while its envelopes are
  // still at hand. With no conflicts neither side is lost and no entry is made.
  if (outcome.local_lost) {
    if (auto r = keep_history(local.current); !r) return r;
  }
  if (outcome.remote_lost) {
    if (auto r = keep_history(pulled); !r) return r;
  }
  // When the merge adds nothing to the server's version, that record is stored clean, which avoids
  // pushing the same content back. Otherwise the merged text is sealed and waits for a push.
  if (same_content(outcome.merged, remote_plain)) {
    if (auto r = written(store->put_clean(vault_id, pulled)); !r) return r;
  } else if (auto r = keep_pending(outcome.merged); !r) {
    return r;
  }
  // Counts real merges only; an edit that outlived a remote deletion has returned above as a
  // restored item.
  ++report.merged;
  return {};
}

// apply_remote's reads and writes, inside its batch.
SyncResult<void> apply_in_batch(const SyncContext& context, const Uuid& vault_id,
                                const SymKey& vault_key, const ItemRecord& pulled,
                                SyncRunReport& report) {
  nb_store::Store* store = context.store.get();
  const Uuid& account_id = context.keyset->account_id();
  const Uuid& item_id = pulled.item_id;
  auto stored = store->get(vault_id, item_id);
  if (!stored) return std::unexpected(store_error(stored.error()));
  // With no stored copy there is no base to compare with, but the record must still authenticate
  // and pass the checks made without one.
  if (!*stored) {
    if (auto v = verify(account_id, vault_id, vault_key, nullptr, pulled); !v) {
      return std::unexpected(std::move(v.error()));
    }
    return written(store->put_clean(vault_id, pulled));
  }
  const LocalItem& local = **stored;
  // Makes a repeated page harmless: with the base at revision 12, records at 12 or 9 change
  // nothing.
  if (pulled.revision <= local.base_revision()) return {};
  // The base's own envelopes served again at a higher revision: a device seals every write
  // afresh, so only the server can have stored them twice. The item keeps the revision it first
  // held them at; taking the new one would put a record above every manifest's head and so
  // switch off the comparison that catches a record withheld meanwhile.
  if (local.base && local.base->wrapped_item_key && local.base->payload &&
      is_same_record(*local.base, pulled)) {
    return {};
  }

  // Runs before the state is looked at, so clean, deleted and edited items all get the same
  // checks.
  auto verified =
      verify(account_id, vault_id, vault_key, local.base ? &*local.base : nullptr, pulled);
  if (!verified) return std::unexpected(std::move(verified.error()));

  // No local edit is at stake, so the pulled record replaces the item as it is.
  if (local.state == nb_store::ItemState::Clean) return written(store->put_clean(vault_id, pulled));

  // A local deletion not yet confirmed gives way to any newer server version, so an edit made
  // elsewhere is not lost. The item is reported as restored only if the server's version is alive;
  // two deletions simply agree.
  if (local.current.deleted) {
    if (auto r = written(store->put_clean(vault_id, pulled)); !r) return r;
    if (!pulled.deleted) report.restored_items.push_back(item_id);
    return {};
  }

  return merge_pending(context, vault_id, vault_key, pulled, local, *verified, report);
}

}  // namespace

// A context without an environment falls back to the system clock.
std::int64_t SyncContext::now() const {
  return environment ? environment->now() : nb_sync::unix_now();
}

// The read and the writes are one transaction: a local save between them would be overwritten
// without a trace, and one that read the row before them would overwrite the pulled record.
SyncResult<void> SyncContext::apply_remote(const Uuid& vault_id, const SymKey& vault_key,
                                           const ItemRecord& pulled, SyncRunReport& report) const {
  // `pull` calls this inside its page's batch, so batches nest here; the inner one lets a failing
  // record leave nothing behind while earlier ones stay.
  return store->batch([&] { return apply_in_batch(*this, vault_id, vault_key, pulled, report); });
}

// Replaces the stored item's current copy with a freshly sealed tombstone, ready to be pushed.
// Only the id of the item passed in is used: the sequence number comes from the stored copies,
// read in the same batch as the write.
SyncResult<LocalItem> SyncContext::seal_legacy_delete(const Uuid& vault_id, const SymKey& vault_key,
                                                      LocalItem item) const {
  const Uuid item_id = item.current.item_id;
  const Uuid& account_id = keyset->account_id();
  return store->batch([&]() -> SyncResult<LocalItem> {
    auto seq = next_local_version(*store, account_id, vault_id, vault_key, item_id);
    if (!seq) return std::unexpected(std::move(seq.error()));
    auto record = seal_tombstone(account_id, vault_id, vault_key, item_id, *seq, device_id, now());
    if (!record) return std::unexpected(std::move(record.error()));
    if (auto r = written(store->put_pending(vault_id, *record)); !r) {
      return std::unexpected(std::move(r.error()));
    }
    // Read back so that the caller gets the row as the store now holds it, base and state
    // included.
    auto stored = store->get(vault_id, item_id);
    if (!stored) return std::unexpected(store_error(stored.error()));
    if (!*stored) return std::unexpected(store_error(nb_store::StoreError::not_found()));
    return std::move(**stored);
  });
}

SyncResult<void> SyncContext::confirm(const Uuid& vault_id, const ItemRecord& pushed,
                                      ItemRecord stored) const {
  // Compared before the store is touched, so a wrong answer leaves the item pending and its edit
  // unharmed.
  if (!is_same_record(pushed, stored)) {
    return std::unexpected(SyncError::IntegrityAlarm{
        vault_id,
        "item " + pushed.item_id.to_string() + ": server answered the push with another record"});
  }
  // The read and the write are one transaction: an edit saved between them would be marked
  // clean and never pushed.
  return store->batch([&]() -> SyncResult<void> {
    auto local = store->get(vault_id, stored.item_id);
    if (!local) return std::unexpected(store_error(local.error()));
    // The row has gone since the push, but the server does hold the record, so it is stored as a
    // clean copy.
    if (!*local) return written(store->put_clean(vault_id, stored));
    LocalItem item = std::move(**local);
    // Sealing is done afresh for every write, so an edit saved during the push has another payload
    // even if its text is the same. Comparing payload and deleted flag is therefore enough to
    // notice it.
    const bool unchanged =
        item.current.payload == pushed.payload && item.current.deleted == pushed.deleted;
    if (unchanged) return written(store->put_clean(vault_id, stored));
    // A newer edit was saved while the push was under way. It stays pending, now on top of the
    // confirmed record: if edit A is confirmed at revision 15 and B was saved meanwhile, B keeps
    // waiting with A at 15 as its base.
    item.current.revision = stored.revision;
    item.base = std::move(stored);
    item.state = nb_store::ItemState::Pending;
    return written(store->put(vault_id, item));
  });
}

}  // namespace nb_engine
