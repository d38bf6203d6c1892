#include "listing.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "items.hpp"
#include "nb_base/hash.hpp"
#include "nb_base/parallel.hpp"
#include "nb_base/unicode.hpp"

namespace nb_ffi {
namespace {

using nb_model::matching::Site;
using Fingerprint = std::array<std::uint8_t, 32>;

struct UuidHash {
  std::size_t operator()(const nb_base::Uuid& u) const noexcept {
    return std::hash<nb_base::Uuid>{}(u);
  }
};

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  const auto n = static_cast<std::uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void append(std::vector<std::uint8_t>& out, const std::optional<nb_proto::Envelope>& e) {
  out.push_back(e ? 1 : 0);
  if (!e) return;
  out.push_back(e->v);
  out.push_back(static_cast<std::uint8_t>(e->alg));
  append(out, e->kid.bytes);
  append(out, e->n);
  append(out, e->ct);
  append(out, e->enc);
}

// Equal exactly when the parts of the record that opening reads are equal. `bytes` is scratch
// space, kept between calls.
Fingerprint fingerprint(const nb_proto::ItemRecord& record, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  append(bytes, record.item_id.bytes);
  bytes.push_back(record.deleted ? 1 : 0);
  append(bytes, record.wrapped_item_key);
  append(bytes, record.payload);
  return nb_base::sha256(bytes);
}

// The fingerprints of the rows' current copies, on several threads for many rows.
std::vector<Fingerprint> fingerprints(const std::vector<nb_store::LocalItem>& rows) {
  std::vector<Fingerprint> out(rows.size());
  nb_base::parallel_for(rows.size(), 256, [&](std::size_t begin, std::size_t end) {
    auto& bytes = nb_base::scratch_bytes();  // sealed bytes only
    for (std::size_t i = begin; i < end; ++i)
      out[i] = fingerprint(rows[i].current, bytes);
  });
  return out;
}

void wipe(std::string& s) noexcept {
  nb_base::wipe(s.data(), s.capacity());
  s.clear();
}

void wipe(ItemSummary& s) noexcept {
  wipe(s.id);
  wipe(s.title);
  if (s.username) wipe(*s.username);
  for (auto& u : s.urls)
    wipe(u);
  for (auto& t : s.tags)
    wipe(t);
  if (s.sign_in_with) {
    wipe(s.sign_in_with->provider);
    if (s.sign_in_with->account) wipe(*s.sign_in_with->account);
  }
}

void wipe(Listed& l) noexcept {
  wipe(l.summary);
  wipe(l.lowered_title);
  if (!l.sites) return;
  for (auto& site : *l.sites) {
    if (!site) continue;
    wipe(site->scheme);
    wipe(site->host);
    if (site->domain) wipe(*site->domain);
  }
}

Listed listed_of(nb_model::ItemListing&& item) {
  Listed l;
  l.lowered_title = nb_base::to_lower(item.title).value_or(item.title);
  l.settings = item.has_app_settings;
  l.summary = summary_of(std::move(item));
  return l;
}

// What a listing needs of one stored copy; the same answer, or the same error, as opening the
// whole item would give.
CoreResult<std::optional<Listed>> open_listed(const Snapshot& snapshot,
                                              const nb_proto::ItemRecord& record) {
  auto plaintext = open_plaintext(snapshot, *snapshot.vault_key, record);
  if (!plaintext) return std::unexpected(std::move(plaintext.error()));
  if (!*plaintext) return std::nullopt;
  auto listing = nb_model::ItemListing::from_json(
      std::string_view(reinterpret_cast<const char*>((*plaintext)->data()), (*plaintext)->size()));
  if (!listing) return std::unexpected(CoreError::from(listing.error()));
  return listed_of(std::move(*listing));
}

// Opens the copies, on several threads when there are many: a cold listing of a large vault is
// mostly decryption. `done(i)` runs on the same thread once copy i is opened, for the caller to
// let go of it there and then. On a failure, the first copy in `copies` order that does not
// open is the error, and everything opened is wiped.
CoreResult<std::vector<std::optional<Listed>>> open_copies(
    const Snapshot& snapshot, const std::vector<const nb_proto::ItemRecord*>& copies,
    const std::function<void(std::size_t)>& done = [](std::size_t) {}) {
  std::vector<CoreResult<std::optional<Listed>>> opened(copies.size(), std::optional<Listed>{});
  nb_base::parallel_for(copies.size(), 64, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      opened[i] = open_listed(snapshot, *copies[i]);
      done(i);
    }
  });
  std::vector<std::optional<Listed>> out;
  out.reserve(opened.size());
  for (auto& r : opened) {
    if (!r) {
      for (auto& o : opened) {
        if (o && *o) wipe(**o);
      }
      return std::unexpected(std::move(r.error()));
    }
    out.push_back(std::move(*r));
  }
  return out;
}

