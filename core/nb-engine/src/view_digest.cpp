#include "view_digest.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "merkle.hpp"
#include "nb_base/parallel.hpp"
#include "nb_store/store.hpp"

namespace nb_engine::detail {
namespace {

// Enough for every vault of a few stores; the oldest entry goes first.
constexpr std::size_t kKept = 32;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The Merkle tree over one vault's server view with every level kept, so that a change of a few
// records rehashes their paths to the root (and, for a record that comes or goes, the nodes to
// its right) rather than the whole vault.
class Tree {
 public:
  // From every item of the vault.
  explicit Tree(const std::vector<nb_store::LocalItem>& items) {
    std::vector<const ItemRecord*> records;  // server_view: the base copies
    records.reserve(items.size());
    for (const auto& item : items) {
      if (item.base) records.push_back(&*item.base);
      if (item.state == nb_store::ItemState::Pending) pending_.push_back(item.current.item_id);
    }
    std::sort(pending_.begin(), pending_.end());
    std::sort(records.begin(), records.end(),
              [](const ItemRecord* a, const ItemRecord* b) { return a->item_id < b->item_id; });
    ids_.resize(records.size());
    revisions_.resize(records.size());
    levels_.emplace_back(records.size());
    // Hashing is most of the work and each record stands alone.
    nb_base::parallel_for(records.size(), 256, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        ids_[i] = records[i]->item_id;
        revisions_[i] = records[i]->revision;
        levels_[0][i] = leaf_of(*records[i]);
      }
    });
    rehash({}, 0);
  }

  // Items are as `rows` says (none: gone), each id once and ascending.
  void update(const std::vector<Uuid>& ids,
              const std::vector<std::optional<nb_store::LocalItem>>& rows) {
    std::vector<std::size_t> dirty;
    std::size_t shifted = kNone;  // the first leaf whose position moved
    std::vector<std::pair<Uuid, const ItemRecord*>> come;
    std::vector<std::size_t> gone;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      const auto& row = rows[k];
      set_pending(ids[k], row && row->state == nb_store::ItemState::Pending);
      const ItemRecord* base = row && row->base ? &*row->base : nullptr;
      const std::size_t at = position(ids[k]);
      const bool held = at < ids_.size() && ids_[at] == ids[k];
      if (held && base) {
        revisions_[at] = base->revision;
        levels_[0][at] = leaf_of(*base);
        dirty.push_back(at);
      } else if (held) {
        gone.push_back(at);
      } else if (base) {
        come.emplace_back(ids[k], base);
      }
    }
    if (!gone.empty() || !come.empty()) {
      shifted = std::min(gone.empty() ? kNone : gone.front(),
                         come.empty() ? kNone : position(come.front().first));
      splice(gone, come);
    }
    std::erase_if(dirty, [&](std::size_t i) { return i >= shifted; });
    rehash(std::move(dirty), shifted);
  }

  ViewDigest digest() const {
    ViewDigest d;
    if (!ids_.empty()) d.root = levels_.back().front();
    for (const std::uint64_t r : revisions_)
      d.max_revision = std::max(d.max_revision, r);
    d.pending = !pending_.empty();
    return d;
  }

  std::size_t size() const { return ids_.size() + pending_.size(); }

 private:
  static Hash leaf_of(const ItemRecord& r) {
    return merkle_leaf({r.item_id, r.revision, content_hash(r)});
  }

  std::size_t position(const Uuid& id) const {
    return static_cast<std::size_t>(std::lower_bound(ids_.begin(), ids_.end(), id) - ids_.begin());
  }

  void set_pending(const Uuid& id, bool pending) {
    const auto it = std::lower_bound(pending_.begin(), pending_.end(), id);
    const bool held = it != pending_.end() && *it == id;
    if (pending && !held) pending_.insert(it, id);
    if (!pending && held) pending_.erase(it);
  }

  // Removes the leaves at `gone` and adds those of `come`, in one pass; both ascending.
  void splice(const std::vector<std::size_t>& gone,
              const std::vector<std::pair<Uuid, const ItemRecord*>>& come) {
    const std::size_t n = ids_.size() - gone.size() + come.size();
    std::vector<Uuid> ids;
    std::vector<std::uint64_t> revisions;
    std::vector<Hash> leaves;
    ids.reserve(n);
    revisions.reserve(n);
    leaves.reserve(n);
    std::size_t g = 0, c = 0;
    for (std::size_t i = 0; i <= ids_.size(); ++i) {
      while (c < come.size() && (i == ids_.size() || come[c].first < ids_[i])) {
        ids.push_back(come[c].first);
        revisions.push_back(come[c].second->revision);
        leaves.push_back(leaf_of(*come[c].second));
        ++c;
      }
      if (i == ids_.size()) break;
      if (g < gone.size() && gone[g] == i) {
        ++g;
        continue;
      }
      ids.push_back(ids_[i]);
      revisions.push_back(revisions_[i]);
      leaves.push_back(levels_[0][i]);
    }
    ids_ = std::move(ids);
    revisions_ = std::move(revisions);
    levels_[0] = std::move(leaves);
  }

  // Recomputes the nodes above the leaves at `dirty` (ascending) and above every leaf from
  // `shifted` on; the levels above shrink or grow to the number of leaves.
  void rehash(std::vector<std::size_t> dirty, std::size_t shifted) {
    std::size_t k = 0;
    for (; levels_[k].size() > 1; ++k) {
      if (levels_.size() == k + 1) {
        levels_.emplace_back();
        shifted = 0;  // a new level: every node is new
      }
      const std::vector<Hash>& below = levels_[k];
      const std::size_t n = (below.size() + 1) / 2;
      // Only a leaf that came or went changes the number of nodes, and only to its right.
      std::vector<Hash>& level = levels_[k + 1];
      level.resize(n);
      for (auto& d : dirty)
        d /= 2;
      dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
      if (shifted != kNone) {
        shifted /= 2;
        std::erase_if(dirty, [&](std::size_t j) { return j >= shifted; });
      }
      const auto node = [&](std::size_t j) {
        level[j] = 2 * j + 1 < below.size() ? merkle_node(below[2 * j], below[2 * j + 1])
                                            : below[2 * j];  // carried up unchanged
      };
      for (const std::size_t j : dirty)
        node(j);
      if (shifted != kNone) {
        nb_base::parallel_for(n - shifted, 4096, [&](std::size_t begin, std::size_t end) {
          for (std::size_t j = shifted + begin; j < shifted + end; ++j)
            node(j);
        });
      }
    }
    levels_.resize(k + 1);
  }

  std::vector<Uuid> ids_;  // of the server view's records, ascending
  std::vector<std::uint64_t> revisions_;
  std::vector<std::vector<Hash>> levels_;  // the leaves first, the root last
  std::vector<Uuid> pending_;              // the items with pending edits, ascending
};

