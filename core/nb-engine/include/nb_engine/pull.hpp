// Pulling one vault's changes: pages from the stored cursor, their revisions checked to rise,
// each page applied and its cursor stored in one store transaction.
#pragma once

#include <asio/awaitable.hpp>

#include "nb_engine/context.hpp"

namespace nb_engine {

// The pages of changes a run may still take, over all its pulls.
struct PageBudget {
  std::uint32_t left = 0;
};

// Brings the vault's local store up to the server. Records applied before a failure stay; the
// cursor of the page that failed is not stored, so the next pull asks for that page again. A
// pull that needs a page beyond the budget fails with Protocol, keeping the pages it took, so
// the next run goes on from there. The context, key, report and budget must outlive the
// operation.
asio::awaitable<SyncResult<void>> pull(const SyncContext& context, const SymKey& vault_key,
                                       SyncRunReport& report, Uuid vault_id, PageBudget& budget);

// One pull on a budget of its own, the context's max_pages.
asio::awaitable<SyncResult<void>> pull(const SyncContext& context, const SymKey& vault_key,
                                       SyncRunReport& report, Uuid vault_id);

}  // namespace nb_engine
