// The listings keep what they need while the vault is unlocked. Their answers must stay exactly
// what decrypting every stored row would give: checked against that after edits, deletions,
// changes written past this core (as a sync or a second core writes them) and lock and unlock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>

#include "core_fixture.hpp"
#include "items.hpp"
#include "nb_base/unicode.hpp"
#include "nb_crypto/item.hpp"
#include "nb_model/url_match.hpp"

namespace nb_ffi::test {
namespace {

const char* const kPages[] = {"https://www.bank.example/login", "https://shop.example",
                              "http://mail.example.com:8080/", "not a url"};

// Every stored row decrypted afresh, listed and ordered as the operations define it.
struct Uncached {
  std::vector<ItemSummary> list;
  std::vector<std::vector<ItemSummary>> for_pages;
};

CoreResult<Uncached> uncached(CoreImpl& core, nb_store::Store& store) {
  auto snapshot = core.unlocked_snapshot();
  if (!snapshot) return std::unexpected(snapshot.error());
  std::vector<nb_model::Item> items;
  const auto rows = store.list(snapshot->account.primary_vault).value();
  for (const auto& row : rows) {
    auto item = core.open_item(*snapshot, *snapshot->vault_key, row.current);
    if (!item) return std::unexpected(item.error());
    if (*item) items.push_back(std::move(**item));
  }
  Uncached out;
  std::vector<const nb_model::Item*> listed;
  for (const auto& item : items) {
    if (!item.app_settings) listed.push_back(&item);
  }
  std::stable_sort(listed.begin(), listed.end(), [](auto* a, auto* b) {
    if (a->favorite != b->favorite) return a->favorite;
    return nb_base::to_lower(a->title).value() < nb_base::to_lower(b->title).value();
  });
  for (const auto* item : listed)
    out.list.push_back(summary_of(*item));
  for (const char* page : kPages) {
    std::vector<std::pair<nb_model::MatchLevel, const nb_model::Item*>> matches;
    for (const auto& item : items) {
      auto best = nb_model::MatchLevel::None;
      for (const auto& url : item.urls)
        best = std::max(best, nb_model::matching::match_url(url, page));
      if (best != nb_model::MatchLevel::None) matches.push_back({best, &item});
    }
    std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first > b.first;
      return a.second->title < b.second->title;
    });
    auto& found = out.for_pages.emplace_back();
    for (const auto& m : matches)
      found.push_back(summary_of(*m.second));
  }
  return out;
}

class ListingTest : public UnlockedTest {
 protected:
  void SetUp() override {
    UnlockedTest::SetUp();
    for (auto [title, url, favourite] : std::vector<std::tuple<std::string, std::string, bool>>{
             {"Bank", "https://www.bank.example", false},
             {"bank login", "https://login.bank.example", true},
             {"Shop", "https://shop.example/cart", false},
             {"Mail", "http://mail.example.com:8080", false},
             {"Zoo", "https://zoo.example", false}}) {
      ItemDto dto;
      dto.title = title;
      dto.urls = {url};
      dto.favorite = favourite;
      ids.push_back(ok(core->save_item(dto)));
    }
    ok(core->set_app_theme("ocean", std::nullopt));  // listed for pages, never in list_items
  }

  // The core's answers, from whatever it keeps, against the uncached ones.
  void expect_same(const std::string& step) {
    auto expected = uncached(*core, vault.store());
    auto listed = core->list_items();
    if (!expected) {
      EXPECT_EQ(listed.error(), expected.error()) << step;
      for (const char* page : kPages)
        EXPECT_EQ(core->items_for_url(page).error(), expected.error()) << step;
      return;
    }
    EXPECT_EQ(ok(std::move(listed)), expected->list) << step;
    for (std::size_t i = 0; i < std::size(kPages); ++i)
      EXPECT_EQ(ok(core->items_for_url(kPages[i])), expected->for_pages[i])
          << step << " " << kPages[i];
  }

  // A new sealed copy written into the store as a sync applies one, past this core.
  void write_as_sync(const std::string& id, const std::string& title, std::uint64_t revision) {
    const auto snapshot = ok(core->unlocked_snapshot());
    auto item = stored_item(id);
    item.title = title;
    const SecretString json = item.to_json();
    auto sealed = nb_crypto::seal_item(prepared.record.account_id, primary(), item.id,
                                       *snapshot.vault_key, json.bytes())
                      .value();
    nb_proto::ItemRecord record{item.id,
                                revision,
                                false,
                                sealed.wrapped_item_key,
                                sealed.payload,
                                Uuid::v4(),
                                "2026-01-01T00:00:00Z"};
    ASSERT_TRUE(vault.store().put_clean(primary(), record).has_value());
  }

