// Revisions the server confirmed for this device's pushes, checked against what it then states.
#pragma once

#include <cstdint>

#include "nb_engine/context.hpp"
#include "view_digest.hpp"

namespace nb_engine::detail {

// The alarm for a push the server confirmed at a revision it cannot have given it.
SyncError impossible_revision(const Uuid& vault_id, const Uuid& item_id, std::uint64_t revision);

// Every revision the device holds was pulled up to the cursor or confirmed for a push, which the
// completed pull after it covers. A confirmed revision above the cursor is one the server made
// up, and would hide every later version of its item and every manifest comparison: such items
// go back to pending, their edits kept and not counted as synced, and the vault raises the
// alarm. `digest` is the vault's, `cursor` the one after a completed pull.
SyncResult<void> check_covered(nb_store::Store& store, const Uuid& vault_id, std::uint64_t cursor,
                               const ViewDigest& digest);

}  // namespace nb_engine::detail
