// The local vault store: sealed vaults, items with their last confirmed copies, item history and
// settings blobs. The store never interprets what it keeps.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "nb_base/uuid.hpp"
#include "nb_proto/envelope.hpp"
#include "nb_proto/records.hpp"

namespace nb_store {

using nb_base::Uuid;
using nb_proto::Envelope;
using nb_proto::ItemRecord;
using Bytes = std::vector<std::uint8_t>;

// Stored as the words "clean" and "pending".
enum class ItemState : std::uint8_t { Clean, Pending };

// One item as the device keeps it.
struct LocalItem {
  ItemRecord current;              // what the device shows and would push
  std::optional<ItemRecord> base;  // the last copy the server confirmed
  ItemState state = ItemState::Clean;

  // The revision a push of this item starts from: base's, or 0 without a base.
  std::uint64_t base_revision() const noexcept { return base ? base->revision : 0; }
  friend bool operator==(const LocalItem&, const LocalItem&) = default;
};

// One vault, fields in the order of the database columns.
struct VaultRow {
  Uuid vault_id;
  Envelope sealed_key;
  std::optional<Envelope> meta;
  std::uint64_t cursor = 0;
  std::uint64_t manifest_version = 0;
  std::optional<std::array<std::uint8_t, 32>> manifest_hash;
  bool integrity_alarm = false;
  friend bool operator==(const VaultRow&, const VaultRow&) = default;
};

// One earlier version of an item.
struct HistoryEntry {
  std::uint64_t revision = 0;
  Envelope wrapped_item_key;
  Envelope payload;
  std::int64_t saved_at = 0;  // seconds, supplied by the caller
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

struct StoreError {
  enum class Kind : std::uint8_t { NotFound, Io };
  Kind kind = Kind::Io;
  std::string message;  // Io only

  static StoreError not_found() { return {Kind::NotFound, {}}; }
  static StoreError io(std::string message) { return {Kind::Io, std::move(message)}; }
  // "not found", or "storage I/O: " and the message.
  std::string text() const;
  friend bool operator==(const StoreError&, const StoreError&) = default;
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

// Tells stored states apart: two readings are equal only if nothing was written in between, by
// this store or (for a database) by any other connection to the same file.
struct StoreVersion {
  std::uint64_t others = 0;  // what other connections committed
  std::uint64_t own = 0;     // what this store wrote
  friend bool operator==(const StoreVersion&, const StoreVersion&) = default;
};

// The store interface, shared between threads: each store's own operations, then batch() and the
// five below it, written once here on top of them.
class Store {
 public:
  virtual ~Store() = default;

