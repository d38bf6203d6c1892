#include "nb_engine/pull.hpp"

#include <algorithm>
#include <string>

#include "worker.hpp"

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

// What applying one page did: whether another page follows (or what stopped it), and what it
// counted.
struct AppliedPage {
  SyncResult<bool> result;
  SyncRunReport counted;
};

void add_counts(SyncRunReport& report, SyncRunReport&& counted) {
  report.pulled += counted.pulled;
  report.merged += counted.merged;
  for (auto& id : counted.restored_items)
    report.restored_items.push_back(id);
}

}  // namespace

asio::awaitable<SyncResult<void>> pull(const SyncContext& context, const SymKey& vault_key,
                                       SyncRunReport& report, Uuid vault_id, PageBudget& budget) {
  for (;;) {
    if (budget.left == 0) {
      co_return std::unexpected(SyncError::Protocol{"changes did not end within " +
                                                    std::to_string(context.max_pages) + " pages"});
    }
    --budget.left;
    auto cursor = context.store->cursor(vault_id);
    if (!cursor) co_return std::unexpected(SyncError(cursor.error()));
    auto page = co_await context.client->changes(vault_id, *cursor);
    if (!page) co_return std::unexpected(std::move(page.error()));
    // One transaction per page, so one wait for the disk rather than one per record; on a
    // worker, which owns its copies of the context, key and page. The client stays behind: it
    // belongs to the runtime's thread and must not be released on another.
    // Named, not a temporary of the co_await expression, which GCC 12 destroys twice.
    SyncContext offline = context;
    offline.client.reset();
    auto job = [context = std::move(offline), vault_key, vault_id, cursor = *cursor,
                page = std::move(*page)] {
      AppliedPage out{false, {}};
      // The page's result is committed as it stands: a record that fails leaves nothing, those
      // before it stay applied, and the cursor moves only when the whole page went in.
      auto committed = context.store->batch([&]() -> SyncResult<SyncResult<bool>> {
        return apply_page(context, vault_key, out.counted, vault_id, cursor, page);
      });
      if (committed)
        out.result = std::move(*committed);
      else
        out.result = std::unexpected(std::move(committed.error()));
      return out;
    };
    AppliedPage applied = co_await detail::run_step(context.environment.get(), std::move(job));
    add_counts(report, std::move(applied.counted));
    if (!applied.result) co_return std::unexpected(std::move(applied.result.error()));
    if (!*applied.result) co_return SyncResult<void>{};
  }
}

asio::awaitable<SyncResult<void>> pull(const SyncContext& context, const SymKey& vault_key,
                                       SyncRunReport& report, Uuid vault_id) {
  PageBudget budget{context.max_pages};
  co_return co_await pull(context, vault_key, report, vault_id, budget);
}

}  // namespace nb_engine
