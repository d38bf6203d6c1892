// Vault files that another program damaged or made to attack the store: each one opens to a clear
// error or to the sound result, and reading it never holds much memory.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fixtures.hpp"
#include "nb_test/counting_new.hpp"
#include "nb_test/other_user.hpp"

namespace nb_store {
namespace {

using namespace test;

const Uuid kVault = vault_row(1).vault_id;
const ItemRecord kItem = record(1, 1);

// Runs SQL on the file through a connection of the test's own; the error text, or "".
std::string tamper(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string error;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
  } else if (char* text = nullptr;
             sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &text) != SQLITE_OK) {
    error = text ? text : "error";
    sqlite3_free(text);
  }
  sqlite3_close(db);
  return error;
}

// Overwrites the file from `offset` on (to its end, or `length` bytes) with `byte`.
void overwrite(const std::filesystem::path& file, std::size_t offset, char byte,
               std::optional<std::size_t> length = {}) {
  const auto size = std::filesystem::file_size(file);
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(offset));
  out << std::string(length.value_or(size - offset), byte);
}

// A vault as the store leaves it: a vault row, an item with a history entry and a meta value,
// checkpointed into the file itself (no -wal file remains).
std::filesystem::path good_vault(const TempDir& dir) {
  const auto file = dir / "vault.sqlite";
  auto store = open_sqlite(file);
  EXPECT_TRUE(store.put_vault(vault_row(1)));
  EXPECT_TRUE(store.put_clean(kVault, kItem));
  EXPECT_TRUE(store.push_history(kVault, kItem.item_id, entry(1)));
  EXPECT_TRUE(store.put_meta("account", Bytes{1, 2, 3}));
  return file;
}

// The first failure's text among the results, if any failed.
template <class... Results>
std::optional<std::string> first_error(const Results&... results) {
  std::optional<std::string> error;
  ((!results && (error = results.error().text(), true)) || ...);
  return error;
}

// Every read of the good vault's contents, then two writes read back: the first failure's text,
// or "sound" when each gave what the good vault holds.
std::string use(SqliteStore& store) {
  const auto vaults = store.vaults();
  const auto items = store.list(kVault);
  const auto item = store.get(kVault, kItem.item_id);
  const auto history = store.history(kVault, kItem.item_id);
  const auto meta = store.get_meta("account");
  if (auto error = first_error(vaults, items, item, history, meta)) return *error;
  const auto added = store.put_clean(kVault, record(2, 1));
  const auto pushed = store.push_history(kVault, kItem.item_id, entry(2));
  const auto items_after = store.list(kVault);
  const auto history_after = store.history(kVault, kItem.item_id);
  if (auto error = first_error(added, pushed, items_after, history_after)) return *error;
  const bool sound = *vaults == std::vector<VaultRow>{vault_row(1)} && item->has_value() &&
                     (*item)->current == kItem && items->size() == 1 &&
                     *history == std::vector<HistoryEntry>{entry(1)} && *meta == Bytes{1, 2, 3} &&
                     items_after->size() == 2 &&
                     *history_after == std::vector<HistoryEntry>{entry(2), entry(1)};
  return sound ? "sound" : "read back wrong";
}

// The most the program held at once while it opened and used the file, counting SQLite's own
// allocations as well as the store's.
struct Peak {
  Peak() { sqlite3_memory_highwater(1); }
  std::size_t bytes() const {
    return store.bytes() + static_cast<std::size_t>(sqlite3_memory_highwater(0) - sqlite_base);
  }
  nb_test::PeakMemory store;
  sqlite3_int64 sqlite_base = sqlite3_memory_used();
};

// A value far larger than the store writes is refused unread: the store's bound on one value
// (16 MiB) plus its working memory.
constexpr std::size_t kMemoryBound = 20u << 20;

