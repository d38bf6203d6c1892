// The operations written once for every store. Each read-then-write runs inside a batch: without
// it a writer that comes between the read and the write (an
// integrity alarm just set, a newer base) would be silently undone by the write-back.
#include "nb_store/store.hpp"

namespace nb_store {

std::string StoreError::text() const {
  if (kind == Kind::NotFound) return "not found";
  return "storage I/O: " + message;
}

StoreResult<std::uint64_t> Store::cursor(const Uuid& vault_id) {
  auto row = vault(vault_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(StoreError::not_found());
  return (*row)->cursor;
}

StoreResult<void> Store::set_cursor(const Uuid& vault_id, std::uint64_t cursor) {
  return batch([&]() -> StoreResult<void> {
    auto row = vault(vault_id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(StoreError::not_found());
    // The cursor a pull with nothing new stores again is no write: no commit waits for the disk.
    if ((*row)->cursor == cursor) return {};
    VaultRow updated = std::move(**row);
    updated.cursor = cursor;
    return put_vault(updated);
  });
}

StoreResult<void> Store::put_clean(const Uuid& vault_id, const ItemRecord& record) {
  return put(vault_id, LocalItem{record, record, ItemState::Clean});
}

StoreResult<void> Store::put_pending(const Uuid& vault_id, const ItemRecord& record) {
  return batch([&]() -> StoreResult<void> {
    auto stored = get(vault_id, record.item_id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    LocalItem item{record, std::nullopt, ItemState::Pending};
    if (*stored) item.base = std::move((*stored)->base);
    item.current.revision = item.base_revision();
    return put(vault_id, item);
  });
}

StoreResult<Store::ItemChanges> Store::item_changes(const Uuid&, const StoreVersion&) {
  auto now = items_version();
  if (!now) return std::unexpected(std::move(now.error()));
  return ItemChanges{*now, std::nullopt};
}

StoreResult<Store::ListPart> Store::list_part(const Uuid& vault_id, std::uint64_t from,
                                              std::size_t most, const TakeItem& take) {
  auto items = list(vault_id);
  if (!items) return std::unexpected(std::move(items.error()));
  ListPart part;
  for (; part.count < most && from + part.count < items->size(); ++part.count)
    take(part.count, std::move((*items)[from + part.count]));
  if (from + part.count < items->size()) part.next = from + part.count;
  return part;
}

StoreResult<std::vector<LocalItem>> Store::pending(const Uuid& vault_id) {
  auto items = list(vault_id);
  if (!items) return items;
  std::erase_if(*items, [](const LocalItem& i) { return i.state != ItemState::Pending; });
  return items;
}

}  // namespace nb_store