// The list_items order: favourites first, then by the lower-cased title (unsigned bytes, a
// prefix first), then in the store's order. The title's first sixteen bytes, big-endian, decide
// most comparisons without reaching the title itself.
struct OrderKey {
  bool favorite;
  std::uint64_t head[2] = {0, 0};
  const std::string* title;
  std::size_t index;

  OrderKey(const Listed& l, std::size_t i)
      : favorite(l.summary.favorite), title(&l.lowered_title), index(i) {
    for (std::size_t k = 0; k < 16; ++k) {
      const auto byte = k < title->size() ? static_cast<std::uint8_t>((*title)[k]) : 0;
      head[k / 8] = head[k / 8] << 8 | byte;
    }
  }
  friend bool operator<(const OrderKey& a, const OrderKey& b) {
    if (a.favorite != b.favorite) return a.favorite;
    if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
    if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
    if (const int c = a.title->compare(*b.title); c != 0) return c < 0;
    return a.index < b.index;
  }
};

// Drops the rows on several threads: freeing (and wiping) a large vault's sealed copies is
// otherwise a long wait of its own.
void release(std::vector<nb_store::LocalItem>& rows) {
  nb_base::parallel_for(rows.size(), 512, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      rows[i] = {};
  });
  rows.clear();
}

}  // namespace

struct ListingCache::Prefetch {
  // One row read: opened when the key was there to open it, else kept sealed until it is.
  struct Read {
    Entry entry;
    std::optional<CoreError> error;  // it did not open
    std::optional<nb_proto::ItemRecord> sealed;
  };
  std::mutex mutex;
  std::condition_variable moved;  // a part read, the reading over, or the entries final
  nb_base::Uuid vault_id;
  // Asked before the first part: the parts stand for it if it has not moved since.
  nb_store::StoreResult<nb_store::StoreVersion> version = std::unexpected(nb_store::StoreError{});
  std::shared_ptr<const Snapshot> opener;  // what opens the rows, once the vault key is opened
  std::vector<std::vector<Read>> parts;    // read, not yet taken by open_with
  bool started = false;                    // a thread took the reading
  bool read = false;                       // no part is to come
  bool failed = false;     // a part did not read, or nothing is opened: the listing reads itself
  bool abandoned = false;  // the unlock gave up: no part is worth reading
  bool done = false;       // entries and failures are final
  std::weak_ptr<const nb_crypto::SymKey> key;                 // that opened the entries
  std::vector<Entry> entries;                                 // ascending by id
  std::vector<std::pair<nb_base::Uuid, CoreError>> failures;  // rows that did not open, by id

  // Opens the sealed copy into `read`, then lets go of it; on any thread.
  static void open(const Snapshot& snapshot, const nb_proto::ItemRecord& sealed, Read& read) {
    read.entry.id = sealed.item_id;
    read.entry.fingerprint = fingerprint(sealed, nb_base::scratch_bytes());  // sealed bytes only
    auto opened = open_listed(snapshot, sealed);
    if (opened)
      read.entry.listed = std::move(*opened);
    else
      read.error = std::move(opened.error());
  }

  static void drop(std::vector<Read>& reads) {
    for (auto& r : reads) {
      if (r.entry.listed) wipe(*r.entry.listed);
    }
    reads.clear();
  }

  // Each part's entries, sorted by id as it comes while the reader goes on; merged at the end.
  struct Sorted {
    std::vector<Entry> entries;
    std::vector<std::uint32_t> order;  // of entries, by id
    std::size_t next = 0;              // in order, the first not yet merged
  };

