// The digest of a vault's records as the server holds them is kept between passes: it must be
// exactly what a fresh pass gives after any change of the stored items, by this store or another
// connection, and it is reused only while nothing of them changed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <random>
#include <stdexcept>

#include "fixtures.hpp"
#include "nb_store/sqlite_store.hpp"
#include "nb_test/temp_dir.hpp"
#include "synced_device.hpp"
#include "view_digest.hpp"

namespace nb_engine::test {
namespace {

using detail::view_digest;
using detail::ViewDigest;

// The digests kept between passes, as a vault core keeps them for its store.
const std::shared_ptr<ViewDigests> kept = make_view_digests();

// The digest computed from scratch.
ViewDigest fresh(nb_store::Store& store, const Uuid& vault_id) {
  const auto view = server_view(store, vault_id).value();
  std::vector<ManifestEntry> entries;
  ViewDigest d;
  for (const auto& r : view) {
    entries.push_back({r.item_id, r.revision, content_hash(r)});
    d.max_revision = std::max(d.max_revision, r.revision);
  }
  d.root = merkle_root(std::move(entries));
  d.pending = !store.pending(vault_id).value().empty();
  return d;
}

// Runs SQL on its own connection to the file, as another process would.
void other_connection(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

struct Digest : ::testing::Test {
  nb_test::TempDir dir;
  std::filesystem::path file = dir / "vault.sqlite";
  bool refuse_commits = false;
  sqlite3* db = connect();
  // A SQLite store on a connection the test holds, whose commits it can refuse.
  std::shared_ptr<nb_store::Store> store =
      std::make_shared<nb_store::SqliteStore>(nb_store::SqliteStore::init(db).value());
  Vault v{store};

  sqlite3* connect() {
    sqlite3* c = nullptr;
    EXPECT_EQ(
        sqlite3_open_v2(file.c_str(), &c, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK);
    sqlite3_commit_hook(
        c, [](void* refuse) { return *static_cast<bool*>(refuse) ? 1 : 0; }, &refuse_commits);
    return c;
  }
  // A batch that puts a record, passes over the records inside it, then ends as `end` makes it.
  void batch_ending(const std::function<void()>& end) {
    const auto ended = store->batch([&]() -> nb_store::StoreResult<void> {
      EXPECT_TRUE(store->put_clean(v.vault_id, v.sealed(Uuid::v4(), "{}", 20)));
      EXPECT_EQ(digest(), fresh(*store, v.vault_id));
      end();
      return {};
    });
    EXPECT_FALSE(ended);
  }
  std::vector<Uuid> items{Uuid::v4(), Uuid::v4(), Uuid::v4()};

  void SetUp() override {
    for (std::size_t i = 0; i < items.size(); ++i)
      ASSERT_TRUE(store->put_clean(v.vault_id, v.sealed(items[i], R"({"seq":1})", i + 1)));
  }
  ViewDigest digest() { return view_digest(kept.get(), store, v.vault_id).value(); }
};

TEST_F(Digest, FollowsEveryChangeOfTheItems) {
  const auto hex = [](const Uuid& id) { return nb_base::hex_encode(id.bytes); };
  struct Change {
    const char* what;
    std::function<void()> make;
    bool net = true;  // false: the store ends as it was
  };
  const Change changes[] = {
      {"a new record",
       [&] { ASSERT_TRUE(store->put_clean(v.vault_id, v.sealed(Uuid::v4(), "{}", 9))); }},
      {"other envelopes at the same revision",
       [&] { ASSERT_TRUE(store->put_clean(v.vault_id, v.sealed(items[0], R"({"seq":2})", 1))); }},
      {"a newer base",
       [&] { ASSERT_TRUE(store->put_clean(v.vault_id, v.sealed(items[1], "{}", 12))); }},
      {"a removed item", [&] { ASSERT_TRUE(store->remove(v.vault_id, items[2])); }},
      {"a pending edit",
       [&] { ASSERT_TRUE(store->put_pending(v.vault_id, v.sealed(items[1], R"({"seq":5})", 0))); }},
      {"another connection's change of a base copy",
       [&] {
         other_connection(file,
                          "UPDATE item SET base_payload = (SELECT base_payload FROM item "
                          "WHERE item_id = x'" +
                              hex(items[1]) + "') WHERE item_id = x'" + hex(items[0]) + "'");
       }},
      {"a batch rolled back after a pass inside it",
       [&] {
         EXPECT_THROW(store->batch([&]() -> nb_store::StoreResult<void> {
           EXPECT_TRUE(store->put_clean(v.vault_id, v.sealed(Uuid::v4(), "{}", 20)));
           EXPECT_EQ(digest(), fresh(*store, v.vault_id));
           throw std::runtime_error("stopped");
         }),
                      std::runtime_error);
       },
       false},
      {"a batch whose commit failed",
       [&] {
         refuse_commits = true;
         batch_ending([] {});
         refuse_commits = false;
       },
       false},
      {"a batch that SQLite ended itself",
       [&] { batch_ending([&] { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }); },
       false},
      {"a batch that failed after a pass inside it",
       [&] {
         EXPECT_FALSE(store->batch([&]() -> nb_store::StoreResult<void> {
           EXPECT_TRUE(store->put_clean(v.vault_id, v.sealed(Uuid::v4(), "{}", 21)));
           EXPECT_EQ(digest(), fresh(*store, v.vault_id));
           return std::unexpected(nb_store::StoreError::io("stopped"));
         }));
       },
       false},
      {"a wipe", [&] { ASSERT_TRUE(store->wipe()); }},
  };
  for (const auto& [what, make, net] : changes) {
    const ViewDigest before = digest();
    make();
    EXPECT_EQ(digest(), fresh(*store, v.vault_id)) << what;
    if (net) {
      EXPECT_NE(digest(), before) << what << " changed nothing";
    }
  }
  EXPECT_EQ(digest(), ViewDigest{});
}

// Random writes of every kind, each followed by a pass: the kept tree, brought up to date from
// the rows written since, must give what a pass from scratch gives. `each` runs a random change
// of the test's own choosing (none when empty).
void random_changes(nb_store::Store& store, Vault& v, std::uint32_t seed, int steps,
                    const std::function<void(std::mt19937&)>& each = {}) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::vector<Uuid> ids(300);
  for (auto& id : ids)
    id = Uuid::v4();
  const auto some_id = [&] { return ids[static_cast<std::size_t>(pick(pick(4) ? 60 : 300))]; };
  const auto write = [&] {
    const Uuid id = some_id();
    const auto revision = static_cast<std::uint64_t>(1 + pick(50));
    switch (pick(6)) {
      case 0:
        ASSERT_TRUE(store.put_clean(v.vault_id, v.sealed(id, "{}", revision)));
        break;
      case 1:
        ASSERT_TRUE(store.put_pending(v.vault_id, v.sealed(id, R"({"seq":2})", 0)));
        break;
      case 2:
        ASSERT_TRUE(store.remove(v.vault_id, id));
        break;
      case 3: {
        ItemRecord tombstone{id, revision, true, std::nullopt, std::nullopt, v.device_id, ""};
        ASSERT_TRUE(store.put_clean(v.vault_id, tombstone));
        break;
      }
      case 4:
        ASSERT_TRUE(store.put(v.vault_id,
                              {v.sealed(id, "{}", 0), std::nullopt, nb_store::ItemState::Pending}));
        break;
      default:
        ASSERT_TRUE(store.put_clean(Uuid::v4(), v.sealed(id, "{}", revision)));  // elsewhere
    }
  };
  // A pass inside a batch sees what the batch wrote so far.
  const auto maybe_pass = [&] {
    if (pick(3) == 0) {
      EXPECT_EQ(view_digest(kept.get(), v.store, v.vault_id).value(), fresh(store, v.vault_id));
    }
  };
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int kind = pick(20);
    if (kind < 14) {
      write();
    } else if (kind < 16) {
      ASSERT_TRUE(store.batch([&]() -> nb_store::StoreResult<void> {
        for (int i = pick(40); i >= 0; --i)
          write();
        maybe_pass();
        return {};
      }));
    } else if (kind < 18) {
      EXPECT_THROW(store.batch([&]() -> nb_store::StoreResult<void> {
        for (int i = pick(10); i >= 0; --i)
          write();
        maybe_pass();
        throw std::runtime_error("stopped");
      }),
                   std::runtime_error);
    } else if (kind < 19 && each) {
      each(random);
    } else if (pick(10) == 0) {
      ASSERT_TRUE(store.wipe());
    }
    EXPECT_EQ(view_digest(kept.get(), v.store, v.vault_id).value(), fresh(store, v.vault_id));
  }
}

TEST(DigestKept, FollowsRandomChangesOfAMemoryStore) {
  Vault v;
  for (std::uint32_t seed : {1u, 2u, 3u})
    random_changes(*v.store, v, seed, 700);
}

TEST_F(Digest, FollowsRandomChangesOfADatabase) {
  const auto hex = [](const Uuid& id) { return nb_base::hex_encode(id.bytes); };
  random_changes(*store, v, 7, 300, [&](std::mt19937& random) {
    const auto rows = server_view(*store, v.vault_id).value();
    if (rows.empty()) return;
    const Uuid id = rows[random() % rows.size()].item_id;
    other_connection(file, random() % 2 ? "DELETE FROM item WHERE item_id = x'" + hex(id) + "'"
                                        : "UPDATE item SET base_revision = base_revision + 1 "
                                          "WHERE item_id = x'" +
                                              hex(id) + "'");
  });
}

// A store that counts its listings and its reads of pending items.
class CountingStore : public nb_store::MemoryStore {
 public:
  nb_store::StoreResult<std::vector<nb_store::LocalItem>> list(const Uuid& vault_id) override {
    ++lists;
    return MemoryStore::list(vault_id);
  }
  nb_store::StoreResult<std::vector<nb_store::LocalItem>> pending(const Uuid& vault_id) override {
    ++pendings;
    return MemoryStore::pending(vault_id);
  }
  std::atomic<int> lists = 0;
  std::atomic<int> pendings = 0;
};

// Writes that leave the items alone (the cursor a pull stores, a pending local edit is not one)
// do not cost another pass; the digest of one store is not another's.
TEST(DigestKept, ReadsNothingWhileTheItemsStayAsTheyWere) {
  auto counting = std::make_shared<CountingStore>();
  Vault v{counting};
  nb_store::VaultRow row;
  row.vault_id = v.vault_id;
  ASSERT_TRUE(counting->put_vault(row));
  ASSERT_TRUE(counting->put_clean(v.vault_id, v.sealed(Uuid::v4(), "{}", 4)));
  const ViewDigest first = view_digest(kept.get(), counting, v.vault_id).value();
  ASSERT_TRUE(counting->set_cursor(v.vault_id, 4));
  ASSERT_TRUE(counting->put_meta("session", nb_store::Bytes{1}));
  EXPECT_EQ(view_digest(kept.get(), counting, v.vault_id).value(), first);
  EXPECT_EQ(counting->lists, 1);
  EXPECT_EQ(first, fresh(*counting, v.vault_id));
  // Another owner's digests are its own.
  const int lists = counting->lists;
  const auto elsewhere = make_view_digests();
  EXPECT_EQ(view_digest(elsewhere.get(), counting, v.vault_id).value(), first);
  EXPECT_EQ(counting->lists, lists + 1);

  // Another store with the same vault id and no items.
  auto other = std::make_shared<CountingStore>();
  EXPECT_EQ(view_digest(kept.get(), other, v.vault_id).value(), ViewDigest{});
  EXPECT_EQ(other->lists, 1);
}

// A sync with nothing to do reads none of the vault's items; a local edit is pushed at the next.
TEST(DigestKept, ASyncWithNothingToDoReadsNoItems) {
  nb_test::SyncServer server;
  nb_test::TestAccount account{server};
  auto counting = std::make_shared<CountingStore>();
  SyncedDevice a(account, counting);
  const Uuid vault = a.create_vault();
  a.save(vault, Uuid::v4(), R"({"title":"one"})");
  ASSERT_TRUE(a.sync());
  counting->lists = counting->pendings = 0;
  ASSERT_TRUE(a.sync());
  EXPECT_EQ(counting->lists, 0);
  EXPECT_EQ(counting->pendings, 0);

  a.save(vault, Uuid::v4(), R"({"title":"two"})");
  auto report = a.sync();
  ASSERT_TRUE(report) << text_of(report);
  EXPECT_EQ(report->pushed, 1u);
}

// Another process's edit of the same file is pushed by the next sync of this one.
TEST(DigestKept, AnEditThroughAnotherConnectionIsPushed) {
  nb_test::SyncServer server;
  nb_test::TestAccount account{server};
  nb_test::TempDir dir;
  const auto file = dir / "vault.sqlite";
  auto open = [&] {
    return std::make_shared<nb_store::SqliteStore>(nb_store::SqliteStore::open(file).value());
  };
  SyncedDevice a(account, open());
  const Uuid vault = a.create_vault();
  a.save(vault, Uuid::v4(), R"({"title":"one"})");
  ASSERT_TRUE(a.sync());
  ASSERT_TRUE(a.sync());  // nothing to do: the digest is kept

  SyncedDevice elsewhere(account, open());
  const Uuid item = Uuid::v4();
  elsewhere.save(vault, item, R"({"title":"two"})");
  auto report = a.sync();
  ASSERT_TRUE(report) << text_of(report);
  EXPECT_EQ(report->pushed, 1u);
  EXPECT_EQ(server.records(vault).size(), 2u);
}

// End to end: a device whose stored base copy is altered behind its back (another process, a
// damaged file) finds that out at its next sync, although nothing changed on the server.
TEST(DigestKept, ASyncAfterTheFileWasAlteredRaisesTheAlarm) {
  nb_test::SyncServer server;
  nb_test::TestAccount account{server};
  nb_test::TempDir dir;
  const auto file = dir / "vault.sqlite";
  SyncedDevice a(
      account, std::make_shared<nb_store::SqliteStore>(nb_store::SqliteStore::open(file).value()));
  const Uuid vault = a.create_vault();
  const Uuid first = Uuid::v4(), second = Uuid::v4();
  a.save(vault, first, R"({"title":"one"})");
  a.save(vault, second, R"({"title":"two"})");
  ASSERT_TRUE(a.sync());
  ASSERT_TRUE(a.sync());  // nothing to do: the digest is kept

  other_connection(file,
                   "UPDATE item SET base_payload = (SELECT base_payload FROM item WHERE "
                   "item_id = x'" +
                       nb_base::hex_encode(second.bytes) + "') WHERE item_id = x'" +
                       nb_base::hex_encode(first.bytes) + "'");
  EXPECT_EQ(text_of(a.sync()),
            "integrity alarm on vault " + vault.to_string() +
                ": manifest Merkle root does not match the items the server sent");
}

}  // namespace
}  // namespace nb_engine::test
