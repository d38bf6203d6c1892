// The store on one SQLite database file (schema version 1, WAL), which several processes may
// open at once, each with its own connection.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "nb_store/store.hpp"

struct sqlite3;

namespace nb_store {
namespace detail {
struct StatementCache;
class ItemJournal;
}  // namespace detail

class SqliteStore : public Store {
 public:
  // Takes the connection (read-write, create, URI names, no SQLite mutex, 5 s busy wait), sets
  // the pragmas and creates the schema. On failure the connection is closed.
  static StoreResult<SqliteStore> init(sqlite3* connection);

  // Opens the file with the connection settings init expects and runs init. The directory is
  // created owner-only (0700) and the database with its -wal and -shm files are owner-only (0600).
  static StoreResult<SqliteStore> open(const std::filesystem::path& file);

  SqliteStore(SqliteStore&& other) noexcept;
  SqliteStore& operator=(SqliteStore&&) = delete;
  ~SqliteStore() override;

  StoreResult<std::optional<Bytes>> get_meta(std::string_view key) override;
  StoreResult<void> put_meta(std::string_view key, std::span<const std::uint8_t> value) override;
  StoreResult<void> delete_meta(std::string_view key) override;
  StoreResult<void> put_vault(const VaultRow& row) override;
  StoreResult<std::optional<VaultRow>> vault(const Uuid& vault_id) override;
  // In the order of their latest write, the least recently written first.
  StoreResult<std::vector<VaultRow>> vaults() override;
  StoreResult<void> put(const Uuid& vault_id, const LocalItem& item) override;
  StoreResult<std::optional<LocalItem>> get(const Uuid& vault_id, const Uuid& item_id) override;
  StoreResult<std::vector<LocalItem>> list(const Uuid& vault_id) override;
  // At most `most` items a part, in rowid order.
  StoreResult<ListPart> list_part(const Uuid& vault_id, std::uint64_t from, std::size_t most,
                                  const TakeItem& take) override;
  StoreResult<void> remove(const Uuid& vault_id, const Uuid& item_id) override;
  StoreResult<void> push_history(const Uuid& vault_id, const Uuid& item_id,
                                 const HistoryEntry& entry) override;
  StoreResult<std::vector<HistoryEntry>> history(const Uuid& vault_id,
                                                 const Uuid& item_id) override;
  StoreResult<void> wipe() override;
  StoreResult<StoreVersion> version() override;
  StoreResult<StoreVersion> items_version() override;
  StoreResult<ItemChanges> item_changes(const Uuid& vault_id, const StoreVersion& since) override;
  StoreResult<std::vector<LocalItem>> pending(const Uuid& vault_id) override;

 protected:
  // One immediate transaction, so writers in other processes wait as well.
  StoreResult<void> run_batch(const std::function<bool()>& body) override;

 private:
  explicit SqliteStore(sqlite3* db);
  // The vault's items whose rows pass `filter` (SQL added to the WHERE clause), by item id.
  StoreResult<std::vector<LocalItem>> items_by_id(const Uuid& vault_id, const char* filter);
  // Counts a rollback of what was written after the count `began`; the caller holds mutex_.
  void rolled_back(std::uint64_t began);
  // PRAGMA data_version; the caller holds mutex_.
  StoreResult<std::uint64_t> others_commits();
  std::unique_ptr<std::recursive_mutex> mutex_ = std::make_unique<std::recursive_mutex>();
  std::unique_ptr<detail::StatementCache> statements_;
  sqlite3* db_;
  std::uint64_t item_writes_ = 0;                 // under mutex_
  std::unique_ptr<detail::ItemJournal> journal_;  // of item_writes_, under mutex_
  bool utf8_ = true;                              // the database keeps its texts as UTF-8
};

}  // namespace nb_store