  std::vector<std::string> ids;
};

INSTANTIATE_TEST_SUITE_P(Stores, ListingTest, testing::Values(Backing::memory, Backing::sqlite),
                         backing_name);

TEST_P(ListingTest, CachedAnswersStayTheUncachedOnes) {
  expect_same("first listing");
  expect_same("second listing");

  ItemDto edited = ok(core->get_item(ids[2]));
  edited.title = "a shop";
  edited.favorite = true;
  edited.urls = {"https://www.bank.example/shop"};
  ok(core->save_item(edited));
  expect_same("an edit");

  ok(core->delete_item(ids[4]));
  expect_same("a deletion of a local item");
  write_as_sync(ids[3], "Mail (synced)", 4);
  expect_same("a change applied by a sync");
  ok(core->delete_item(ids[3]));
  expect_same("a deletion of a synced item");

  // Another core on the same store (for a file: another connection) writes.
  auto other = prepared.unlocked(vault);
  ItemDto added;
  added.title = "Added elsewhere";
  added.urls = {"https://shop.example"};
  ok(other->save_item(added));
  expect_same("a write by another core");

  core->lock();
  EXPECT_EQ(err(core->list_items()), CoreError(CoreError::Locked{}));
  EXPECT_EQ(err(core->items_for_url(kPages[0])), CoreError(CoreError::Locked{}));
  ok(other->save_item(added));
  ok(core->unlock(prepared.password, prepared.secret_key));
  expect_same("lock and unlock");

  // A row damaged past the core shows as the same error.
  auto damaged = row(ids[0]).value();
  damaged.current.payload->ct[0] ^= 1;
  ASSERT_TRUE(vault.store().put(primary(), damaged).has_value());
  expect_same("a damaged row");
  damaged.current.payload->ct[0] ^= 1;
  ASSERT_TRUE(vault.store().put(primary(), damaged).has_value());
  expect_same("the row repaired");
}

