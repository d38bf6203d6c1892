/*
 * Holds vaults, items, history and meta values in plain containers and can undo a batch of writes.
 * Public operations take the recursive lock through hold(), and a write inside a batch queues a
 * closure that restores the previous state before changing anything. run_batch runs those closures
 * when its body returns false or throws. Item writes are also numbered into the journal, from
 * which item_changes answers what was written since an earlier version.
 */
#include "nb_store/memory_store.hpp"

#include <algorithm>

#include "item_journal.hpp"

namespace nb_store {
namespace {

constexpr std::size_t kHistoryKept = 10;

}  // namespace

MemoryStore::MemoryStore() : journal_(std::make_unique<detail::ItemJournal>()) {}
// Defined here, where ItemJournal is a complete type, as unique_ptr needs in order to delete it.
MemoryStore::~MemoryStore() = default;

// Tries the lock first, so that waiting_ is called only when the lock is not had at once, and
// before blocking. A thread already inside run_batch gets it again, the mutex being recursive.
std::unique_lock<std::recursive_mutex> MemoryStore::hold() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    if (waiting_) waiting_();
    lock.lock();
  }
  return lock;
}

// Must run before the write, while meta_ still has the old value.
void MemoryStore::remember_meta(std::string_view key) {
  if (batch_depth_ == 0) return;
  const auto it = meta_.find(key);
  if (it == meta_.end()) {
    // The key is copied because the view may no longer be valid when the undo runs.
    on_rollback([this, key = std::string(key)] { meta_.erase(key); });
  } else {
    on_rollback([this, key = std::string(key), old = it->second] { meta_[key] = old; });
  }
}

void MemoryStore::remember_item(const Uuid& vault_id, const Uuid& item_id) {
  if (batch_depth_ == 0) return;
  std::optional<LocalItem> old;
  if (const auto v = items_.find(vault_id); v != items_.end()) {
    if (const auto it = v->second.find(item_id); it != v->second.end()) old = it->second;
  }
  // An empty `old` means the item did not exist, so undoing erases it. This can leave an empty map
  // for the vault, which get and list treat like a missing one.
  on_rollback([this, vault_id, item_id, old = std::move(old)] {
    if (old)
      items_[vault_id].insert_or_assign(item_id, *old);
    else
      items_[vault_id].erase(item_id);
  });
}

StoreResult<std::optional<Bytes>> MemoryStore::get_meta(std::string_view key) {
  const auto lock = hold();
  const auto it = meta_.find(key);
  if (it == meta_.end()) return std::nullopt;
  return it->second;
}

StoreResult<void> MemoryStore::put_meta(std::string_view key, std::span<const std::uint8_t> value) {
  const auto lock = hold();
  ++writes_;
  remember_meta(key);
  meta_.insert_or_assign(std::string(key), Bytes(value.begin(), value.end()));
  return {};
}

StoreResult<void> MemoryStore::delete_meta(std::string_view key) {
  const auto lock = hold();
  ++writes_;
  remember_meta(key);
  if (const auto it = meta_.find(key); it != meta_.end()) meta_.erase(it);
  return {};
}

StoreResult<void> MemoryStore::put_vault(const VaultRow& row) {
  const auto lock = hold();
  ++writes_;
  const auto it = std::find_if(vaults_.begin(), vaults_.end(),
                               [&](const VaultRow& r) { return r.vault_id == row.vault_id; });
  if (it != vaults_.end()) {
    // Keeps an index, not the iterator, which a later push_back could invalidate. The depth check
    // spares copying the row outside a batch.
    if (batch_depth_ > 0)
      on_rollback([this, at = it - vaults_.begin(), old = *it] { vaults_[at] = old; });
    *it = row;
  } else {
    // Removing the last row is right only because later writes are undone first, which makes this
    // row the last again.
    on_rollback([this] { vaults_.pop_back(); });
    vaults_.push_back(row);
  }
  return {};
}

StoreResult<std::optional<VaultRow>> MemoryStore::vault(const Uuid& vault_id) {
  const auto lock = hold();
  const auto it = std::find_if(vaults_.begin(), vaults_.end(),
                               [&](const VaultRow& r) { return r.vault_id == vault_id; });
  if (it == vaults_.end()) return std::nullopt;
  return *it;
}

StoreResult<std::vector<VaultRow>> MemoryStore::vaults() {
  const auto lock = hold();
  return vaults_;
}

StoreResult<void> MemoryStore::put(const Uuid& vault_id, const LocalItem& item) {
  const auto lock = hold();
  ++writes_;
  journal_->wrote(++item_writes_, vault_id, item.current.item_id);
  remember_item(vault_id, item.current.item_id);
  items_[vault_id].insert_or_assign(item.current.item_id, item);
  return {};
}

