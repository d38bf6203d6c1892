// Item records at the level of their plaintexts: opening and sealing them, deletion records,
// the next replay sequence number of a local edit, history entries and the server's view of a
// vault.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "nb_crypto/error.hpp"
#include "nb_engine/context.hpp"
#include "nb_engine/value.hpp"
#include "nb_store/store.hpp"

namespace nb_engine {

// The record's plaintext; none when it lacks either envelope. A record that does not open is
// Crypto with the crypto error's text; a plaintext that is not JSON is Crypto "item JSON: ...".
SyncResult<std::optional<JsonValue>> open_sealed(const Uuid& account_id, const Uuid& vault_id,
                                                 const SymKey& vault_key, const ItemRecord& record);

// The plaintext bytes sealed as a live record of the item at revision 0, written by
// `updated_by` at `updated_at`: every new copy of an item is sealed here.
std::expected<ItemRecord, nb_crypto::CryptoError> seal_item_record(
    const Uuid& account_id, const Uuid& vault_id, const SymKey& vault_key, const Uuid& item_id,
    std::span<const std::uint8_t> plaintext, const Uuid& updated_by, std::string updated_at);

// The plaintext sealed as compact JSON with its members in ascending key order: a live record
// at revision 0, written by `device_id` at `now` (Unix seconds; written as RFC 3339 UTC).
SyncResult<ItemRecord> seal_record(const Uuid& account_id, const Uuid& vault_id,
                                   const SymKey& vault_key, const Uuid& item_id,
                                   const JsonValue& plaintext, const Uuid& device_id,
                                   std::int64_t now);

// The sealed tombstone of the item with that sequence number, as a deletion at revision 0.
SyncResult<ItemRecord> seal_tombstone(const Uuid& account_id, const Uuid& vault_id,
                                      const SymKey& vault_key, const Uuid& item_id,
                                      std::uint64_t seq, const Uuid& updated_by, std::int64_t now);

// The sequence number for the next local write of the item: one above every `seq` of its
// stored copies (1 for an item not stored), saturating at 2^64 - 1. Ask it inside the batch of
// the store that writes the item: a pulled record applied in between could carry the same number.
SyncResult<std::uint64_t> next_local_version(nb_store::Store& store, const Uuid& account_id,
                                             const Uuid& vault_id, const SymKey& vault_key,
                                             const Uuid& item_id);

// The vault's records as the server holds them: every item's base copy, in item id order;
// items never confirmed by the server are left out.
SyncResult<std::vector<ItemRecord>> server_view(nb_store::Store& store, const Uuid& vault_id);

// The record as a history entry saved at `now`; none when it lacks either envelope.
std::optional<nb_store::HistoryEntry> history_entry(const ItemRecord& record, std::int64_t now);

}  // namespace nb_engine
