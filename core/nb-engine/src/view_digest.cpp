#include "view_digest.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "nb_base/parallel.hpp"
#include "nb_store/store.hpp"

namespace nb_engine::detail {
namespace {

// Enough for every vault of a few stores; the oldest entry goes first.
constexpr std::size_t kKept = 32;

struct Kept {
  std::weak_ptr<nb_store::Store> store;  // by identity: the entry keeps the store's control block
  Uuid vault_id;
  nb_store::StoreVersion version;
  ViewDigest digest;
};

class Digests {
 public:
  std::optional<ViewDigest> find(const std::shared_ptr<nb_store::Store>& store,
                                 const Uuid& vault_id, const nb_store::StoreVersion& version) {
    std::lock_guard lock(mutex_);
    const auto it = locate(store, vault_id);
    if (it == kept_.end() || it->version != version) return std::nullopt;
    return it->digest;
  }

  void keep(const std::shared_ptr<nb_store::Store>& store, const Uuid& vault_id,
            const nb_store::StoreVersion& version, const ViewDigest& digest) {
    std::lock_guard lock(mutex_);
    std::erase_if(kept_, [](const Kept& k) { return k.store.expired(); });
    if (const auto it = locate(store, vault_id); it != kept_.end()) kept_.erase(it);
    if (kept_.size() >= kKept) kept_.erase(kept_.begin());
    kept_.push_back({store, vault_id, version, digest});
  }

 private:
  std::vector<Kept>::iterator locate(const std::shared_ptr<nb_store::Store>& store,
                                     const Uuid& vault_id) {
    return std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) {
      return k.vault_id == vault_id && !k.store.owner_before(store) && !store.owner_before(k.store);
    });
  }

  std::mutex mutex_;
  std::vector<Kept> kept_;
};

// Never destroyed: a worker may still ask while the program exits.
Digests& digests() {
  static auto* kept = new Digests;
  return *kept;
}

ViewDigest digest_of(const std::vector<nb_store::LocalItem>& items) {
  ViewDigest digest;
  std::vector<const ItemRecord*> records;  // server_view: the base copies
  records.reserve(items.size());
  for (const auto& item : items) {
    if (item.base) records.push_back(&*item.base);
    digest.pending = digest.pending || item.state == nb_store::ItemState::Pending;
  }
  std::vector<ManifestEntry> entries(records.size());
  // Hashing is most of the work and each record stands alone.
  nb_base::parallel_for(records.size(), 512, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      entries[i] = {records[i]->item_id, records[i]->revision, content_hash(*records[i])};
  });
  for (const ItemRecord* r : records)
    digest.max_revision = std::max(digest.max_revision, r->revision);
  digest.root = merkle_root(std::move(entries));
  return digest;
}

}  // namespace

SyncResult<ViewDigest> view_digest(const std::shared_ptr<nb_store::Store>& store,
                                   const Uuid& vault_id) {
  auto version = store->items_version();
  if (!version) return std::unexpected(SyncError(version.error()));
  if (auto kept = digests().find(store, vault_id, *version)) return *kept;
  auto items = store->list(vault_id);
  if (!items) return std::unexpected(SyncError(items.error()));
  const ViewDigest digest = digest_of(*items);
  digests().keep(store, vault_id, *version, digest);
  return digest;
}

bool known_without_pending(const std::shared_ptr<nb_store::Store>& store, const Uuid& vault_id) {
  auto version = store->items_version();
  if (!version) return false;
  const auto kept = digests().find(store, vault_id, *version);
  return kept && !kept->pending;
}

}  // namespace nb_engine::detail
