/*
 * Turns base copies with a revision above the pulled cursor into an integrity alarm. check_covered
 * compares the digest's highest revision with the cursor and reads the vault's items only when
 * that is higher.
 */
#include "confirmed.hpp"

#include <optional>
#include <string>

namespace nb_engine::detail {

SyncError impossible_revision(const Uuid& vault_id, const Uuid& item_id, std::uint64_t revision) {
  return SyncError::IntegrityAlarm{vault_id, "item " + item_id.to_string() +
                                                 ": server confirmed the push at an impossible "
                                                 "revision " +
                                                 std::to_string(revision)};
}

SyncResult<void> check_covered(nb_store::Store& store, const Uuid& vault_id, std::uint64_t cursor,
                               const ViewDigest& digest) {
  // A revision equal to the cursor is covered: with cursor 7, a maximum of 7 passes and 8 does
  // not.
  if (digest.max_revision <= cursor) return {};
  // One transaction: an edit saved meanwhile is not overwritten. Gives the alarm; a store
  // failure takes back the items set pending.
  auto alarm = store.batch([&]() -> nb_store::StoreResult<std::optional<SyncError>> {
    auto items = store.list(vault_id);
    if (!items) return std::unexpected(std::move(items.error()));
    std::optional<SyncError> found;
    for (nb_store::LocalItem& item : *items) {
      if (item.base_revision() <= cursor) continue;
      // The alarm names the first such item only, but the loop goes on so that the others become
      // pending too.
      if (!found) found = impossible_revision(vault_id, item.current.item_id, item.base_revision());
      item.state = nb_store::ItemState::Pending;
      if (auto put = store.put(vault_id, item); !put)
        return std::unexpected(std::move(put.error()));
    }
    // Returned as a value, since an error would undo the writes.
    return found;
  });
  if (!alarm) return std::unexpected(SyncError(alarm.error()));
  if (*alarm) return std::unexpected(std::move(**alarm));
  return {};
}

}  // namespace nb_engine::detail
