// What the two listings need of the primary vault's items, kept while the vault is unlocked so
// that a listing does not decrypt and parse every item again. It holds no passwords, notes or
// one-time secrets: only what a listing line shows and the parsed addresses matching needs. Any
// stored change moves the store's items version, and the next listing reopens just the rows
// whose sealed copy changed: it reads again only the rows written since, when the store can
// tell which. Locking wipes it.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "nb_base/environment.hpp"
#include "nb_model/url_match.hpp"
#include "state.hpp"

namespace nb_ffi {

// One live item as the listings see it.
struct Listed {
  ItemSummary summary;
  std::string lowered_title;  // full Unicode lower case, the key of list_items
  bool settings = false;      // the synced settings item, never in list_items
  // One per URL; read on the first page match, which list_items does not need.
  std::optional<std::vector<std::optional<nb_model::matching::Site>>> sites;
};

class ListingCache {
  struct Prefetch;

 public:
  // Rows of the primary vault read in parts on a thread of the core's environment while an unlock
  // derives its keys, so that the unlock's own reads get in between, then opened as they come
  // once the vault key is opened. Waited for when this goes, so no reading outlives the unlock.
  class ReadAhead {
   public:
    ReadAhead() = default;
    ReadAhead(ReadAhead&&) = default;
    ReadAhead& operator=(ReadAhead&&) = delete;
    // Without open_with, what was read is dropped.
    ~ReadAhead();
    // The keys are derived: the reading, which kept to its thread until now, may use the pool.
    void keys_derived();
    // Opens what was read and what is still to come, on this thread and the pool, each sealed row
    // let go as soon as it is opened; returns once every row is read and opened. The listing then
    // takes them if nothing was written since and `key` is still its snapshot's.
    void open_with(const AccountRecord& account, std::shared_ptr<const nb_crypto::SymKey> key);

   private:
    friend class ListingCache;
    std::shared_ptr<Prefetch> job_;
    nb_base::BackgroundWork thread_;
  };
  ReadAhead prefetch(nb_base::Environment& environment, std::shared_ptr<nb_store::Store> store,
                     const nb_base::Uuid& vault_id);

  // The list_items answer.
  CoreResult<ItemList> list(const CoreImpl& core, const Snapshot& snapshot);
  // The items_for_url answer.
  CoreResult<std::vector<ItemSummary>> for_url(const CoreImpl& core, const Snapshot& snapshot,
                                               std::string_view page_url);

  // The live items with what duplicate matching reads of them (title, user name, addresses), in
  // the store's order.
  CoreResult<std::vector<nb_model::Item>> for_duplicates(const CoreImpl& core,
                                                         const Snapshot& snapshot);

  // Forgets (and wipes) everything held.
  void clear();

 private:
  struct Entry {
    nb_base::Uuid id;
    std::array<std::uint8_t, 32> fingerprint{};  // of the sealed current copy
    std::optional<Listed> listed;                // none for a deletion or an empty copy
  };
  static constexpr std::size_t kNotHeld = static_cast<std::size_t>(-1);
  // An entry to hold: for the item at `held` in entries_, or a new one (kNotHeld).
  struct Fresh {
    std::size_t held;
    Entry entry;
  };

  // Brings the entries up to the stored state of the snapshot's vault; the caller holds mutex_.
  CoreResult<void> update(const CoreImpl& core, const Snapshot& snapshot);
  // From the rows written since the entries were made; false when the store cannot tell them.
  CoreResult<bool> catch_up(const CoreImpl& core, const Snapshot& snapshot);
  // Puts the fresh entries in place of those they replace (none comes or goes); `touched` marks
  // them. Gives what changed, by index.
  std::vector<bool> replace(std::vector<Fresh> fresh, std::vector<bool> touched);
  // The entries again in id order, without those `touched` and with the fresh ones; gives what
  // changed, by new index. order_ keeps the entries that stayed.
  std::vector<bool> merge(std::vector<Fresh> fresh, const std::vector<bool>& touched);
  // Puts the changed live entries into order_ where they belong.
  void place(const std::vector<bool>& changed);
  // From every row, or what the unlock read ahead and opened when nothing was written since.
  CoreResult<void> rebuild(const CoreImpl& core, const Snapshot& snapshot,
                           std::shared_ptr<Prefetch> job);
  // Takes the entries opened ahead; false when they do not stand for the snapshot at `version`.
  CoreResult<bool> adopt(const Snapshot& snapshot, const nb_store::StoreVersion& version,
                         Prefetch& job);
  // Entries in place, sorted, standing for the snapshot's vault at `version`.
  void hold(std::vector<Entry> fresh, const Snapshot& snapshot,
            const nb_store::StoreVersion& version);
  // Puts the listed entries in list_items order.
  void sort_order();
  // Where entry i goes in order_ (the first place whose entry comes after it).
  std::size_t order_position(std::size_t i) const;
  // Where the entry of that id is, or would go, in entries_.
  std::size_t entry_position(const nb_base::Uuid& id) const;
  // The entries by the sites of their addresses, for items_for_url.
  void index_sites();
  // Forgets (and wipes) what is made from the entries: by_site_ and answer_.
  void drop_views();
  // Wipes the entries; the read-ahead rows stay.
  void drop_entries();
  void clear_locked();

  std::mutex mutex_;  // taken before the state lock, never after it
  bool valid_ = false;
  std::weak_ptr<const nb_crypto::SymKey> key_;
  nb_base::Uuid vault_id_;
  nb_store::StoreVersion version_;  // the store's items version the entries stand for
  std::vector<Entry> entries_;      // ascending by id, the store's order
  std::vector<std::size_t> order_;  // list_items order: live entries without the settings item
  // Entries by the registrable domain of a saved address ("d" and the domain) or, for a host
  // without one, by the host ("h" and the host): only those can match a page of that key.
  std::unordered_map<std::string, std::vector<std::size_t>> by_site_;
  bool indexed_ = false;  // by_site_ stands for the entries
  // The list_items answer, once asked for; wiped when its last holder lets go.
  std::shared_ptr<const std::vector<ItemSummary>> answer_;
  // A lock of its own: an unlock hands over the read-ahead while it holds the state lock, and a
  // listing asks whether the core is still unlocked while it holds mutex_.
  std::mutex prefetch_mutex_;
  std::shared_ptr<Prefetch> prefetch_;
};

}  // namespace nb_ffi