  // The parts as they are read, until the reading is over; those read before the key are
  // opened here, by `by`. Rows that did not open go to `unopened`.
  std::vector<Sorted> take_parts(const Snapshot& by,
                                 std::vector<std::pair<nb_base::Uuid, CoreError>>& unopened) {
    std::vector<Sorted> all;
    for (;;) {
      std::vector<std::vector<Read>> taken;
      {
        std::unique_lock lock(mutex);
        moved.wait(lock, [&] { return !parts.empty() || read; });
        if (parts.empty()) break;
        taken.swap(parts);
      }
      for (auto& part : taken) {
        nb_base::parallel_for(part.size(), 64, [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) {
            if (!part[i].sealed) continue;
            open(by, *part[i].sealed, part[i]);
            part[i].sealed.reset();
          }
        });
        auto& sorted = all.emplace_back();
        sorted.entries.reserve(part.size());
        for (auto& r : part) {
          if (r.error) unopened.emplace_back(r.entry.id, std::move(*r.error));
          sorted.order.push_back(static_cast<std::uint32_t>(sorted.entries.size()));
          sorted.entries.push_back(std::move(r.entry));
        }
        drop(part);  // what the moves left behind
        std::sort(sorted.order.begin(), sorted.order.end(), [&](std::uint32_t a, std::uint32_t b) {
          return sorted.entries[a].id < sorted.entries[b].id;
        });
      }
    }
    return all;
  }

  // The parts merged by id, each entry moved once more; what a move leaves behind is wiped.
  static std::vector<Entry> merge(std::vector<Sorted> all) {
    std::size_t count = 0;
    for (const auto& part : all)
      count += part.entries.size();
    const auto at = [&](const Sorted& part) -> const Entry& {
      return part.entries[part.order[part.next]];
    };
    const auto later = [&](std::size_t a, std::size_t b) { return at(all[b]).id < at(all[a]).id; };
    std::vector<std::size_t> heads;  // parts with entries left, a heap of their next ids
    for (std::size_t p = 0; p < all.size(); ++p) {
      if (!all[p].entries.empty()) heads.push_back(p);
    }
    std::make_heap(heads.begin(), heads.end(), later);
    std::vector<Entry> sorted;
    sorted.reserve(count);
    while (!heads.empty()) {
      std::pop_heap(heads.begin(), heads.end(), later);
      Sorted& part = all[heads.back()];
      Entry& e = part.entries[part.order[part.next++]];
      sorted.push_back(std::move(e));
      if (e.listed) wipe(*e.listed);
      if (part.next < part.order.size())
        std::push_heap(heads.begin(), heads.end(), later);
      else
        heads.pop_back();
    }
    return sorted;
  }

  ~Prefetch() {
    for (auto& e : entries) {
      if (e.listed) wipe(*e.listed);
    }
    for (auto& part : parts)
      drop(part);
  }
};

namespace {
// Enough rows a part that the read is not slowed, few enough that the store is not held long.
constexpr std::size_t kPartRows = 4096;
}  // namespace

ListingCache::ReadAhead ListingCache::prefetch(nb_base::Environment& environment,
                                               std::shared_ptr<nb_store::Store> store,
                                               const nb_base::Uuid& vault_id) {
  auto job = std::make_shared<Prefetch>();
  job->vault_id = vault_id;
  {
    std::lock_guard lock(prefetch_mutex_);
    prefetch_ = job;
  }
  ReadAhead reading;
  reading.job_ = job;
  auto read = [store = std::move(store), job](std::stop_token keys_derived) {
    {
      std::lock_guard lock(job->mutex);
      job->started = true;
    }
    // Until the keys are derived, their derivation needs the cores more.
    const nb_base::KeepToThisThread alone(std::move(keys_derived));
    auto version = store->items_version();
    bool failed = !version;
    for (std::optional<std::uint64_t> from = 0; !failed && from;) {
      std::shared_ptr<const Snapshot> opener;
      {
        std::lock_guard lock(job->mutex);
        if (job->abandoned) break;
        opener = job->opener;
      }
      // Each row is opened on the thread that read it, once there is a key to open it with.
      std::vector<Prefetch::Read> reads(kPartRows);
      auto part = store->list_part(job->vault_id, *from, kPartRows,
                                   [&](std::size_t i, nb_store::LocalItem&& row) {
                                     if (opener)
                                       Prefetch::open(*opener, row.current, reads[i]);
                                     else
                                       reads[i].sealed = std::move(row.current);
                                   });
      failed = !part;
      if (failed) {
        Prefetch::drop(reads);
        break;
      }
      from = part->next;
      reads.resize(part->count);
      std::lock_guard lock(job->mutex);
      job->parts.push_back(std::move(reads));
      job->moved.notify_all();
    }
    std::lock_guard lock(job->mutex);
    job->version = std::move(version);
    job->failed = job->failed || failed;
    job->read = true;
    job->moved.notify_all();
  };
  reading.thread_ = nb_base::BackgroundWork(environment, std::move(read));
  return reading;
}