  virtual StoreResult<std::optional<Bytes>> get_meta(std::string_view key) = 0;
  virtual StoreResult<void> put_meta(std::string_view key, std::span<const std::uint8_t> value) = 0;
  virtual StoreResult<void> delete_meta(std::string_view key) = 0;
  virtual StoreResult<void> put_vault(const VaultRow& row) = 0;
  virtual StoreResult<std::optional<VaultRow>> vault(const Uuid& vault_id) = 0;
  virtual StoreResult<std::vector<VaultRow>> vaults() = 0;
  virtual StoreResult<void> put(const Uuid& vault_id, const LocalItem& item) = 0;
  virtual StoreResult<std::optional<LocalItem>> get(const Uuid& vault_id, const Uuid& item_id) = 0;
  // Ascending by the item id's bytes.
  virtual StoreResult<std::vector<LocalItem>> list(const Uuid& vault_id) = 0;
  // list() in parts, for a reader that lets other calls in between them: the first part from
  // 0, each next one from the `next` of the one before, until a part has no `next`. Each item of
  // a part goes to `take` with its index in the part (below `most`) as soon as it is read, on
  // several threads at once. Items come in the store's own order, not by id, and a write between
  // two parts may be missed: a reader asks items_version before the first part and trusts the
  // parts only while it has not moved. On an error the part's items may have been taken.
  struct ListPart {
    std::size_t count = 0;  // items taken
    std::optional<std::uint64_t> next;
  };
  using TakeItem = std::function<void(std::size_t index, LocalItem&& item)>;
  // This one takes the items of list() from `from` on, one at a time.
  virtual StoreResult<ListPart> list_part(const Uuid& vault_id, std::uint64_t from,
                                          std::size_t most, const TakeItem& take);
  // Leaves the item's history.
  virtual StoreResult<void> remove(const Uuid& vault_id, const Uuid& item_id) = 0;
  // Keeps only the 10 newest entries of the item.
  virtual StoreResult<void> push_history(const Uuid& vault_id, const Uuid& item_id,
                                         const HistoryEntry& entry) = 0;
  // Newest first.
  virtual StoreResult<std::vector<HistoryEntry>> history(const Uuid& vault_id,
                                                         const Uuid& item_id) = 0;
  // Removes every meta value, vault, item and history entry, all or nothing.
  virtual StoreResult<void> wipe() = 0;
  // Cheap enough to ask before every read that a cache could answer.
  virtual StoreResult<StoreVersion> version() = 0;
  // The same for a cache of what list() gives: this store's own count moves only with its writes
  // of items (put, remove, wipe, and what is built on them), other connections' commits move it
  // whatever they wrote. Asked before the reads it stands for, it is never newer than they are.
  virtual StoreResult<StoreVersion> items_version() { return version(); }
  // What may differ among the vault's items from a reading `since` of items_version: the items
  // this store wrote after it (rolled back or not), whose rows a cache reads again; none when that
  // is not known (another connection committed, a wipe, too many writes ago, or a store that does
  // not keep track). `version` is items_version now, asked before the reads it stands for.
  struct ItemChanges {
    StoreVersion version;
    std::optional<std::vector<Uuid>> items;  // ascending by id, each once
  };
  virtual StoreResult<ItemChanges> item_changes(const Uuid& vault_id, const StoreVersion& since);

  // Runs body as one transaction with no other writer between its reads and writes (the
  // database: one BEGIN IMMEDIATE ... COMMIT, which other processes wait for as well, and one wait
  // for the disk; the memory store: its lock). body gives an outcome, a std::expected whose error
  // can be made from a StoreError: a failure rolls back everything body wrote and is returned; a
  // success is committed, and a commit that fails is returned as the error. A batch inside a
  // batch is a part of the outer one that its own failure rolls back alone.
  template <class Body>
  std::invoke_result_t<Body&> batch(Body&& body);
  // NotFound when the vault has no row.
  StoreResult<std::uint64_t> cursor(const Uuid& vault_id);
  // NotFound, writing nothing, when the vault has no row; other fields stay as they are.
  StoreResult<void> set_cursor(const Uuid& vault_id, std::uint64_t cursor);
  // Stores the record as both current and base, clean.
  StoreResult<void> put_clean(const Uuid& vault_id, const ItemRecord& record);
  // Stores the record as a pending change over the stored base, at the base's revision.
  StoreResult<void> put_pending(const Uuid& vault_id, const ItemRecord& record);
  // The pending items, in list order. A store may answer it without reading the clean ones.
  virtual StoreResult<std::vector<LocalItem>> pending(const Uuid& vault_id);

 protected:
  // The transaction batch() is written on: runs body and commits when it gives true, rolls back
  // when it gives false or throws; inside a running transaction it is a savepoint of that one.
  // Gives the failure of beginning (body has not run then), committing or rolling back.
  virtual StoreResult<void> run_batch(const std::function<bool()>& body) = 0;
};

template <class Body>
std::invoke_result_t<Body&> Store::batch(Body&& body) {
  using Outcome = std::invoke_result_t<Body&>;
  using Error = typename Outcome::error_type;
  std::optional<Outcome> outcome;
  auto done = run_batch([&] {
    outcome.emplace(body());
    return outcome->has_value();
  });
  if (outcome && !outcome->has_value()) return std::move(*outcome);
  if (!done) {
    if constexpr (std::is_constructible_v<Error, StoreError>)
      return std::unexpected(Error(std::move(done.error())));
    else
      return std::unexpected(Error::from(done.error()));
  }
  return std::move(*outcome);
}

}  // namespace nb_store