struct Kept {
  nb_store::StoreVersion version;  // read before the rows the tree was built from
  Tree tree;
};

struct Slot {
  std::weak_ptr<nb_store::Store> store;  // by identity: the slot keeps the store's control block
  Uuid vault_id;
  std::shared_ptr<Kept> kept;
};

// The trees per store and vault. A pass takes its tree out while it works on it, without a lock,
// and puts it back after; a pass meanwhile on the same vault finds none and builds its own.
class Digests final : public ViewDigests {
 public:
  std::shared_ptr<Kept> take(const std::shared_ptr<nb_store::Store>& store, const Uuid& vault_id) {
    std::lock_guard lock(mutex_);
    const auto it = locate(store, vault_id);
    if (it == slots_.end()) return nullptr;
    auto kept = std::move(it->kept);
    slots_.erase(it);
    return kept;
  }

  void put(const std::shared_ptr<nb_store::Store>& store, const Uuid& vault_id,
           std::shared_ptr<Kept> kept) {
    std::lock_guard lock(mutex_);
    std::erase_if(slots_, [](const Slot& s) { return s.store.expired(); });
    if (const auto it = locate(store, vault_id); it != slots_.end()) slots_.erase(it);
    if (slots_.size() >= kKept) slots_.erase(slots_.begin());
    slots_.push_back({store, vault_id, std::move(kept)});
  }

  std::optional<ViewDigest> find(const std::shared_ptr<nb_store::Store>& store,
                                 const Uuid& vault_id, const nb_store::StoreVersion& version) {
    std::lock_guard lock(mutex_);
    const auto it = locate(store, vault_id);
    if (it == slots_.end() || it->kept->version != version) return std::nullopt;
    return it->kept->tree.digest();
  }

 private:
  std::vector<Slot>::iterator locate(const std::shared_ptr<nb_store::Store>& store,
                                     const Uuid& vault_id) {
    return std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) {
      return s.vault_id == vault_id && !s.store.owner_before(store) && !store.owner_before(s.store);
    });
  }

  std::mutex mutex_;
  std::vector<Slot> slots_;
};

// Brings the kept tree up to the store's state by the rows written since it was built; false
// when that is not known, or when so much changed that a full pass costs less.
SyncResult<bool> catch_up(nb_store::Store& store, const Uuid& vault_id, Kept& kept) {
  auto changes = store.item_changes(vault_id, kept.version);
  if (!changes) return std::unexpected(SyncError(changes.error()));
  if (!changes->items || changes->items->size() > kept.tree.size() / 4 + 64) return false;
  std::vector<std::optional<nb_store::LocalItem>> rows;
  rows.reserve(changes->items->size());
  for (const Uuid& id : *changes->items) {
    auto row = store.get(vault_id, id);
    if (!row) return std::unexpected(SyncError(row.error()));
    rows.push_back(std::move(*row));
  }
  kept.tree.update(*changes->items, rows);
  kept.version = changes->version;
  return true;
}

}  // namespace

SyncResult<ViewDigest> view_digest(ViewDigests* kept_digests,
                                   const std::shared_ptr<nb_store::Store>& store,
                                   const Uuid& vault_id) {
  auto* const digests = static_cast<Digests*>(kept_digests);
  if (auto kept = digests ? digests->take(store, vault_id) : nullptr) {
    auto caught_up = catch_up(*store, vault_id, *kept);
    if (!caught_up) return std::unexpected(std::move(caught_up.error()));
    if (*caught_up) {
      const ViewDigest digest = kept->tree.digest();
      digests->put(store, vault_id, std::move(kept));
      return digest;
    }
  }
  auto version = store->items_version();
  if (!version) return std::unexpected(SyncError(version.error()));
  auto items = store->list(vault_id);
  if (!items) return std::unexpected(SyncError(items.error()));
  auto kept = std::make_shared<Kept>(Kept{*version, Tree(*items)});
  const ViewDigest digest = kept->tree.digest();
  if (digests) digests->put(store, vault_id, std::move(kept));
  return digest;
}

bool known_without_pending(ViewDigests* digests, const std::shared_ptr<nb_store::Store>& store,
                           const Uuid& vault_id) {
  if (!digests) return false;
  auto version = store->items_version();
  if (!version) return false;
  const auto kept = static_cast<Digests*>(digests)->find(store, vault_id, *version);
  return kept && !kept->pending;
}

}  // namespace nb_engine::detail

namespace nb_engine {

std::shared_ptr<ViewDigests> make_view_digests() {
  return std::make_shared<detail::Digests>();
}

}  // namespace nb_engine
