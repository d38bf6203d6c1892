// The database store on real files, inspected with the sqlite3 library itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <set>
#include <thread>

#include "fixtures.hpp"
#include "nb_test/counted_sqlite.hpp"

namespace nb_store {
namespace {

using namespace test;

// A plain connection of the test's own, to look at or tamper with the file.
class Db {
 public:
  explicit Db(const std::filesystem::path& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Db() { sqlite3_close(db_); }
  // Runs the statements; returns the error text, or "" on success.
  std::string exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return "";
    std::string text = err ? err : "error";
    sqlite3_free(err);
    return text;
  }
  // The first column of every row, as text.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(s) == SQLITE_ROW) {
      const auto* t = sqlite3_column_text(s, 0);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    sqlite3_finalize(s);
    return out;
  }
  std::string one(const std::string& sql) {
    const auto c = column(sql);
    return c.empty() ? "" : c[0];
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string blob_literal(const Uuid& u) {
  return "x'" + nb_base::hex_encode(u.bytes) + "'";
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const Uuid kVault = id(0x42, 9);

TEST(SqliteFile, SchemaPragmasAndOwnerOnlyFiles) {
  TempDir dir;
  const auto file = dir / "Vault" / "vault.sqlite";
  auto store = open_sqlite(file);
  ASSERT_TRUE(store.put_clean(kVault, record(1, 1)));  // makes the WAL files appear

  Db db(file);
  const auto names = db.column("SELECT type || ' ' || name FROM sqlite_master ORDER BY name");
  const std::set<std::string> got(names.begin(), names.end());
  for (const char* want :
       {"table meta", "table vault", "table item", "table history", "index history_by_item"}) {
    EXPECT_TRUE(got.contains(want)) << want;
  }
  EXPECT_EQ(db.one("PRAGMA user_version"), "1");
  EXPECT_EQ(db.one("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(db.column("SELECT name FROM pragma_index_info('history_by_item')"),
            (std::vector<std::string>{"vault_id", "item_id", "seq"}));
  EXPECT_EQ(db.one("SELECT state || ' ' || base_revision || ' ' || hex(item_id) FROM item"),
            "clean 1 01000000000000000000000000000001");
  // The CHECK constraint refuses any other state word.
  EXPECT_NE(db.exec("UPDATE item SET state = 'dirty'"), "");

  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(mode_of(file.string() + suffix), 0600u) << suffix;
  }
}

TEST(SqliteFile, ExistingFilesAreNarrowed) {
  TempDir dir;
  const auto file = dir / "vault.sqlite";
  { std::ofstream(file).flush(); }
  ::chmod(file.c_str(), 0644);
  auto store = open_sqlite(file);
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST(SqliteFile, NewerSchemaRefusedAndFileUnchanged) {
  TempDir dir;
  const auto file = dir / "vault.sqlite";
  {
    Db db(file);  // as a newer release of this app would have left it
    ASSERT_EQ(db.exec("PRAGMA journal_mode = WAL; CREATE TABLE future (x); "
                      "PRAGMA user_version = 2;"),
              "");
  }
  const std::string before = read_file(file);
  const auto store = SqliteStore::open(file);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().text(), "storage I/O: database schema 2 is newer than this app");
  EXPECT_EQ(read_file(file), before);
  Db db(file);
  EXPECT_EQ(db.one("PRAGMA user_version"), "2");
  EXPECT_EQ(db.column("SELECT name FROM sqlite_master"), std::vector<std::string>{"future"});
}

TEST(SqliteFile, NotADatabaseIsRefused) {
  TempDir dir;
  const auto file = dir / "vault.sqlite";
  { std::ofstream(file) << std::string(4096, 'x'); }
  const auto store = SqliteStore::open(file);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().text(), "storage I/O: file is not a database");
  EXPECT_EQ(read_file(file), std::string(4096, 'x'));
}

TEST(SqliteFile, ReopenKeepsRowsAndRecreatesWhatIsMissing) {
  TempDir dir;
  const auto file = dir / "vault.sqlite";
  {
    auto store = open_sqlite(file);
    ASSERT_TRUE(store.put_vault(vault_row(1)));
    ASSERT_TRUE(store.push_history(kVault, id(1), entry(1)));
  }
  Db(file).exec("DROP TABLE history");
  auto store = open_sqlite(file);
  EXPECT_EQ(store.vaults().value(), std::vector<VaultRow>{vault_row(1)});
  EXPECT_TRUE(store.history(kVault, id(1)).value().empty());
  EXPECT_EQ(Db(file).one("SELECT count(*) FROM sqlite_master WHERE name = 'history_by_item'"), "1");
}

// Opening a file that is already at this schema writes nothing, so that a program that only
// reads costs no write (and no wait for the disk), and a read-only file would do.
TEST(SqliteFile, OpeningAFileAtThisSchemaWritesNothing) {
  TempDir dir;
  const auto file = dir / "vault.sqlite";
  {
    auto store = open_sqlite(file);
    ASSERT_TRUE(store.put_clean(kVault, record(1, 1)));
  }
  const std::string before = read_file(file);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr),
            SQLITE_OK);
  int commits = 0;
  sqlite3_commit_hook(
      db, [](void* n) { return ++*static_cast<int*>(n), 0; }, &commits);
  auto store = SqliteStore::init(db);
  ASSERT_TRUE(store) << store.error().text();
  EXPECT_EQ(commits, 0);
  EXPECT_EQ(store->list(kVault).value().size(), 1u);
  EXPECT_EQ(read_file(file), before);
  EXPECT_EQ(Db(file).one("PRAGMA user_version"), "1");
}

// Rows are read in the order they lie in the file and listed by item id: across vaults written
// in turn, more rows than are converted at once, and ids written in no order. Of two damaged
// rows the one with the lower id is the error, though it lies further back in the file.
TEST(SqliteFile, ListsByItemIdWhateverOrderTheRowsLieIn) {
  TempDir dir;
  const auto file = dir / "vault.sqlite";
  auto store = open_sqlite(file);
  const Uuid other = id(0x43, 9);
  const ItemRecord high = record(0xff, 1), low = record(0x00, 1);
  std::vector<LocalItem> want{{high, high, ItemState::Clean}}, want_pending;
  ASSERT_TRUE(store.put_clean(kVault, high));
  ASSERT_TRUE(store.batch([&]() -> StoreResult<void> {
    for (int i = 0; i < 9000; ++i) {
      ItemRecord r = record(1, 1);
      r.item_id = Uuid::v4();
      const bool pending = i % 3 == 0;
      const LocalItem item{r, pending ? std::nullopt : std::optional(r),
                           pending ? ItemState::Pending : ItemState::Clean};
      EXPECT_TRUE(store.put(i % 4 ? kVault : other, item));
      if (i % 4) want.push_back(item);
      if (i % 4 && pending) want_pending.push_back(item);
    }
    return {};
  }));
  ASSERT_TRUE(store.put_clean(kVault, low));
  want.push_back({low, low, ItemState::Clean});
  const auto by_id = [](const LocalItem& a, const LocalItem& b) {
    return a.current.item_id.bytes < b.current.item_id.bytes;
  };
  std::sort(want.begin(), want.end(), by_id);
  std::sort(want_pending.begin(), want_pending.end(), by_id);
  EXPECT_EQ(store.list(kVault).value(), want);
  EXPECT_EQ(store.pending(kVault).value(), want_pending);

  Db db(file);
  ASSERT_EQ(
      db.exec("UPDATE item SET payload = 'not json' WHERE item_id = " + blob_literal(high.item_id)),
      "");
  ASSERT_EQ(
      db.exec("UPDATE item SET updated_by = x'0102' WHERE item_id = " + blob_literal(low.item_id)),
      "");
  EXPECT_EQ(store.list(kVault).error().text(),
            "storage I/O: invalid length: expected 16 bytes, found 2");
}

// Rows at any rowid, as another program may have written them, are read in parts.
TEST(SqliteFile, ListInPartsReadsRowsAtAnyRowid) {
  TempDir dir;
  const auto file = dir / "vault.sqlite";
  auto store = open_sqlite(file);
  std::vector<LocalItem> want;
  for (std::uint8_t i : {1, 2, 3}) {
    want.push_back({record(i, 1), record(i, 1), ItemState::Clean});
    ASSERT_TRUE(store.put(kVault, want.back()));
  }
  Db db(file);
  ASSERT_EQ(db.exec("UPDATE item SET rowid = -9223372036854775808 WHERE item_id = " +
                    blob_literal(record(2, 1).item_id)),
            "");
  ASSERT_EQ(db.exec("UPDATE item SET rowid = 9223372036854775807 WHERE item_id = " +
                    blob_literal(record(3, 1).item_id)),
            "");
  for (const std::size_t most : {1, 2, 3})
    EXPECT_EQ(in_parts(store, kVault, most).first, want) << most;
}

// Item ids that are not the 16-byte blobs the store writes come in SQLite's order of such
// values (NULL, numbers, texts, then blobs): that decides which damaged row is the error.
TEST(SqliteFile, DamagedItemIdsComeInSQLitesOrder) {
  TempDir dir;
  const auto file = dir / "vault.sqlite";
  auto store = open_sqlite(file);
  for (std::uint8_t i : {0x05, 0x01, 0x03})
    ASSERT_TRUE(store.put_clean(kVault, record(i, 1)));
  Db db(file);
  ASSERT_EQ(db.exec("UPDATE item SET item_id = x'0102' WHERE item_id = " +
                    blob_literal(record(0x01, 1).item_id)),
            "");
  ASSERT_EQ(db.exec("UPDATE item SET item_id = 'abc' WHERE item_id = " +
                    blob_literal(record(0x05, 1).item_id)),
            "");
  EXPECT_EQ(store.list(kVault).error().text(),
            "storage I/O: invalid column type TEXT at index 0, name item_id");
  ASSERT_EQ(db.exec("UPDATE item SET item_id = 7 WHERE item_id = x'0102'"), "");
  EXPECT_EQ(store.list(kVault).error().text(),
            "storage I/O: invalid column type INTEGER at index 0, name item_id");
}

// A database made with UTF-16 texts (by another program) reads its texts as texts.
TEST(SqliteFile, AUtf16DatabaseReadsItsTexts) {
  TempDir dir;
  const auto file = dir / "vault.sqlite";
  ASSERT_EQ(Db(file).exec("PRAGMA encoding = 'UTF-16le'; CREATE TABLE t (x); DROP TABLE t"), "");
  auto store = open_sqlite(file);
  const LocalItem item{record(1, 2), record(1, 1), ItemState::Pending};
  ASSERT_TRUE(store.put(kVault, item));
  ASSERT_TRUE(store.put_vault(vault_row(1)));
  EXPECT_EQ(store.list(kVault).value(), std::vector<LocalItem>{item});
  EXPECT_EQ(store.get(kVault, item.current.item_id).value(), item);
  EXPECT_EQ(store.vaults().value(), std::vector<VaultRow>{vault_row(1)});
  EXPECT_EQ(Db(file).one("PRAGMA encoding"), "UTF-16le");
}

// Rows that the store did not write as it would have: each read fails as a whole, with its
// message, and returns nothing.
TEST(SqliteFile, CorruptRows) {
  TempDir dir;
  const auto file = dir / "vault.sqlite";
  auto store = open_sqlite(file);
  const ItemRecord good = record(0x01, 1);
  const ItemRecord bad = record(0x02, 1);
  ASSERT_TRUE(store.put_clean(kVault, good));
  ASSERT_TRUE(store.put_clean(kVault, bad));
  ASSERT_TRUE(store.put_vault(vault_row(1)));
  Db db(file);

  ASSERT_EQ(
      db.exec("UPDATE item SET payload = 'not json' WHERE item_id = " + blob_literal(bad.item_id)),
      "");
  auto list = store.list(kVault);
  ASSERT_FALSE(list.has_value());
  EXPECT_TRUE(list.error().text().starts_with("storage I/O: corrupt envelope: "))
      << list.error().text();
  auto part = store.list_part(kVault, 0, 10, [](std::size_t, LocalItem&&) {});
  ASSERT_FALSE(part.has_value());
  EXPECT_EQ(part.error(), list.error());
  EXPECT_TRUE(store.get(kVault, good.item_id).value().has_value());

  ASSERT_EQ(db.exec("UPDATE item SET payload = NULL, updated_by = x'0102' WHERE item_id = " +
                    blob_literal(bad.item_id)),
            "");
  EXPECT_EQ(store.get(kVault, bad.item_id).error().text(),
            "storage I/O: invalid length: expected 16 bytes, found 2");

  ASSERT_EQ(db.exec("UPDATE vault SET manifest_hash = zeroblob(31)"), "");
  EXPECT_EQ(store.vault(vault_row(1).vault_id).error().text(), "storage I/O: bad manifest hash");
  EXPECT_EQ(store.vaults().error().text(), "storage I/O: bad manifest hash");

  ASSERT_EQ(db.exec("INSERT INTO meta (key, value) VALUES ('t', 'text, not a blob')"), "");
  const auto meta = store.get_meta("t");
  ASSERT_FALSE(meta.has_value());
  EXPECT_EQ(meta.error().kind, StoreError::Kind::Io);
}

// A negative number in a column of an unsigned field is damage: the read fails with a message
// that names the column, rather than wrapping it into a huge revision, cursor or version.
TEST(SqliteFile, NegativeUnsignedColumnsAreRefused) {
  const struct {
    const char* update;
    const char* message;
  } cases[] = {
      {"UPDATE item SET revision = -1", "negative integer -1 at index 1, name revision"},
      {"UPDATE item SET base_revision = -7", "negative integer -7 at index 8, name base_revision"},
      {"UPDATE vault SET cursor = -9223372036854775808",
       "negative integer -9223372036854775808 at index 3, name cursor"},
      {"UPDATE vault SET manifest_version = -2",
       "negative integer -2 at index 4, name manifest_version"},
      {"UPDATE history SET revision = -3", "negative integer -3 at index 0, name revision"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.update);
    TempDir dir;
    const auto file = dir / "vault.sqlite";
    auto store = open_sqlite(file);
    const ItemRecord item = record(0x01, 5);
    ASSERT_TRUE(store.put_clean(kVault, item));
    ASSERT_TRUE(store.put_vault(vault_row(1)));
    ASSERT_TRUE(store.push_history(kVault, item.item_id, entry(4)));
    ASSERT_EQ(Db(file).exec(c.update), "");
    const std::string want = std::string("storage I/O: ") + c.message;
    const auto text = [](const auto& result) {
      return result ? std::string("read as a value") : result.error().text();
    };
    const std::string_view table = std::string_view(c.update).substr(7);
    if (table.starts_with("item")) {
      EXPECT_EQ(text(store.get(kVault, item.item_id)), want);
      EXPECT_EQ(text(store.list(kVault)), want);
    } else if (table.starts_with("vault")) {
      EXPECT_EQ(text(store.vault(vault_row(1).vault_id)), want);
      EXPECT_EQ(text(store.vaults()), want);
      EXPECT_EQ(text(store.cursor(vault_row(1).vault_id)), want);
    } else {
      EXPECT_EQ(text(store.history(kVault, item.item_id)), want);
    }
  }
}

// A failure part-way through a multi-statement write leaves the database as it was.
TEST(SqliteFile, FailedWritesChangeNothing) {
  TempDir dir;
  const auto file = dir / "vault.sqlite";
  auto store = open_sqlite(file);
  ASSERT_TRUE(store.put_meta("k", Bytes{1}));
  ASSERT_TRUE(store.put_vault(vault_row(1)));
  ASSERT_TRUE(store.put_clean(kVault, record(1, 1)));
  for (std::uint64_t r = 1; r <= 10; ++r)
    ASSERT_TRUE(store.push_history(kVault, id(1), entry(r)));
  Db db(file);
  ASSERT_EQ(db.exec("CREATE TRIGGER no_meta_delete BEFORE DELETE ON meta "
                    "BEGIN SELECT RAISE(ABORT, 'meta is held'); END;"
                    "CREATE TRIGGER no_prune BEFORE DELETE ON history "
                    "WHEN (SELECT count(*) FROM history) > 10 "
                    "BEGIN SELECT RAISE(ABORT, 'history is held'); END;"),
            "");

  // wipe fails at its last table: the three emptied before it come back.
  EXPECT_EQ(store.wipe().error().text(), "storage I/O: meta is held");
  EXPECT_EQ(store.get_meta("k").value(), Bytes{1});
  EXPECT_EQ(store.vaults().value().size(), 1u);
  EXPECT_EQ(store.list(kVault).value().size(), 1u);
  EXPECT_EQ(store.history(kVault, id(1)).value().size(), 10u);

  // push_history fails at its pruning: the new entry is gone too.
  EXPECT_EQ(store.push_history(kVault, id(1), entry(11)).error().text(),
            "storage I/O: history is held");
  EXPECT_EQ(store.history(kVault, id(1)).value().front(), entry(10));

  ASSERT_EQ(db.exec("DROP TRIGGER no_meta_delete; DROP TRIGGER no_prune;"), "");
  const auto last_seq = std::stoll(db.one("SELECT max(seq) FROM history"));
  ASSERT_TRUE(store.wipe());
  ASSERT_TRUE(store.push_history(kVault, id(1), entry(1)));
  EXPECT_GT(std::stoll(db.one("SELECT max(seq) FROM history")), last_seq);  // seq never reused
  EXPECT_EQ(db.one("PRAGMA user_version"), "1");
}

TEST(SqliteFile, BatchIsOneCommit) {
  TempDir dir;
  nb_test::CountedSqlite counted(dir / "vault.sqlite");
  SqliteStore& store = *counted.store;
  ASSERT_TRUE(store.put_vault(vault_row(1)));
  ASSERT_TRUE(store.batch([&]() -> StoreResult<void> {
    for (std::uint8_t i = 1; i <= 50; ++i) {
      EXPECT_TRUE(store.put_clean(kVault, record(i, i)));
      EXPECT_TRUE(store.put_pending(kVault, record(i, 0)));
    }
    return store.set_cursor(vault_row(1).vault_id, 50);
  }));
  EXPECT_EQ(*counted.commits, 2);  // the vault row, then the whole batch
  EXPECT_EQ(store.pending(kVault).value().size(), 50u);
  EXPECT_EQ(Db(dir / "vault.sqlite").one("SELECT count(*) FROM item"), "50");
}

// A write that fails inside a batch: given back by the body, it takes back the whole batch. An
// operation with several statements that failed part-way leaves nothing of itself, and a body
// that goes on past it commits the rest.
TEST(SqliteFile, FailureInsideABatch) {
  TempDir dir;
  const auto file = dir / "vault.sqlite";
  auto store = open_sqlite(file);
  for (std::uint64_t r = 1; r <= 10; ++r)
    ASSERT_TRUE(store.push_history(kVault, id(1), entry(r)));
  Db db(file);
  ASSERT_EQ(db.exec("CREATE TRIGGER no_third BEFORE INSERT ON item WHEN new.item_id = " +
                    blob_literal(record(3, 0).item_id) +
                    " BEGIN SELECT RAISE(ABORT, 'item 3 is refused'); END;"
                    "CREATE TRIGGER no_prune BEFORE DELETE ON history "
                    "BEGIN SELECT RAISE(ABORT, 'history is held'); END;"),
            "");
  const auto failed = store.batch([&]() -> StoreResult<void> {
    for (std::uint8_t i = 1; i <= 4; ++i) {
      if (auto r = store.put_clean(kVault, record(i, i)); !r) return r;
    }
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "storage I/O: item 3 is refused");
  EXPECT_EQ(db.one("SELECT count(*) FROM item"), "0");

  ASSERT_TRUE(store.batch([&]() -> StoreResult<void> {
    EXPECT_EQ(store.push_history(kVault, id(1), entry(11)).error().text(),
              "storage I/O: history is held");
    return store.put_clean(kVault, record(1, 1));
  }));
  EXPECT_EQ(db.one("SELECT group_concat(revision) FROM item"), "1");
  EXPECT_EQ(store.history(kVault, id(1)).value().front(), entry(10));  // the entry went too
  EXPECT_EQ(db.one("SELECT count(*) FROM history"), "10");
}

// A store on a connection that the test keeps a handle to (the store owns and closes it), opened
// with the flags SqliteStore::open uses.
struct Connected {
  sqlite3* db = nullptr;
  std::optional<SqliteStore> store;
};

Connected connect(const std::filesystem::path& file) {
  Connected c;
  EXPECT_EQ(sqlite3_open_v2(
                file.c_str(), &c.db,
                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                nullptr),
            SQLITE_OK);
  auto store = SqliteStore::init(c.db);
  if (store)
    c.store.emplace(std::move(*store));
  else
    ADD_FAILURE() << store.error().text();
  return c;
}

std::int64_t pragma(sqlite3* db, const std::string& name) {
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, ("PRAGMA " + name).c_str(), -1, &s, nullptr), SQLITE_OK);
  const std::int64_t value = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
  sqlite3_finalize(s);
  return value;
}