// Random changes of every kind the listings see, each followed by both listings: what they
// bring up to date from the rows written since must be what decrypting every row gives.
TEST_P(ListingTest, RandomChangesKeepTheUncachedAnswers) {
  std::mt19937 random(11);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const char* const titles[] = {"Bank", "bank", "", "Zoo", "Ärger", "a", "Shop 2", "mail"};
  const char* const urls[] = {"https://www.bank.example", "https://shop.example/x",
                              "http://mail.example.com:8080", "login.bank.example", "nonsense"};
  std::optional<nb_store::LocalItem> damaged;
  expect_same("first listing");
  for (int step = 0; step < 120; ++step) {
    const std::string what = "step " + std::to_string(step);
    const std::size_t kind = pick(10);
    if (kind < 4 || ids.empty()) {
      ItemDto dto;
      if (kind % 2 && !ids.empty()) dto = ok(core->get_item(ids[pick(ids.size())]));
      dto.title = titles[pick(std::size(titles))];
      dto.urls.clear();
      for (std::size_t u = pick(3); u > 0; --u)
        dto.urls.push_back(urls[pick(std::size(urls))]);
      dto.favorite = pick(3) == 0;
      const auto id = ok(core->save_item(dto));
      if (dto.id.empty()) ids.push_back(id);
    } else if (kind < 6) {
      const std::size_t at = pick(ids.size());
      ok(core->delete_item(ids[at]));
      ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (kind < 8) {
      write_as_sync(ids[pick(ids.size())], titles[pick(std::size(titles))],
                    static_cast<std::uint64_t>(step + 10));
    } else if (kind == 8 && !damaged) {
      damaged = row(ids[pick(ids.size())]);
      if (!damaged || !damaged->current.payload) {
        damaged.reset();
        continue;
      }
      damaged->current.payload->ct[0] ^= 1;
      ASSERT_TRUE(vault.store().put(primary(), *damaged).has_value());
      expect_same(what + ", damaged");
      damaged->current.payload->ct[0] ^= 1;
      ASSERT_TRUE(vault.store().put(primary(), *damaged).has_value());
      damaged.reset();
    } else {
      ok(core->set_app_theme(pick(2) ? "ocean" : "forest", std::nullopt));
    }
    expect_same(what);
  }
}

// A memory store that counts its reads of all rows and of one row.
class CountingStore : public nb_store::MemoryStore {
 public:
  nb_store::StoreResult<std::vector<nb_store::LocalItem>> list(const Uuid& vault_id) override {
    ++lists;
    return MemoryStore::list(vault_id);
  }
  nb_store::StoreResult<std::optional<nb_store::LocalItem>> get(const Uuid& vault_id,
                                                                const Uuid& item_id) override {
    ++gets;
    return MemoryStore::get(vault_id, item_id);
  }
  std::atomic<int> lists = 0, gets = 0;
};

// Listings with nothing changed between them share one list; a list held across a change keeps
// what it said.
TEST(ListingKept, RepeatedListingsShareOneListThatNoChangeAlters) {
  Vault vault(Backing::memory);
  const auto& prepared = PreparedAccount::get();
  prepared.seed(vault);
  auto core = prepared.unlocked(vault);
  ItemDto dto;
  dto.title = "Mail";
  dto.id = ok(core->save_item(dto));
  const ItemList first = ok(core->list_items());
  const ItemList again = ok(core->list_items());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(&first.items(), &again.items());

  dto.title = "Mail renamed";
  ok(core->save_item(dto));
  const ItemList changed = ok(core->list_items());
  EXPECT_NE(&changed.items(), &first.items());
  EXPECT_EQ(changed.front().title, "Mail renamed");
  EXPECT_EQ(first.front().title, "Mail");
  EXPECT_EQ(again, first);
}

// After the first listing, a listing that follows a write reads the rows written, not the vault.
TEST(ListingKept, AListingAfterAWriteReadsTheRowsWrittenOnly) {
  auto store = std::make_shared<CountingStore>();
  const auto& prepared = PreparedAccount::get();
  ASSERT_TRUE(
      store->put_meta(kMetaAccount, nb_base::as_bytes(write_account(prepared.record))).has_value());
  for (const auto& row : prepared.vaults)
    ASSERT_TRUE(store->put_vault(row).has_value());
  auto core = ok(CoreImpl::from_store(store));
  ok(core->unlock_with_local_key(prepared.luk));
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    ItemDto dto;
    dto.title = "item " + std::to_string(i);
    dto.urls = {"https://site" + std::to_string(i) + ".example"};
    ids.push_back(ok(core->save_item(dto)));
  }
  ASSERT_EQ(ok(core->list_items()).size(), 20u);
  ASSERT_EQ(ok(core->items_for_url("https://site3.example")).size(), 1u);
  const int lists = store->lists;

  ItemDto renamed = ok(core->get_item(ids[3]));
  renamed.title = "a renamed item";
  ok(core->save_item(renamed));
  ok(core->delete_item(ids[5]));
  store->gets = 0;
  const auto listed = ok(core->list_items());
  EXPECT_EQ(store->lists, lists);
  EXPECT_EQ(store->gets, 2);
  ASSERT_EQ(listed.size(), 19u);
  EXPECT_EQ(listed.front().title, "a renamed item");
  EXPECT_EQ(ok(core->items_for_url("https://site3.example")).front().title, "a renamed item");
  EXPECT_TRUE(ok(core->items_for_url("https://site5.example")).empty());
  EXPECT_EQ(store->lists, lists);
}

// A memory store that reads its rows as a database does: holding itself while it reads, in
// parts of two, and in an order of its own (here, descending by id), with a step of the test's
// between the first part and the next.
class PartedStore : public nb_store::MemoryStore {
 public:
  nb_store::StoreResult<std::optional<nb_store::VaultRow>> vault(const Uuid& vault_id) override {
    std::lock_guard lock(held_);
    {
      std::lock_guard told(told_);
      vault_read_ = true;
    }
    read_.notify_all();
    return MemoryStore::vault(vault_id);
  }
  nb_store::StoreResult<std::vector<nb_store::LocalItem>> list(const Uuid& vault_id) override {
    std::unique_lock lock(held_);
    wait_for_the_vault();
    return MemoryStore::list(vault_id);
  }
  nb_store::StoreResult<ListPart> list_part(const Uuid& vault_id, std::uint64_t from, std::size_t,
                                            const TakeItem& take) override {
    ListPart part;
    {
      std::unique_lock lock(held_);
      wait_for_the_vault();
      auto items = MemoryStore::list(vault_id);
      if (!items) return std::unexpected(items.error());
      std::reverse(items->begin(), items->end());
      for (; part.count < 2 && from + part.count < items->size(); ++part.count)
        take(part.count, std::move((*items)[from + part.count]));
      if (from + part.count < items->size()) part.next = from + part.count;
    }
    if (parts_++ == 0 && between) between();
    return part;
  }
  void gate() {
    std::lock_guard told(told_);
    gated_ = true;
    vault_read_ = false;
  }
  bool stuck() const { return stuck_; }
  std::function<void()> between;