void ListingCache::ReadAhead::keys_derived() {
  thread_.request_stop();
}

void ListingCache::ReadAhead::open_with(const AccountRecord& account,
                                        std::shared_ptr<const nb_crypto::SymKey> key) {
  if (!job_) return;
  auto opener = std::make_shared<Snapshot>();
  opener->account = account;
  opener->vault_key = std::move(key);
  bool started;
  {
    std::lock_guard lock(job_->mutex);
    job_->opener = opener;
    started = job_->started;
  }
  // Reading that no thread has taken yet runs here, now, for its parts to be opened after it.
  if (!started) thread_.join();
  std::vector<std::pair<nb_base::Uuid, CoreError>> failures;
  auto sorted = Prefetch::merge(job_->take_parts(*opener, failures));
  std::sort(failures.begin(), failures.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::lock_guard lock(job_->mutex);
  job_->entries = std::move(sorted);
  job_->failures = std::move(failures);
  job_->key = opener->vault_key;
  job_->opener.reset();
  job_->done = true;
  job_->moved.notify_all();
}

ListingCache::ReadAhead::~ReadAhead() {
  if (!job_) return;
  {
    std::lock_guard lock(job_->mutex);
    job_->abandoned = true;
  }
  thread_.join();
  std::lock_guard lock(job_->mutex);
  if (job_->done) return;
  for (auto& part : job_->parts)
    Prefetch::drop(part);
  job_->parts.clear();
  job_->failed = true;
  job_->done = true;
  job_->moved.notify_all();
}

void ListingCache::clear() {
  std::lock_guard lock(mutex_);
  clear_locked();
}

void ListingCache::drop_entries() {
  for (auto& e : entries_) {
    if (e.listed) wipe(*e.listed);
  }
  entries_.clear();
  order_.clear();
  drop_views();
  valid_ = false;
  key_.reset();
}

void ListingCache::clear_locked() {
  drop_entries();
  std::lock_guard lock(prefetch_mutex_);
  prefetch_.reset();
}

CoreResult<void> ListingCache::update(const CoreImpl& core, const Snapshot& snapshot) {
  const bool same_keys = !key_.owner_before(snapshot.vault_key) &&
                         !snapshot.vault_key.owner_before(key_) && !key_.expired() &&
                         vault_id_ == snapshot.account.primary_vault;
  if (!same_keys) drop_entries();
  std::shared_ptr<Prefetch> job;
  {
    std::lock_guard lock(prefetch_mutex_);
    job = std::exchange(prefetch_, nullptr);
  }
  if (valid_) {
    auto caught_up = catch_up(core, snapshot);
    if (!caught_up) return std::unexpected(std::move(caught_up.error()));
    if (*caught_up) return {};
  }
  return rebuild(core, snapshot, std::move(job));
}

CoreResult<bool> ListingCache::catch_up(const CoreImpl& core, const Snapshot& snapshot) {
  auto& store = *core.store();
  const auto& vault_id = snapshot.account.primary_vault;
  auto changes = store.item_changes(vault_id, version_);
  if (!changes) return std::unexpected(CoreError::from(changes.error()));
  if (!changes->items || changes->items->size() > entries_.size() / 4 + 64) return false;
  const auto& ids = *changes->items;
  if (ids.empty()) {
    version_ = changes->version;
    return true;
  }
  std::vector<std::optional<nb_store::LocalItem>> rows;
  rows.reserve(ids.size());
  for (const auto& id : ids) {
    auto row = store.get(vault_id, id);
    if (!row) return std::unexpected(CoreError::from(row.error()));
    rows.push_back(std::move(*row));
  }

  // What changed: entries whose copy is gone, and copies to open (for an entry held or a new one).
  std::vector<Fresh> fresh;
  std::vector<const nb_proto::ItemRecord*> copies;
  std::vector<bool> touched(entries_.size(), false);  // entries that change or go
  bool moves = false;                                 // entries come or go
  std::vector<std::uint8_t> bytes;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const std::size_t at = entry_position(ids[k]);
    const bool held = at < entries_.size() && entries_[at].id == ids[k];
    if (!rows[k]) {
      if (held) touched[at] = moves = true;
      continue;
    }
    const Fingerprint print = fingerprint(rows[k]->current, bytes);
    if (held && entries_[at].fingerprint == print) continue;
    fresh.push_back({held ? at : kNotHeld, {ids[k], print, std::nullopt}});
    copies.push_back(&rows[k]->current);
    if (held)
      touched[at] = true;
    else
      moves = true;
  }
  auto opened = open_copies(snapshot, copies);
  if (!opened) {
    // The first row in the store's order that does not open is the listing's error.
    clear_locked();
    return std::unexpected(std::move(opened.error()));
  }
  for (std::size_t o = 0; o < fresh.size(); ++o)
    fresh[o].entry.listed = std::move((*opened)[o]);
  version_ = changes->version;
  if (fresh.empty() && !moves) return true;
  place(moves ? merge(std::move(fresh), touched) : replace(std::move(fresh), std::move(touched)));
  drop_views();
  // Locked meanwhile: nothing may stay behind.
  if (core.is_locked()) clear_locked();
  return true;
}

