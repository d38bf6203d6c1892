#include "listing.hpp"

#include <algorithm>
#include <thread>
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
  nb_base::parallel_for(rows.size(), 512, [&](std::size_t begin, std::size_t end) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = begin; i < end; ++i)
      out[i] = fingerprint(rows[i].current, bytes);
  });
  return out;
}

void wipe(std::string& s) noexcept {
  nb_base::wipe(s.data(), s.capacity());
  s.clear();
}

void wipe(Listed& l) noexcept {
  auto& s = l.summary;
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

// Opens the rows at `which`, on several threads when there are many: a cold listing of a large
// vault is mostly decryption.
std::vector<CoreResult<std::optional<Listed>>> open_rows(
    const Snapshot& snapshot, const std::vector<nb_store::LocalItem>& rows,
    const std::vector<std::size_t>& which) {
  std::vector<CoreResult<std::optional<Listed>>> out(which.size(), std::optional<Listed>{});
  nb_base::parallel_for(which.size(), 128, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      out[i] = open_listed(snapshot, rows[which[i]].current);
  });
  return out;
}

}  // namespace

struct ListingCache::Prefetch {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  nb_base::Uuid vault_id;
  nb_store::StoreResult<nb_store::StoreVersion> version = std::unexpected(nb_store::StoreError{});
  nb_store::StoreResult<std::vector<nb_store::LocalItem>> rows = std::vector<nb_store::LocalItem>{};
  std::vector<Fingerprint> fingerprints;  // of the rows, which need no key either
};

std::jthread ListingCache::prefetch(std::shared_ptr<nb_store::Store> store,
                                    const nb_base::Uuid& vault_id) {
  auto job = std::make_shared<Prefetch>();
  job->vault_id = vault_id;
  {
    std::lock_guard lock(prefetch_mutex_);
    prefetch_ = job;
  }
  return std::jthread([store = std::move(store), job] {
    auto version = store->version();
    auto rows = version ? store->list(job->vault_id) : std::vector<nb_store::LocalItem>{};
    auto prints = rows ? fingerprints(*rows) : std::vector<Fingerprint>{};
    std::lock_guard lock(job->mutex);
    job->version = std::move(version);
    job->rows = std::move(rows);
    job->fingerprints = std::move(prints);
    job->done = true;
    job->done_cv.notify_all();
  });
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
  valid_ = false;
  key_.reset();
}

void ListingCache::clear_locked() {
  drop_entries();
  std::lock_guard lock(prefetch_mutex_);
  prefetch_.reset();
}

CoreResult<void> ListingCache::update(const VaultCore& core, const Snapshot& snapshot) {
  const auto& vault_id = snapshot.account.primary_vault;
  const bool same_keys = !key_.owner_before(snapshot.vault_key) &&
                         !snapshot.vault_key.owner_before(key_) && !key_.expired() &&
                         vault_id_ == vault_id;
  if (!same_keys) drop_entries();
  auto version = core.store()->version();
  if (!version) return std::unexpected(CoreError::from(version.error()));
  if (valid_ && same_keys && *version == version_) return {};

  // Rows read ahead during the unlock serve if nothing was written since.
  std::optional<std::vector<nb_store::LocalItem>> rows;
  std::vector<Fingerprint> prints;
  std::shared_ptr<Prefetch> job;
  {
    std::lock_guard lock(prefetch_mutex_);
    job = std::exchange(prefetch_, nullptr);
  }
  if (job && job->vault_id == vault_id) {
    std::unique_lock lock(job->mutex);
    job->done_cv.wait(lock, [&] { return job->done; });
    if (job->version && *job->version == *version && job->rows) {
      rows = std::move(*job->rows);
      prints = std::move(job->fingerprints);
    }
  }
  if (!rows) {
    auto listed = primary_rows(*core.store(), snapshot);
    if (!listed) return std::unexpected(std::move(listed.error()));
    rows = std::move(*listed);
    prints = fingerprints(*rows);
  }

  std::unordered_map<nb_base::Uuid, std::size_t, UuidHash> known;
  known.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i)
    known.emplace(entries_[i].id, i);
  std::vector<Entry> fresh(rows->size());
  std::vector<std::size_t> to_open;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const auto& current = (*rows)[i].current;
    fresh[i].id = current.item_id;
    fresh[i].fingerprint = prints[i];
    const auto old = known.find(current.item_id);
    if (old != known.end() && entries_[old->second].fingerprint == fresh[i].fingerprint) {
      fresh[i].listed = std::move(entries_[old->second].listed);
      entries_[old->second].listed.reset();
    } else {
      to_open.push_back(i);
    }
  }
  auto opened = open_rows(snapshot, *rows, to_open);
  for (std::size_t k = 0; k < opened.size(); ++k) {
    // The first row in the store's order that does not open is the listing's error.
    if (!opened[k]) {
      for (auto& e : fresh) {
        if (e.listed) wipe(*e.listed);
      }
      for (auto& r : opened) {
        if (r && *r) wipe(**r);
      }
      clear_locked();
      return std::unexpected(std::move(opened[k].error()));
    }
    fresh[to_open[k]].listed = std::move(*opened[k]);
  }
  drop_entries();
  entries_ = std::move(fresh);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].listed && !entries_[i].listed->settings) order_.push_back(i);
  }
  std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
    const Listed& x = *entries_[a].listed;
    const Listed& y = *entries_[b].listed;
    if (x.summary.favorite != y.summary.favorite) return x.summary.favorite;
    return x.lowered_title < y.lowered_title;  // unsigned bytes, a prefix first
  });
  key_ = snapshot.vault_key;
  vault_id_ = vault_id;
  version_ = *version;
  valid_ = true;
  // Locked meanwhile: nothing may stay behind.
  if (core.is_locked()) clear_locked();
  return {};
}

CoreResult<std::vector<ItemSummary>> ListingCache::list(const VaultCore& core,
                                                        const Snapshot& snapshot) {
  std::lock_guard lock(mutex_);
  if (auto r = update(core, snapshot); !r) return std::unexpected(std::move(r.error()));
  std::vector<ItemSummary> out;
  out.reserve(order_.size());
  for (std::size_t i : order_)
    out.push_back(entries_[i].listed->summary);
  return out;
}

CoreResult<std::vector<ItemSummary>> ListingCache::for_url(const VaultCore& core,
                                                           const Snapshot& snapshot,
                                                           std::string_view page_url) {
  std::lock_guard lock(mutex_);
  if (auto r = update(core, snapshot); !r) return std::unexpected(std::move(r.error()));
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
  const auto page = nb_model::matching::site(page_url);
  struct Match {
    nb_model::MatchLevel level;
    const ItemSummary* summary;
  };
  std::vector<Match> matches;
  if (page) {
    for (const auto& e : entries_) {
      if (!e.listed) continue;
      auto best = nb_model::MatchLevel::None;
      for (const auto& s : *e.listed->sites)
        best = std::max(best, nb_model::matching::match(s, page));
      if (best != nb_model::MatchLevel::None) matches.push_back({best, &e.listed->summary});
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

CoreResult<std::vector<nb_model::Item>> ListingCache::for_duplicates(const VaultCore& core,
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