 private:
  // Once gated, the store stays held until the unlock has read its vault, which must therefore
  // not need the store while the rows are read (else it is stuck here until the deadline).
  void wait_for_the_vault() {
    std::unique_lock told(told_);
    if (gated_ && !read_.wait_for(told, std::chrono::seconds(30), [&] { return vault_read_; }))
      stuck_ = true;
  }
  std::mutex held_;  // as a database connection's
  std::mutex told_;
  std::condition_variable read_;
  bool vault_read_ = false;
  std::atomic<bool> gated_ = false, stuck_ = false;
  std::atomic<int> parts_ = 0;
};

// A core on the store, its prepared account with `items` items, locked.
std::shared_ptr<CoreImpl> locked_core(const std::shared_ptr<PartedStore>& store, int items) {
  const auto& prepared = PreparedAccount::get();
  EXPECT_TRUE(
      store->put_meta(kMetaAccount, nb_base::as_bytes(write_account(prepared.record))).has_value());
  for (const auto& row : prepared.vaults)
    EXPECT_TRUE(store->put_vault(row).has_value());
  auto core = ok(CoreImpl::from_store(store));
  ok(core->unlock_with_local_key(prepared.luk));
  for (int i = 0; i < items; ++i) {
    ItemDto dto;
    dto.title = "item " + std::to_string(i);
    ok(core->save_item(dto));
  }
  core->lock();
  return core;
}

// The unlock reads what it needs of the store before the rows are read ahead, which hold the
// store while they are read.
TEST(ReadAhead, TheUnlockDoesNotWaitForTheRowsReadAhead) {
  auto store = std::make_shared<PartedStore>();
  auto core = locked_core(store, 5);
  store->gate();
  const auto& prepared = PreparedAccount::get();
  ok(core->unlock(prepared.password, prepared.secret_key));
  EXPECT_FALSE(store->stuck());
  EXPECT_EQ(ok(core->list_items()).size(), 5u);
}

// Rows read in parts while something is written between them are not what the listing shows:
// it reads them again.
TEST(ReadAhead, AWriteBetweenTwoPartsIsListed) {
  auto store = std::make_shared<PartedStore>();
  auto core = locked_core(store, 7);
  const auto vault_id = PreparedAccount::get().record.primary_vault;
  const auto rows = store->list(vault_id).value();
  // The last row by id goes once the first part, which holds it, is read.
  const auto gone = rows.back().current.item_id;
  store->between = [&] { ASSERT_TRUE(store->remove(vault_id, gone).has_value()); };
  const auto& prepared = PreparedAccount::get();
  ok(core->unlock(prepared.password, prepared.secret_key));
  const auto listed = ok(core->list_items());
  EXPECT_EQ(listed.size(), 6u);
  for (const auto& summary : listed)
    EXPECT_NE(summary.id, gone.to_string());
}

// Of rows that do not open, the first by id is the listing's error, whichever part held it, as
// when the listing reads the rows itself.
TEST(ReadAhead, ARowThatDoesNotOpenIsTheListingsError) {
  auto store = std::make_shared<PartedStore>();
  auto core = locked_core(store, 7);
  const auto vault_id = PreparedAccount::get().record.primary_vault;
  auto rows = store->list(vault_id).value();
  for (const std::size_t at : {std::size_t{5}, std::size_t{2}}) {
    rows[at].current.payload->ct[0] ^= 1;
    ASSERT_TRUE(store->put(vault_id, rows[at]).has_value());
  }
  const auto& prepared = PreparedAccount::get();
  ok(core->unlock(prepared.password, prepared.secret_key));
  const CoreError error = err(core->list_items());
  ASSERT_TRUE(error.is<CoreError::Internal>());
  EXPECT_NE(error.get_if<CoreError::Internal>()->msg.find(rows[2].current.item_id.to_string()),
            std::string::npos);
  core->lock();
  ok(core->unlock_with_local_key(prepared.luk));
  EXPECT_EQ(err(core->list_items()), error);
}

}  // namespace
}  // namespace nb_ffi::test