std::vector<bool> ListingCache::replace(std::vector<Fresh> fresh, std::vector<bool> touched) {
  for (auto& f : fresh) {
    Entry& e = entries_[f.held];
    if (e.listed) wipe(*e.listed);
    e = std::move(f.entry);
  }
  std::erase_if(order_, [&](std::size_t i) { return touched[i]; });
  return touched;
}

std::vector<bool> ListingCache::merge(std::vector<Fresh> fresh, const std::vector<bool>& touched) {
  std::vector<Entry> merged;
  merged.reserve(entries_.size() + fresh.size());
  std::vector<bool> changed;                                  // by new index
  std::vector<std::size_t> moved(entries_.size(), kNotHeld);  // old index to new
  std::size_t next = 0;
  const auto take_old = [&](std::size_t until) {
    for (; next < until; ++next) {
      if (touched[next]) {
        if (entries_[next].listed) wipe(*entries_[next].listed);
        continue;
      }
      moved[next] = merged.size();
      merged.push_back(std::move(entries_[next]));
      changed.push_back(false);
    }
  };
  for (auto& f : fresh) {
    take_old(f.held != kNotHeld ? f.held : entry_position(f.entry.id));
    if (f.held != kNotHeld) {  // its old copy goes
      if (entries_[next].listed) wipe(*entries_[next].listed);
      ++next;
    }
    merged.push_back(std::move(f.entry));
    changed.push_back(true);
  }
  take_old(entries_.size());
  std::vector<std::size_t> kept;
  kept.reserve(order_.size());
  for (const std::size_t i : order_) {
    if (moved[i] != kNotHeld) kept.push_back(moved[i]);
  }
  entries_ = std::move(merged);
  order_ = std::move(kept);
  return changed;
}

void ListingCache::place(const std::vector<bool>& changed) {
  // The order of the entries that stayed holds; the others go in where they belong.
  std::vector<std::pair<std::size_t, std::size_t>> places;  // in order_, and the entry
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (changed[i] && entries_[i].listed && !entries_[i].listed->settings)
      places.emplace_back(order_position(i), i);
  }
  std::sort(places.begin(), places.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return OrderKey(*entries_[a.second].listed, a.second) <
           OrderKey(*entries_[b.second].listed, b.second);
  });
  std::vector<std::size_t> merged;
  merged.reserve(order_.size() + places.size());
  std::size_t c = 0;
  for (std::size_t p = 0; p <= order_.size(); ++p) {
    for (; c < places.size() && places[c].first == p; ++c)
      merged.push_back(places[c].second);
    if (p < order_.size()) merged.push_back(order_[p]);
  }
  order_ = std::move(merged);
}

std::size_t ListingCache::entry_position(const nb_base::Uuid& id) const {
  return static_cast<std::size_t>(
      std::lower_bound(entries_.begin(), entries_.end(), id,
                       [](const Entry& e, const nb_base::Uuid& i) { return e.id < i; }) -
      entries_.begin());
}

