// Pulling one vault's changes: pages from the stored cursor, their revisions checked to rise,
// each page applied and its cursor stored in one store transaction.
#pragma once

#include <asio/awaitable.hpp>

#include "nb_engine/context.hpp"

namespace nb_engine {

// Brings the vault's local store up to the server. Records applied before a failure stay; the
// cursor of the page that failed is not stored, so the next pull asks for that page again. The
// context, key and report must outlive the operation.
asio::awaitable<SyncResult<void>> pull(const SyncContext& context, const SymKey& vault_key,
                                       SyncRunReport& report, Uuid vault_id);

}  // namespace nb_engine
