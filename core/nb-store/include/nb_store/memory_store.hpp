// A store that keeps the records themselves in memory; its operations never fail.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "nb_store/store.hpp"

namespace nb_store {
namespace detail {
class ItemJournal;
}

class MemoryStore : public Store {
 public:
  MemoryStore();
  ~MemoryStore() override;

  StoreResult<std::optional<Bytes>> get_meta(std::string_view key) override;
  StoreResult<void> put_meta(std::string_view key, std::span<const std::uint8_t> value) override;
  StoreResult<void> delete_meta(std::string_view key) override;
  // Replaces a row in its place; a new vault goes at the end.
  StoreResult<void> put_vault(const VaultRow& row) override;
  StoreResult<std::optional<VaultRow>> vault(const Uuid& vault_id) override;
  // In the order each vault was first written.
  StoreResult<std::vector<VaultRow>> vaults() override;
  StoreResult<void> put(const Uuid& vault_id, const LocalItem& item) override;
  StoreResult<std::optional<LocalItem>> get(const Uuid& vault_id, const Uuid& item_id) override;
  StoreResult<std::vector<LocalItem>> list(const Uuid& vault_id) override;
  StoreResult<void> remove(const Uuid& vault_id, const Uuid& item_id) override;
  StoreResult<void> push_history(const Uuid& vault_id, const Uuid& item_id,
                                 const HistoryEntry& entry) override;
  StoreResult<std::vector<HistoryEntry>> history(const Uuid& vault_id,
                                                 const Uuid& item_id) override;
  StoreResult<void> wipe() override;
  StoreResult<StoreVersion> version() override;
  StoreResult<StoreVersion> items_version() override;
  StoreResult<ItemChanges> item_changes(const Uuid& vault_id, const StoreVersion& since) override;

  // Called on a thread whose operation must wait for another thread's, before it waits, so that
  // a test can tell when a writer is held off. Set before the store is shared.
  void on_wait(std::function<void()> waiting) { waiting_ = std::move(waiting); }

 protected:
  StoreResult<void> run_batch(const std::function<bool()>& body) override;

 private:
  // Inside a batch, what puts back the state a write changed, so that a failure can undo it.
  void on_rollback(std::function<void()> undo);
  void remember_meta(std::string_view key);
  void remember_item(const Uuid& vault_id, const Uuid& item_id);
  void roll_back_to(std::size_t mark, std::uint64_t began);

  std::unique_lock<std::recursive_mutex> hold();

  std::recursive_mutex mutex_;
  std::function<void()> waiting_;
  int batch_depth_ = 0;
  std::vector<std::function<void()>> undo_;  // of the open batches, the innermost last
  std::uint64_t writes_ = 0;
  std::uint64_t item_writes_ = 0;
  std::unique_ptr<detail::ItemJournal> journal_;  // of item_writes_
  std::vector<VaultRow> vaults_;
  std::map<Uuid, std::map<Uuid, LocalItem>> items_;
  std::map<std::pair<Uuid, Uuid>, std::vector<HistoryEntry>> history_;
  std::map<std::string, Bytes, std::less<>> meta_;
};

}  // namespace nb_store
