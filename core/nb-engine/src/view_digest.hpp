// What checking and publishing a manifest need of a vault's records as the server holds them:
// their Merkle root and their highest revision.
#pragma once

#include <cstdint>
#include <memory>

#include "nb_engine/context.hpp"
#include "nb_engine/manifest.hpp"

namespace nb_engine {

// Made by make_view_digests(); the one kind is view_digest.cpp's own.
class ViewDigests {
 public:
  virtual ~ViewDigests() = default;
};

}  // namespace nb_engine

namespace nb_engine::detail {

struct ViewDigest {
  Hash root{};                     // merkle_root over server_view
  std::uint64_t max_revision = 0;  // 0 without records
  bool pending = false;            // an item of the vault has edits not pushed yet
  friend bool operator==(const ViewDigest&, const ViewDigest&) = default;
};

// The digest of server_view. It is kept in `kept` (none: computed afresh) per store and vault
// under the store's items_version, read before the records, so it is only reused while no item
// of the store changed; it holds ids, revisions and hashes of sealed records, nothing secret.
SyncResult<ViewDigest> view_digest(ViewDigests* kept, const std::shared_ptr<nb_store::Store>& store,
                                   const Uuid& vault_id);

// True when the digest in `kept` shows the vault without pending items and no item of the store
// changed since: then reading the pending items would give none. False when not known.
bool known_without_pending(ViewDigests* kept, const std::shared_ptr<nb_store::Store>& store,
                           const Uuid& vault_id);

}  // namespace nb_engine::detail
