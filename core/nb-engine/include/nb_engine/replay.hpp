// Replay protection. The server holds only sealed records, so it cannot forge an item, but it
// could serve an older sealed version again, invent a deletion or hand over the sealed deletion
// of another item. Every plaintext therefore carries a sequence number `seq`, a deletion is
// itself a sealed plaintext (a tombstone) naming its item, and every pulled record is checked
// against its own plaintext and against the last synced one.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "nb_base/uuid.hpp"
#include "nb_engine/value.hpp"

namespace nb_engine {

// Why a pulled record was refused.
struct Rejected {
  enum class Kind : std::uint8_t {
    UnauthenticatedDelete,
    MissingCiphertext,
    DeletedFlagMismatch,
    ForeignTombstone,
    Replayed,
  };
  Kind kind = Kind::Replayed;
  std::uint64_t seq = 0;       // Replayed: the pulled plaintext's
  std::uint64_t last_seq = 0;  // Replayed: the last synced plaintext's

  static Rejected replayed(std::uint64_t seq, std::uint64_t last_seq) {
    return {Kind::Replayed, seq, last_seq};
  }
  // e.g. "server re-served an older version of the item (seq 4 after seq 5)"
  std::string to_string() const;
  friend bool operator==(const Rejected&, const Rejected&) = default;
};

// Member `seq` when it is an integer from 0 to 2^64 - 1; otherwise (no object, no member,
// negative, fractional, not a number) 0.
std::uint64_t seq_of(const JsonValue& plaintext);

// Sets member `seq` of an object; other values are left unchanged.
void stamp(JsonValue& plaintext, std::uint64_t seq);

// Equal once the top-level member `seq` is left out of each (nested ones still count).
bool same_content(const JsonValue& a, const JsonValue& b);

// {"deleted":true,"id":"<item id, hyphenated lower case>","seq":seq}
JsonValue tombstone(const nb_base::Uuid& item_id, std::uint64_t seq);

// Checks one pulled record. `last_synced` is the plaintext of the local base copy, null when
// there is none (a new item, or a base that is a deletion without envelopes); `pulled` is the
// pulled plaintext, null when the record lacks an envelope.
std::expected<void, Rejected> check_pulled(const JsonValue* last_synced,
                                           const nb_base::Uuid& item_id, bool deleted,
                                           const JsonValue* pulled);

}  // namespace nb_engine
