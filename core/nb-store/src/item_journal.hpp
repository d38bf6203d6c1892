// Which items a store wrote, by the count of its item writes, so that a cache of what the items
// were at one count can read again just the rows written since. The caller serialises use.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "nb_base/uuid.hpp"

namespace nb_store::detail {

class ItemJournal {
 public:
  // The write that made the count `count` wrote (or removed) the item.
  void wrote(std::uint64_t count, const nb_base::Uuid& vault_id, const nb_base::Uuid& item_id) {
    entries_.push_back({count, vault_id, item_id});
    if (entries_.size() > kKept) {
      known_from_ = entries_[kKept / 2 - 1].count;
      entries_.erase(entries_.begin(), entries_.begin() + kKept / 2);
    }
  }
  // The writes after the count `began` were undone by the write that made the count `count`:
  // their items are written again, as far as a reader that saw them can tell.
  void rolled_back(std::uint64_t began, std::uint64_t count) {
    if (began < known_from_) return forget(count);
    std::vector<Entry> undone;
    for (auto it = entries_.rbegin(); it != entries_.rend() && it->count > began; ++it)
      undone.push_back({count, it->vault_id, it->item_id});
    for (auto it = undone.rbegin(); it != undone.rend(); ++it)
      wrote(it->count, it->vault_id, it->item_id);
  }
  // What was written up to `count` is no longer told apart (the store was wiped).
  void forget(std::uint64_t count) {
    entries_.clear();
    known_from_ = count;
  }
  // The distinct items of the vault written after the count `since`, ascending by id; none when
  // that is no longer known.
  std::optional<std::vector<nb_base::Uuid>> since(std::uint64_t since,
                                                  const nb_base::Uuid& vault_id) const {
    if (since < known_from_) return std::nullopt;
    std::vector<nb_base::Uuid> ids;
    const auto first = std::partition_point(entries_.begin(), entries_.end(),
                                            [&](const Entry& e) { return e.count <= since; });
    for (auto it = first; it != entries_.end(); ++it) {
      if (it->vault_id == vault_id) ids.push_back(it->item_id);
    }
    std::sort(ids.begin(), ids.end(),
              [](const nb_base::Uuid& a, const nb_base::Uuid& b) { return a.bytes < b.bytes; });
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
  }

 private:
  static constexpr std::size_t kKept = 1 << 16;
  struct Entry {
    std::uint64_t count;
    nb_base::Uuid vault_id, item_id;
  };
  std::deque<Entry> entries_;     // ascending by count
  std::uint64_t known_from_ = 0;  // every write after this count is in entries_
};

}  // namespace nb_store::detail
