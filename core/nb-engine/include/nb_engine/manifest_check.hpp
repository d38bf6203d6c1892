// How a sync run uses a vault's signed manifest: checked after a pull against the last one this
// device saw and against the records it holds; published after this device changed the vault.
#pragma once

#include <asio/awaitable.hpp>
#include <variant>

#include "nb_engine/context.hpp"
#include "nb_engine/manifest.hpp"

namespace nb_engine {

// The server has no manifest and this device never saw one.
struct NoManifest {
  friend bool operator==(const NoManifest&, const NoManifest&) = default;
};
// The manifest covers revisions beyond the pulled cursor: no alarm by itself (the run pulls
// again and checks once more), and nothing of it is stored.
struct ManifestAhead {
  friend bool operator==(const ManifestAhead&, const ManifestAhead&) = default;
};
using CheckedManifest = std::variant<NoManifest, ManifestBody, ManifestAhead>;

// What the server's manifest is: none, the body once it passed every check (its version and hash
// then stored as the last seen), or ahead. Rollback, fork, broken chain, a vanished manifest and
// records that do not match are integrity alarms. Checking and publishing both follow a
// completed pull: a record held above the cursor, a push the server confirmed at a revision it
// made up, is an alarm too, and its item goes back to pending.
asio::awaitable<SyncResult<CheckedManifest>> check_manifest(const SyncContext& context,
                                                            Uuid vault_id);

// Signs and uploads the manifest that follows the last one seen, over the records the server
// holds and up to the pulled cursor. A version conflict is met by a fresh check and a new
// attempt, at most 3 attempts; after the third conflict it gives up without error.
asio::awaitable<SyncResult<void>> publish_manifest(const SyncContext& context, Uuid vault_id);

}  // namespace nb_engine