// These pragmas hold per connection, so they are read back from the store's own: every commit is
// synced to disk before it counts, and deleted rows are overwritten, not left in free pages.
TEST(SqliteFile, OwnConnectionSyncsCommitsAndOverwritesDeletions) {
  TempDir dir;
  auto c = connect(dir / "vault.sqlite");
  ASSERT_TRUE(c.store);
  EXPECT_EQ(pragma(c.db, "synchronous"), 2);  // FULL
  EXPECT_EQ(pragma(c.db, "secure_delete"), 1);
}

TEST(SqliteFile, SecondConnectionReadsWhileFirstWrites) {
  TempDir dir;
  const auto file = dir / "vault.sqlite";
  auto reader = connect(file);
  ASSERT_TRUE(reader.store);
  ASSERT_TRUE(reader.store->put_vault(vault_row(1)));
  // Had the read to wait for the writer's lock, SQLite would call this handler; it counts the
  // calls and gives up at once.
  int waits = 0;
  sqlite3_busy_handler(
      reader.db,
      [](void* count, int) {
        ++*static_cast<int*>(count);
        return 0;
      },
      &waits);
  Db writer(file);
  ASSERT_EQ(writer.exec("BEGIN EXCLUSIVE; UPDATE vault SET cursor = 99;"), "");
  // Without WAL an exclusive writer shuts readers out; with it the committed state reads as is.
  EXPECT_EQ(reader.store->cursor(vault_row(1).vault_id).value(), 3u);
  EXPECT_EQ(waits, 0);
  ASSERT_EQ(writer.exec("COMMIT"), "");
  EXPECT_EQ(reader.store->cursor(vault_row(1).vault_id).value(), 99u);
}