TEST(HostileFile, EachOpensToAClearErrorOrTheSoundResult) {
  sqlite3* probe = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &probe), SQLITE_OK);
  const bool counted = sqlite3_memory_used() > 0;
  sqlite3_close(probe);
  ASSERT_TRUE(counted) << "SQLite counts no memory: the bound would prove nothing";
  const std::string big_text = "printf('%.*c', 40000000, 'x')";
  const struct {
    const char* name;
    std::string sql;  // run on the good vault before the store opens it
    std::string outcome;
  } cases[] = {
      {"nothing changed", "", "sound"},
      // A trigger planted in the file ran inside the next save and deleted every item.
      {"a trigger", "CREATE TRIGGER wipe AFTER INSERT ON item BEGIN DELETE FROM item; END",
       "storage I/O: database holds trigger wipe, which this app does not create"},
      {"a view for a table",
       "ALTER TABLE item RENAME TO kept; CREATE VIEW item AS SELECT * FROM kept",
       "storage I/O: database holds table kept, which this app does not create"},
      {"only a view for a table", "DROP TABLE item; CREATE VIEW item AS SELECT * FROM vault",
       "storage I/O: database holds view item, which this app does not create"},
      {"wrong column types",
       "DROP TABLE meta; CREATE TABLE meta (key INTEGER PRIMARY KEY, value TEXT)",
       "storage I/O: database table meta is not as this app creates it"},
      {"a table without its check",
       "CREATE TABLE copy AS SELECT * FROM item; DROP TABLE item; ALTER TABLE copy RENAME TO item",
       "storage I/O: database table item is not as this app creates it"},
      {"an index of its own", "CREATE INDEX by_payload ON item (payload)",
       "storage I/O: database holds index by_payload, which this app does not create"},
      {"an index expression",
       "DROP INDEX history_by_item; CREATE INDEX history_by_item ON history (abs(seq))",
       "storage I/O: database index history_by_item is not as this app creates it"},
      {"a table of another program", "CREATE TABLE t (x)",
       "storage I/O: database holds table t, which this app does not create"},
      {"a newer schema", "PRAGMA user_version = 2",
       "storage I/O: database schema 2 is newer than this app"},
      {"a negative schema version", "PRAGMA user_version = -5", "sound"},
      {"a dropped index", "DROP INDEX history_by_item", "sound"},
      {"a 40 MB item payload", "UPDATE item SET payload = " + big_text,
       "storage I/O: string or blob too big"},
      {"a 30 MB meta value", "UPDATE meta SET value = zeroblob(30000000)",
       "storage I/O: string or blob too big"},
      {"a 50 MB history payload", "UPDATE history SET payload = zeroblob(50000000)",
       "storage I/O: string or blob too big"},
      {"a wrong column type", "UPDATE vault SET cursor = 'three'",
       "storage I/O: invalid column type TEXT at index 3, name cursor"},
      {"a spent sequence", "UPDATE sqlite_sequence SET seq = 9223372036854775807",
       "storage I/O: database or disk is full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = good_vault(dir);
    ASSERT_EQ(tamper(file, c.sql), "");
    Peak peak;
    {
      auto store = SqliteStore::open(file);
      EXPECT_EQ(store ? use(*store) : store.error().text(), c.outcome);
    }
    EXPECT_LE(peak.bytes(), kMemoryBound);
  }
}

// The trigger of a hostile file never runs: its items are all still there.
TEST(HostileFile, ARefusedFileIsLeftAsItWas) {
  TempDir dir;
  const auto file = good_vault(dir);
  ASSERT_EQ(tamper(file, "CREATE TRIGGER wipe AFTER INSERT ON item BEGIN DELETE FROM item; END"),
            "");
  ASSERT_FALSE(SqliteStore::open(file).has_value());
  ASSERT_EQ(tamper(file, "DROP TRIGGER wipe"), "");
  auto store = open_sqlite(file);
  EXPECT_EQ(use(store), "sound");
}

