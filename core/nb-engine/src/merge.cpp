/*
 * Merges two edited versions of an item's JSON against their last common version, one top-level
 * member at a time. A member changed on one side takes that change; one changed differently on
 * both sides goes to the version with the later `modified_at`. The outcome names the conflicting
 * members and the side that lost, so the caller can keep the loser.
 */
#include "nb_engine/merge.hpp"

#include <algorithm>
#include <array>

#include "nb_engine/replay.hpp"

namespace nb_engine {
namespace {

// Members with a fixed rule of their own, outside the table.
constexpr std::array<std::string_view, 4> kOwnRule = {"id", "seq", "created_at", "modified_at"};

// Missing or non-integer times count as 0, so such a side loses to one with a positive time.
std::int64_t modified_at(const JsonValue& plaintext) {
  const JsonValue* m = plaintext.find("modified_at");
  return m ? m->as_i64().value_or(0) : 0;
}

const JsonValue* member(const JsonValue::Object& members, std::string_view key) {
  auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

struct Pick {
  const JsonValue* value;  // null: the member is absent from the result
  bool conflict;
};

// One member, from its values in base, local and remote (null where absent).
Pick pick(const JsonValue* b, const JsonValue* l, const JsonValue* r) {
  // Nested values are compared whole, never merged inside. Base "a", local "a", remote "c" gives
  // "c"; base "a", local "b", remote "c" is a conflict. A removal against an edit is a conflict
  // too, while a member found on one side and not in the base is an addition and is kept.
  if (!l && !r) return {nullptr, false};
  if (!l) {
    if (!b) return {r, false};
    if (*b == *r) return {nullptr, false};  // the local removal stands
    return {nullptr, true};
  }
  if (!r) {
    if (!b) return {l, false};
    if (*b == *l) return {nullptr, false};  // the remote removal stands
    return {nullptr, true};
  }
  if (*l == *r) return {l, false};
  if (b && *b == *l) return {r, false};
  if (b && *b == *r) return {l, false};
  return {nullptr, true};
}

}  // namespace

MergeOutcome merge3(const JsonValue* base, const JsonValue& local, const JsonValue& remote) {
  const std::int64_t tl = modified_at(local);
  const std::int64_t tr = modified_at(remote);
  // Strictly later, so a tie goes to the remote side.
  const bool local_newer = tl > tr;
  MergeOutcome out;

  if (!local.is_object() || !remote.is_object()) {
    const bool differ = !(local == remote);
    out.merged = local_newer ? local : remote;
    out.local_lost = !local_newer && differ;
    out.remote_lost = local_newer && differ;
    return out;
  }

  // Static because `b` may refer to it for the rest of the call.
  static const JsonValue::Object kNone;
  const auto& b = base && base->is_object() ? base->members() : kNone;
  const auto& l = local.members();
  const auto& r = remote.members();

  std::vector<std::string_view> keys;
  keys.reserve(b.size() + l.size() + r.size());
  for (const auto* members : {&b, &l, &r}) {
    for (const auto& [key, value] : *members)
      keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  out.merged = JsonValue::object();
  for (std::string_view key : keys) {
    if (std::find(kOwnRule.begin(), kOwnRule.end(), key) != kOwnRule.end()) continue;
    const JsonValue* lv = member(l, key);
    const JsonValue* rv = member(r, key);
    Pick p = pick(member(b, key), lv, rv);
    if (p.conflict) {
      out.conflicts.emplace_back(key);
      // The newer side may lack the member; the value is then null and the removal wins.
      p.value = local_newer ? lv : rv;
    }
    if (p.value) out.merged.set(key, *p.value);
  }

  // These should not change over an item's life, so the base's value is preferred, then local,
  // then remote.
  for (std::string_view key : {"id", "created_at"}) {
    for (const auto* members : {&b, &l, &r}) {
      if (const JsonValue* v = member(*members, key)) {
        out.merged.set(key, *v);
        break;
      }
    }
  }
  out.merged.set("modified_at", JsonValue::integer(std::max(tl, tr)));
  out.merged.set("seq", JsonValue::unsigned_integer(std::max(seq_of(local), seq_of(remote))));

  // Only one side is ever marked lost, since every conflict in a merge goes to the same side.
  out.local_lost = !out.conflicts.empty() && !local_newer;
  out.remote_lost = !out.conflicts.empty() && local_newer;
  return out;
}

}  // namespace nb_engine
