/*
 * Decides whether a record pulled from the server may stand against the last synced one.
 * Plaintexts carry a counter under "seq", written by stamp or tombstone and read back through
 * seq_of. check_pulled first matches the plaintext with the outer deleted flag and the item id,
 * and only then compares counters.
 */
#include "nb_engine/replay.hpp"

namespace nb_engine {

std::string Rejected::to_string() const {
  switch (kind) {
    case Kind::UnauthenticatedDelete:
      return "tombstone without ciphertext (unauthenticated delete)";
    case Kind::MissingCiphertext:
      return "live record without ciphertext";
    case Kind::DeletedFlagMismatch:
      return "deleted flag does not match the sealed plaintext";
    case Kind::ForeignTombstone:
      return "tombstone names another item";
    case Kind::Replayed:
      break;
  }
  return "server re-served an older version of the item (seq " + std::to_string(seq) +
         " after seq " + std::to_string(last_seq) + ")";
}

// A missing, negative, fractional or non-numeric "seq" counts as 0, the lowest rank.
std::uint64_t seq_of(const JsonValue& plaintext) {
  const JsonValue* seq = plaintext.find("seq");
  if (seq == nullptr) return 0;
  return seq->as_u64().value_or(0);
}

void stamp(JsonValue& plaintext, std::uint64_t seq) {
  plaintext.set("seq", JsonValue::unsigned_integer(seq));
}

// Walks both objects in step, so it needs them to iterate their keys in the same order. Only a
// top-level "seq" is skipped: {"a":1,"seq":4} equals {"a":1}, but a nested "seq" still counts.
bool same_content(const JsonValue& a, const JsonValue& b) {
  if (!a.is_object() || !b.is_object()) return a == b;
  auto skip_seq = [](const JsonValue::Object& m, JsonValue::Object::const_iterator it) {
    return it != m.end() && it->first == "seq" ? std::next(it) : it;
  };
  const auto& x = a.members();
  const auto& y = b.members();
  auto i = skip_seq(x, x.begin());
  auto j = skip_seq(y, y.begin());
  while (i != x.end() && j != y.end()) {
    if (i->first != j->first || !(i->second == j->second)) return false;
    i = skip_seq(x, std::next(i));
    j = skip_seq(y, std::next(j));
  }
  return i == x.end() && j == y.end();
}

JsonValue tombstone(const nb_base::Uuid& item_id, std::uint64_t seq) {
  JsonValue t = JsonValue::object();
  t.set("deleted", JsonValue::boolean(true));
  t.set("id", JsonValue::string(item_id.to_string()));
  t.set("seq", JsonValue::unsigned_integer(seq));
  return t;
}

std::expected<void, Rejected> check_pulled(const JsonValue* last_synced,
                                           const nb_base::Uuid& item_id, bool deleted,
                                           const JsonValue* pulled) {
  using Kind = Rejected::Kind;
  if (pulled == nullptr) {
    return std::unexpected(
        Rejected{deleted ? Kind::UnauthenticatedDelete : Kind::MissingCiphertext});
  }

  // A live record may omit the flag, a deletion may not. A flag that is not a boolean reads as
  // false.
  if (const JsonValue* flag = pulled->find("deleted")) {
    const bool says_deleted = flag->is_bool() && flag->as_bool();
    if (says_deleted != deleted) return std::unexpected(Rejected{Kind::DeletedFlagMismatch});
    if (deleted) {
      const JsonValue* id = pulled->find("id");
      // Without this test a tombstone sealed for one item would pass as the deletion of another.
      if (id == nullptr || !id->is_string() || id->text() != item_id.to_string()) {
        return std::unexpected(Rejected{Kind::ForeignTombstone});
      }
    }
  } else if (deleted) {
    return std::unexpected(Rejected{Kind::DeletedFlagMismatch});
  }

  // With 5 as the last counter, 6 passes, 5 passes only for an identical record, and 4 is
  // rejected. Two differing records without a counter tie at 0 and are rejected too.
  if (last_synced != nullptr) {
    const std::uint64_t last = seq_of(*last_synced);
    const std::uint64_t now = seq_of(*pulled);
    if (now > last) return {};
    if (now == last && *pulled == *last_synced) return {};
    return std::unexpected(Rejected::replayed(now, last));
  }
  return {};
}

}  // namespace nb_engine