// Pages broken or cut off: a clear error from the open or from the read that meets them.
TEST(HostileFile, BrokenPagesGiveClearErrors) {
  const struct {
    const char* name;
    void (*damage)(const std::filesystem::path&);
    std::string outcome;
  } cases[] = {
      {"every page after the first",
       [](const std::filesystem::path& f) { overwrite(f, 4096, '\xff'); },
       "storage I/O: database disk image is malformed"},
      {"zeros after the first page", [](const std::filesystem::path& f) { overwrite(f, 4096, 0); },
       "storage I/O: database disk image is malformed"},
      {"cut after two pages",
       [](const std::filesystem::path& f) { std::filesystem::resize_file(f, 8192); },
       "storage I/O: database disk image is malformed"},
      {"the header", [](const std::filesystem::path& f) { overwrite(f, 0, 'x', 100); },
       "storage I/O: file is not a database"},
      {"the schema page", [](const std::filesystem::path& f) { overwrite(f, 100, '\x05', 3996); },
       "storage I/O: database disk image is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = good_vault(dir);
    ASSERT_FALSE(std::filesystem::exists(file.string() + "-wal"));
    c.damage(file);
    Peak peak;
    {
      auto store = SqliteStore::open(file);
      EXPECT_EQ(store ? use(*store) : store.error().text(), c.outcome);
    }
    EXPECT_LE(peak.bytes(), kMemoryBound);
  }
}

// The connection runs in SQLite's defensive mode and trusts nothing the schema says.
TEST(HostileFile, TheConnectionIsDefensiveAndTrustsNoSchema) {
  TempDir dir;
  sqlite3* db = nullptr;
  ASSERT_EQ(
      sqlite3_open_v2((dir / "vault.sqlite").c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr),
      SQLITE_OK);
  auto store = SqliteStore::init(db);
  ASSERT_TRUE(store.has_value()) << store.error().text();
  int defensive = -1;
  int trusted = -1;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &trusted);
  EXPECT_EQ(defensive, 1);
  EXPECT_EQ(trusted, 0);
  EXPECT_EQ(sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1), 16 << 20);
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The vault's directory is the user's alone: one of ours that others may enter is narrowed to
// 0700; one that belongs to another user, or that its sticky bit shares, is refused untouched.
TEST(HostileFile, TheVaultDirectory) {
  for (unsigned mode : {0755u, 0777u, 0750u}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const auto vault_dir = dir / "Vault";
    ASSERT_TRUE(std::filesystem::create_directory(vault_dir));
    ASSERT_EQ(::chmod(vault_dir.c_str(), mode), 0);
    ASSERT_TRUE(SqliteStore::open(vault_dir / "vault.sqlite").has_value());
    EXPECT_EQ(mode_of(vault_dir), 0700u);
  }

  TempDir dir;
  const auto shared = dir / "shared";
  ASSERT_TRUE(std::filesystem::create_directory(shared));
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  EXPECT_EQ(SqliteStore::open(shared / "vault.sqlite").error().text(),
            "storage I/O: " + shared.string() + ": a directory shared with other users");
  EXPECT_EQ(mode_of(shared), 01777u);
  EXPECT_FALSE(std::filesystem::exists(shared / "vault.sqlite"));

  const auto file = dir / "file";
  { std::ofstream(file).flush(); }
  EXPECT_EQ(SqliteStore::open(file / "vault.sqlite").error().text(),
            "storage I/O: " + file.string() + ": not a directory");

  const auto other = nb_test::other_user();
  if (!other) GTEST_SKIP() << nb_test::kNeedsRoot;
  const auto theirs = nb_test::directory_of(*other, dir.path(), "theirs");
  ASSERT_TRUE(theirs);
  ASSERT_EQ(::chmod(theirs->c_str(), 0777), 0);
  EXPECT_EQ(SqliteStore::open(*theirs / "vault.sqlite").error().text(),
            "storage I/O: " + theirs->string() + ": owned by another user");
  EXPECT_EQ(mode_of(*theirs), 0777u);
  EXPECT_FALSE(std::filesystem::exists(*theirs / "vault.sqlite"));
}

}  // namespace
}  // namespace nb_store
