// The two hashes of the Merkle tree over a vault's records, for what keeps a tree of its own.
#pragma once

#include "nb_engine/manifest.hpp"

namespace nb_engine::detail {

// BLAKE3 of 0x00, the id, the revision (8 bytes, big-endian) and the content hash.
Hash merkle_leaf(const ManifestEntry& entry);
// BLAKE3 of 0x01 and the two nodes.
Hash merkle_node(const Hash& left, const Hash& right);

}  // namespace nb_engine::detail
