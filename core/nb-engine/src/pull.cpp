#include "nb_engine/pull.hpp"

#include <algorithm>
#include <optional>

namespace nb_engine {
namespace {

SyncError alarm(const Uuid& vault_id, const char* reason) {
  return SyncError::IntegrityAlarm{vault_id, reason};
}

// One page read at `cursor`: its records in order, then the new cursor. Runs inside the page's
// store batch. Gives whether another page follows.
SyncResult<bool> apply_page(const SyncContext& context, const SymKey& vault_key,
                            SyncRunReport& report, const Uuid& vault_id, std::uint64_t cursor,
                            const nb_proto::Changes& page) {
  std::uint64_t last = cursor;
  for (const ItemRecord& record : page.items) {
    if (record.revision <= last) {
      return std::unexpected(alarm(vault_id, "server sent changes out of order"));
    }
    if (auto applied = context.apply_remote(vault_id, vault_key, record, report); !applied) {
      return std::unexpected(std::move(applied.error()));
    }
    ++report.pulled;
    last = record.revision;
  }
  // An empty page ends the pull even when it says more follows.
  const bool another = page.more && !page.items.empty();
  const std::uint64_t next = another ? last : std::max(last, page.head_revision);
  if (page.head_revision < cursor) {
    return std::unexpected(alarm(vault_id, "server head revision went backwards"));
  }
  if (auto stored = context.store->set_cursor(vault_id, next); !stored) {
    return std::unexpected(SyncError(stored.error()));
  }
  return another;
}

}  // namespace

asio::awaitable<SyncResult<void>> pull(const SyncContext& context, const SymKey& vault_key,
                                       SyncRunReport& report, Uuid vault_id) {
  for (;;) {
    auto cursor = context.store->cursor(vault_id);
    if (!cursor) co_return std::unexpected(SyncError(cursor.error()));
    auto page = co_await context.client->changes(vault_id, *cursor);
    if (!page) co_return std::unexpected(std::move(page.error()));
    // One transaction per page, so one wait for the disk rather than one per record.
    std::optional<SyncResult<bool>> applied;
    auto committed = context.store->batch(
        [&] { applied = apply_page(context, vault_key, report, vault_id, *cursor, *page); });
    if (applied && !*applied) co_return std::unexpected(std::move(applied->error()));
    if (!committed) co_return std::unexpected(SyncError(committed.error()));
    if (!applied || !**applied) co_return SyncResult<void>{};
  }
}

}  // namespace nb_engine