void ListingCache::drop_views() {
  for (auto& [key, entries] : by_site_)
    nb_base::wipe(const_cast<char*>(key.data()), key.size());
  by_site_.clear();
  indexed_ = false;
  answer_.reset();
}

std::size_t ListingCache::order_position(std::size_t i) const {
  const OrderKey key(*entries_[i].listed, i);
  return static_cast<std::size_t>(std::upper_bound(order_.begin(), order_.end(), key,
                                                   [&](const OrderKey& k, std::size_t j) {
                                                     return k < OrderKey(*entries_[j].listed, j);
                                                   }) -
                                  order_.begin());
}

void ListingCache::sort_order() {
  std::vector<OrderKey> keys;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].listed && !entries_[i].listed->settings)
      keys.emplace_back(*entries_[i].listed, i);
  }
  std::sort(keys.begin(), keys.end());
  order_.clear();
  order_.reserve(keys.size());
  for (const auto& k : keys)
    order_.push_back(k.index);
}

CoreResult<bool> ListingCache::adopt(const Snapshot& snapshot,
                                     const nb_store::StoreVersion& version, Prefetch& job) {
  std::unique_lock lock(job.mutex);
  job.moved.wait(lock, [&] { return job.done; });
  const bool same_key = !job.key.owner_before(snapshot.vault_key) &&
                        !snapshot.vault_key.owner_before(job.key) && !job.key.expired();
  if (job.failed || !same_key || !job.version || *job.version != version) return false;
  if (!job.failures.empty()) {
    // The first row in the store's order that does not open is the listing's error.
    auto error = std::move(job.failures.front().second);
    lock.unlock();
    clear_locked();
    return std::unexpected(std::move(error));
  }
  auto entries = std::move(job.entries);
  job.entries.clear();
  lock.unlock();
  hold(std::move(entries), snapshot, version);
  return true;
}

void ListingCache::hold(std::vector<Entry> fresh, const Snapshot& snapshot,
                        const nb_store::StoreVersion& version) {
  drop_entries();
  entries_ = std::move(fresh);
  sort_order();
  key_ = snapshot.vault_key;
  vault_id_ = snapshot.account.primary_vault;
  version_ = version;
  valid_ = true;
}

CoreResult<void> ListingCache::rebuild(const CoreImpl& core, const Snapshot& snapshot,
                                       std::shared_ptr<Prefetch> job) {
  const auto& vault_id = snapshot.account.primary_vault;
  auto version = core.store()->items_version();
  if (!version) return std::unexpected(CoreError::from(version.error()));

  // What the unlock read ahead and opened serves if nothing was written since.
  if (job && job->vault_id == vault_id) {
    auto adopted = adopt(snapshot, *version, *job);
    if (!adopted) return std::unexpected(std::move(adopted.error()));
    if (*adopted) {
      // Locked meanwhile: nothing may stay behind.
      if (core.is_locked()) clear_locked();
      return {};
    }
  }
  auto listed = primary_rows(*core.store(), snapshot);
  if (!listed) return std::unexpected(std::move(listed.error()));
  auto rows = std::move(*listed);
  const auto prints = fingerprints(rows);

  std::unordered_map<nb_base::Uuid, std::size_t, UuidHash> known;
  known.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i)
    known.emplace(entries_[i].id, i);
  std::vector<Entry> fresh(rows.size());
  std::vector<std::size_t> to_open;
  std::vector<const nb_proto::ItemRecord*> copies;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& current = rows[i].current;
    fresh[i].id = current.item_id;
    fresh[i].fingerprint = prints[i];
    const auto old = known.find(current.item_id);
    if (old != known.end() && entries_[old->second].fingerprint == fresh[i].fingerprint) {
      fresh[i].listed = std::move(entries_[old->second].listed);
      entries_[old->second].listed.reset();
    } else {
      to_open.push_back(i);
      copies.push_back(&current);
    }
  }
  // Each sealed row goes as soon as it is opened, on the thread that opened it, rather than all
  // of them in a pass of their own afterwards.
  auto opened = open_copies(snapshot, copies, [&](std::size_t k) { rows[to_open[k]] = {}; });
  if (!opened) {
    // The first row in the store's order that does not open is the listing's error.
    for (auto& e : fresh) {
      if (e.listed) wipe(*e.listed);
    }
    clear_locked();
    return std::unexpected(std::move(opened.error()));
  }
  for (std::size_t k = 0; k < to_open.size(); ++k)
    fresh[to_open[k]].listed = std::move((*opened)[k]);
  release(rows);
  hold(std::move(fresh), snapshot, *version);
  // Locked meanwhile: nothing may stay behind.
  if (core.is_locked()) clear_locked();
  return {};
}