// A writer process killed (SIGKILL) in the middle of its writes: the file opens again, passes its
// integrity check, and holds every write that the writer saw succeed.
TEST(SqliteFile, WriterKilledMidWriteLosesNoReportedWrite) {
  TempDir dir;
  const auto file = dir / "vault.sqlite";
  { auto schema = open_sqlite(file); }
  const auto item_of = [](std::uint32_t n) {
    ItemRecord r = record(1, n + 1);
    std::memcpy(r.item_id.bytes.data() + 4, &n, sizeof n);
    r.payload = envelope(7, 8192);  // a write spans several pages
    return r;
  };
  int reports[2];
  ASSERT_EQ(::pipe(reports), 0);
  const pid_t writer = ::fork();
  ASSERT_NE(writer, -1);
  if (writer == 0) {
    ::close(reports[0]);
    auto store = SqliteStore::open(file);
    if (!store) ::_exit(2);
    for (std::uint32_t n = 0;; ++n) {
      if (!store->put_clean(kVault, item_of(n))) ::_exit(3);
      if (::write(reports[1], &n, sizeof n) != sizeof n) ::_exit(4);
    }
  }
  ::close(reports[1]);
  std::vector<std::uint32_t> reported;
  std::uint32_t n = 0;
  while (reported.size() < 100 && ::read(reports[0], &n, sizeof n) == sizeof n)
    reported.push_back(n);
  ::kill(writer, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;
  while (::read(reports[0], &n, sizeof n) == sizeof n)  // sent before the kill
    reported.push_back(n);
  ::close(reports[0]);
  ASSERT_GE(reported.size(), 100u);

  auto store = open_sqlite(file);
  EXPECT_EQ(Db(file).one("PRAGMA integrity_check"), "ok");
  for (std::uint32_t k : reported)
    ASSERT_TRUE(store.get(kVault, item_of(k).item_id).value()) << "write " << k << " lost";
}

// Another connection's commit may have changed items: both versions move, whatever it wrote.
// Another connection's commit could have changed any row: nothing is known then.
TEST(SqliteFile, ItemChangesKnowNothingAfterAnotherConnectionsCommit) {
  TempDir dir;
  const auto file = dir / "vault.sqlite";
  auto store = open_sqlite(file);
  ASSERT_TRUE(store.put_clean(kVault, record(1, 1)));
  const auto before = store.items_version().value();
  ASSERT_EQ(Db(file).exec("UPDATE item SET revision = 2"), "");
  const auto changes = store.item_changes(kVault, before).value();
  EXPECT_EQ(changes.items, std::nullopt);
  EXPECT_EQ(changes.version, store.items_version().value());
  EXPECT_EQ(store.item_changes(kVault, changes.version).value().items, std::vector<Uuid>{});
}

TEST(SqliteFile, TheVersionsSeeOtherConnectionsCommits) {
  TempDir dir;
  const auto file = dir / "vault.sqlite";
  auto store = open_sqlite(file);
  ASSERT_TRUE(store.put_vault(vault_row(1)));
  const auto before = store.version().value();
  const auto items_before = store.items_version().value();
  auto other = open_sqlite(file);
  ASSERT_TRUE(other.set_cursor(vault_row(1).vault_id, 12));
  EXPECT_NE(store.version().value(), before);
  EXPECT_NE(store.items_version().value(), items_before);
}

// A store whose reads let another writer run before the operation goes on: if the store does
// not hold its lock (or transaction) over a read-then-write, that writer finishes inside the
// window and its change is undone by the write-back.
template <class Base>
class Racing : public Base {
 public:
  using Base::Base;
  explicit Racing(Base&& base) : Base(std::move(base)) {}
  std::function<void()> writer;

  StoreResult<std::optional<VaultRow>> vault(const Uuid& v) override {
    auto r = Base::vault(v);
    race();
    return r;
  }
  StoreResult<std::optional<LocalItem>> get(const Uuid& v, const Uuid& i) override {
    auto r = Base::get(v, i);
    race();
    return r;
  }
  void finish() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void race() {
    if (!writer) return;
    std::promise<void> done;
    auto finished = done.get_future();
    thread_ = std::thread([w = std::exchange(writer, nullptr), d = std::move(done)]() mutable {
      w();
      d.set_value();
    });
    finished.wait_for(std::chrono::milliseconds(500));  // blocked writers stay blocked
  }
  std::thread thread_;
};

template <class S>
void expect_concurrent_writes_kept(S& racing, Store& other) {
  const VaultRow row = vault_row(1);
  ASSERT_TRUE(racing.put_vault(row));
  racing.writer = [&] {
    VaultRow alarmed = row;
    alarmed.integrity_alarm = true;
    ASSERT_TRUE(other.put_vault(alarmed));
  };
  ASSERT_TRUE(racing.set_cursor(row.vault_id, 10));
  racing.finish();
  EXPECT_TRUE(racing.vault(row.vault_id).value()->integrity_alarm) << "alarm undone";

  ASSERT_TRUE(racing.put_clean(kVault, record(1, 7)));
  racing.writer = [&] { ASSERT_TRUE(other.put_clean(kVault, record(1, 8))); };
  ASSERT_TRUE(racing.put_pending(kVault, record(1, 9)));
  racing.finish();
  EXPECT_EQ(racing.get(kVault, record(1, 0).item_id).value()->base_revision(), 8u)
      << "newer base undone";
}

TEST(ConcurrentWriters, MemoryStoreReadThenWriteIsAtomic) {
  Racing<MemoryStore> store;
  expect_concurrent_writes_kept(store, store);
}

TEST(ConcurrentWriters, SqliteReadThenWriteIsAtomicAcrossConnections) {
  TempDir dir;
  const auto file = dir / "vault.sqlite";
  Racing<SqliteStore> store(open_sqlite(file));
  auto other = open_sqlite(file);  // another process's connection
  expect_concurrent_writes_kept(store, other);
}

}  // namespace
}  // namespace nb_store