StoreResult<std::optional<LocalItem>> MemoryStore::get(const Uuid& vault_id, const Uuid& item_id) {
  const auto lock = hold();
  const auto v = items_.find(vault_id);
  if (v == items_.end()) return std::nullopt;
  const auto it = v->second.find(item_id);
  if (it == v->second.end()) return std::nullopt;
  return it->second;
}

StoreResult<std::vector<LocalItem>> MemoryStore::list(const Uuid& vault_id) {
  const auto lock = hold();
  std::vector<LocalItem> out;
  if (const auto v = items_.find(vault_id); v != items_.end()) {
    out.reserve(v->second.size());
    for (const auto& [id, item] : v->second)
      out.push_back(item);
  }
  return out;
}

StoreResult<void> MemoryStore::remove(const Uuid& vault_id, const Uuid& item_id) {
  const auto lock = hold();
  ++writes_;
  journal_->wrote(++item_writes_, vault_id, item_id);
  remember_item(vault_id, item_id);
  if (const auto v = items_.find(vault_id); v != items_.end()) v->second.erase(item_id);
  return {};
}

StoreResult<void> MemoryStore::push_history(const Uuid& vault_id, const Uuid& item_id,
                                            const HistoryEntry& entry) {
  const auto lock = hold();
  ++writes_;
  auto& entries = history_[{vault_id, item_id}];
  // Saves the whole list, since the cut below may drop an oldest entry that removing the new one
  // would not bring back.
  if (batch_depth_ > 0)
    on_rollback([this, key = std::pair(vault_id, item_id), old = entries] { history_[key] = old; });
  // Newest first: with ten entries kept, an eleventh goes to the front and the resize drops the
  // oldest.
  entries.insert(entries.begin(), entry);
  if (entries.size() > kHistoryKept) entries.resize(kHistoryKept);
  return {};
}

StoreResult<std::vector<HistoryEntry>> MemoryStore::history(const Uuid& vault_id,
                                                            const Uuid& item_id) {
  const auto lock = hold();
  const auto it = history_.find({vault_id, item_id});
  if (it == history_.end()) return std::vector<HistoryEntry>{};
  return it->second;
}

StoreResult<void> MemoryStore::wipe() {
  const auto lock = hold();
  ++writes_;
  journal_->forget(++item_writes_);
  on_rollback([this, vaults = std::move(vaults_), items = std::move(items_),
               history = std::move(history_), meta = std::move(meta_)] {
    vaults_ = vaults;
    items_ = items;
    history_ = history;
    meta_ = meta;
  });
  // A moved-from container has no guaranteed contents, so each is cleared explicitly.
  vaults_.clear();
  items_.clear();
  history_.clear();
  meta_.clear();
  return {};
}

// Outside a batch the closure is simply dropped, so callers need not check the depth.
void MemoryStore::on_rollback(std::function<void()> undo) {
  if (batch_depth_ > 0) undo_.push_back(std::move(undo));
}

// Undone newest first, so each undo finds the state its write left; the items written since the
// count `began` count as written again.
void MemoryStore::roll_back_to(std::size_t mark, std::uint64_t began) {
  // Stops at the caller's mark, leaving the undos of an enclosing batch in place.
  while (undo_.size() > mark) {
    undo_.back()();
    undo_.pop_back();
  }
  // The counts go forward, never back, because a reader may have seen the undone state. If a batch
  // began at 5 and wrote two items, the count goes from 7 to 8.
  ++writes_;
  journal_->rolled_back(began, ++item_writes_);
}

StoreResult<void> MemoryStore::run_batch(const std::function<bool()>& body) {
  // Held for the whole body, so other threads never see a half-done batch.
  const auto lock = hold();
  const std::size_t mark = undo_.size();
  const std::uint64_t began = item_writes_;
  ++batch_depth_;
  bool keep = false;
  try {
    keep = body();
  } catch (...) {
    roll_back_to(mark, began);
    --batch_depth_;
    throw;
  }
  if (!keep) roll_back_to(mark, began);
  // A kept inner batch leaves its undos for the outer one: if the outer queued two and the inner
  // three, an outer rollback runs all five.
  if (--batch_depth_ == 0) undo_.clear();
  return {};
}

StoreResult<StoreVersion> MemoryStore::version() {
  const auto lock = hold();
  return StoreVersion{0, writes_};
}

StoreResult<StoreVersion> MemoryStore::items_version() {
  const auto lock = hold();
  return StoreVersion{0, item_writes_};
}

StoreResult<Store::ItemChanges> MemoryStore::item_changes(const Uuid& vault_id,
                                                          const StoreVersion& since) {
  const auto lock = hold();
  ItemChanges changes{{0, item_writes_}, std::nullopt};
  // A version with a nonzero `others` or a count above the current one cannot be from this store's
  // past, so `items` stays unset.
  if (since.others == 0 && since.own <= item_writes_)
    changes.items = journal_->since(since.own, vault_id);
  return changes;
}

}  // namespace nb_store