CoreResult<ItemList> ListingCache::list(const CoreImpl& core, const Snapshot& snapshot) {
  std::lock_guard lock(mutex_);
  if (auto r = update(core, snapshot); !r) return std::unexpected(std::move(r.error()));
  // One list in list order, made once after a change and shared by every answer until the next.
  if (!answer_) {
    auto made = std::make_unique<std::vector<ItemSummary>>();
    made->reserve(order_.size());
    for (std::size_t i : order_)
      made->push_back(entries_[i].listed->summary);
    answer_ = std::shared_ptr<const std::vector<ItemSummary>>(
        made.release(), [](const std::vector<ItemSummary>* list) {
          auto* held = const_cast<std::vector<ItemSummary>*>(list);
          for (auto& summary : *held)
            wipe(summary);
          delete held;
        });
  }
  return ItemList(answer_);
}

namespace {

// The key of by_site_ under which a site can match: none for one that matches nothing.
std::optional<std::string> site_key(const std::optional<Site>& site) {
  if (!site || site->host.empty()) return std::nullopt;
  return site->domain ? "d" + *site->domain : "h" + site->host;
}

}  // namespace

void ListingCache::index_sites() {
  if (indexed_) return;
  // Saved addresses are read once, on the first page to match (on several threads).
  std::vector<Listed*> unread;
  for (auto& e : entries_) {
    if (e.listed && !e.listed->sites) unread.push_back(&*e.listed);
  }
  nb_base::parallel_for(unread.size(), 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      auto& sites = unread[i]->sites.emplace();
      sites.reserve(unread[i]->summary.urls.size());
      for (const auto& url : unread[i]->summary.urls)
        sites.push_back(nb_model::matching::site(url));
    }
  });
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].listed) continue;
    for (const auto& site : *entries_[i].listed->sites) {
      auto key = site_key(site);
      if (!key) continue;
      auto& at = by_site_[*key];
      if (at.empty() || at.back() != i) at.push_back(i);
      nb_base::wipe(key->data(), key->capacity());
    }
  }
  indexed_ = true;
}

CoreResult<std::vector<ItemSummary>> ListingCache::for_url(const CoreImpl& core,
                                                           const Snapshot& snapshot,
                                                           std::string_view page_url) {
  std::lock_guard lock(mutex_);
  if (auto r = update(core, snapshot); !r) return std::unexpected(std::move(r.error()));
  index_sites();
  const auto page = nb_model::matching::site(page_url);
  struct Match {
    nb_model::MatchLevel level;
    const ItemSummary* summary;
  };
  std::vector<Match> matches;
  // Only an item with an address under the page's key can match it: the same host, or another
  // host of the same registrable domain.
  const auto key = site_key(page);
  const auto candidates = key ? by_site_.find(*key) : by_site_.end();
  if (candidates != by_site_.end()) {
    for (const std::size_t i : candidates->second) {
      const Listed& l = *entries_[i].listed;
      auto best = nb_model::MatchLevel::None;
      for (const auto& s : *l.sites)
        best = std::max(best, nb_model::matching::match(s, page));
      if (best != nb_model::MatchLevel::None) matches.push_back({best, &l.summary});
    }
  }
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    if (a.level != b.level) return a.level > b.level;
    return a.summary->title < b.summary->title;
  });
  std::vector<ItemSummary> out;
  out.reserve(matches.size());
  for (const auto& m : matches)
    out.push_back(*m.summary);
  return out;
}

CoreResult<std::vector<nb_model::Item>> ListingCache::for_duplicates(const CoreImpl& core,
                                                                     const Snapshot& snapshot) {
  std::lock_guard lock(mutex_);
  if (auto r = update(core, snapshot); !r) return std::unexpected(std::move(r.error()));
  std::vector<nb_model::Item> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) {
    if (!e.listed) continue;
    nb_model::Item& item = out.emplace_back();
    item.id = e.id;
    item.title = e.listed->summary.title;
    item.username = e.listed->summary.username;
    item.urls = e.listed->summary.urls;
  }
  return out;
}

}  // namespace nb_ffi
