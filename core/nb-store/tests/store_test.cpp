// One behaviour table, run against both stores. Where the two stores are meant to differ, the
// expectation says so.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "fixtures.hpp"

namespace nb_store {
namespace {

using namespace test;

// The test parameter. It picks the store in SetUp() and, through sqlite(), the expectation
// wherever the two stores are meant to differ.
enum class Kind { Sqlite, Memory };

// Each TEST_P below runs once per Kind. GoogleTest builds a new fixture for every run, so a test
// starts with an empty store and cannot lean on what another one wrote.
class StoreBehaviour : public ::testing::TestWithParam<Kind> {
 protected:
  // BatchHoldsOffOtherWriters opens a second connection to this same file by repeating the path,
  // so the two places must change together.
  void SetUp() override {
    if (GetParam() == Kind::Sqlite)
      store_ = std::make_unique<SqliteStore>(open_sqlite(dir_ / "Vault" / "vault.sqlite"));
    else
      store_ = std::make_unique<MemoryStore>();
  }
  bool sqlite() const { return GetParam() == Kind::Sqlite; }
  Store& s() { return *store_; }

  // Members are destroyed in reverse order, so the store goes before the directory that holds its
  // file. Keep dir_ declared first.
  TempDir dir_;
  std::unique_ptr<Store> store_;
};

// Items and history are put under this id without a put_vault() for it: they need no vault row.
// set_cursor() does, as EmptyStore shows.
const Uuid kVault = id(0x42, 9);

TEST_P(StoreBehaviour, EmptyStore) {
  // Finding nothing is a success here: the result holds an empty list or nullopt, and value()
  // would throw if the store had reported an error instead.
  EXPECT_EQ(s().vaults().value(), std::vector<VaultRow>{});
  EXPECT_EQ(s().list(kVault).value(), std::vector<LocalItem>{});
  EXPECT_EQ(s().pending(kVault).value(), std::vector<LocalItem>{});
  EXPECT_EQ(s().history(kVault, id(1)).value(), std::vector<HistoryEntry>{});
  EXPECT_EQ(s().get_meta("account").value(), std::nullopt);
  EXPECT_EQ(s().vault(kVault).value(), std::nullopt);
  EXPECT_EQ(s().get(kVault, id(1)).value(), std::nullopt);
  // Deleting something absent succeeds as well, so a caller need not look first.
  EXPECT_TRUE(s().delete_meta("absent").has_value());
  EXPECT_TRUE(s().remove(kVault, id(1)).has_value());
  EXPECT_TRUE(s().wipe().has_value());

  // Unlike vault(), which answers nullopt for an unknown id, cursor() and set_cursor() report a
  // missing vault row as an error.
  const auto c = s().cursor(kVault);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), StoreError::not_found());
  EXPECT_EQ(c.error().text(), "not found");
  EXPECT_EQ(s().set_cursor(kVault, 5).error(), StoreError::not_found());
  EXPECT_EQ(s().vaults().value().size(), 0u);  // set_cursor created nothing
}

TEST_P(StoreBehaviour, Meta) {
  // A zero byte and a byte above 0x7f: a store that handled the value as text, or stopped at the
  // first zero, would not give it back whole.
  const Bytes value = {0x00, 0xff, 0x10};
  ASSERT_TRUE(s().put_meta("account", value));
  EXPECT_EQ(s().get_meta("account").value(), value);
  ASSERT_TRUE(s().put_meta("account", Bytes{}));  // replaced, and empty is a value
  // SQLite binds a blob with a null data pointer as NULL, and an empty buffer may have just such a
  // pointer. The value must still come back as present and empty, not as nullopt.
  EXPECT_EQ(s().get_meta("account").value(), Bytes{});
  ASSERT_TRUE(s().delete_meta("account"));
  EXPECT_EQ(s().get_meta("account").value(), std::nullopt);
}

TEST_P(StoreBehaviour, VaultRowsAndCursor) {
  VaultRow a = vault_row(0xa0);
  VaultRow b = vault_row(0xb0);
  // Row b covers the absent optionals and the raised alarm, while a stays as the fixture makes it,
  // so both shapes of row are compared field by field.
  b.meta.reset();
  b.manifest_hash.reset();
  b.integrity_alarm = true;
  b.cursor = INT64_MAX;  // the largest the signed column holds
  ASSERT_TRUE(s().put_vault(a));
  ASSERT_TRUE(s().put_vault(b));
  EXPECT_EQ(s().vault(a.vault_id).value(), a);
  EXPECT_EQ(s().vault(b.vault_id).value(), b);
  EXPECT_EQ(s().cursor(b.vault_id).value(), std::uint64_t{INT64_MAX});

  ASSERT_TRUE(s().set_cursor(a.vault_id, 77));
  VaultRow want = a;
  want.cursor = 77;
  EXPECT_EQ(s().vault(a.vault_id).value(), want);  // every other field kept

  // Difference: the database lists by latest write, the memory store by first write.
  const auto order = s().vaults().value();
  // The writes were: put a, put b, set the cursor of a. By latest write, oldest first, that gives
  // b, a; by first write it gives a, b.
  ASSERT_EQ(order.size(), 2u);
  if (sqlite()) {
    EXPECT_EQ(order[0], b);
    EXPECT_EQ(order[1], want);
  } else {
    EXPECT_EQ(order[0], want);
    EXPECT_EQ(order[1], b);
  }
}

// Difference: the database's integers are signed, so it refuses unsigned values above their
// range, writing nothing; memory keeps them.
TEST_P(StoreBehaviour, UnsignedValuesBeyondTheSignedRange) {
  // 2^63, one more than INT64_MAX, and the number quoted in the expected error text.
  constexpr std::uint64_t kTooLarge = std::uint64_t{INT64_MAX} + 1;
  // Despite its name this checks both outcomes: for the memory store it is true when the write
  // succeeded, for the database when the write failed with exactly this text, column name
  // included.
  const auto refused = [&](const StoreResult<void>& r, const char* column) {
    if (!sqlite()) return r.has_value();
    return !r && r.error().text() ==
                     "storage I/O: integer 9223372036854775808 out of range for "
                     "column " +
                         std::string(column);
  };
  VaultRow v = vault_row(0xa0);
  v.cursor = kTooLarge;
  EXPECT_TRUE(refused(s().put_vault(v), "cursor"));
  // The cursor goes back into range so that the next refusal can only come from manifest_version.
  v.cursor = 0;
  v.manifest_version = kTooLarge;
  EXPECT_TRUE(refused(s().put_vault(v), "manifest_version"));
  // Two refused writes leave no row in the database, while the memory store has the row from both
  // puts.
  EXPECT_EQ(s().vault(v.vault_id).value().has_value(), !sqlite());

  EXPECT_TRUE(
      refused(s().put(kVault, LocalItem{record(0x01, kTooLarge), std::nullopt, ItemState::Pending}),
              "revision"));
  // Here the current record fits and only the base is too large. The whole item is still refused,
  // so the list below is empty for the database and holds both items for memory.
  EXPECT_TRUE(refused(
      s().put(kVault, LocalItem{record(0x02, 1), record(0x02, kTooLarge), ItemState::Pending}),
      "base_revision"));
  EXPECT_EQ(s().list(kVault).value().size(), sqlite() ? 0u : 2u);
  EXPECT_TRUE(refused(s().push_history(kVault, id(1), entry(kTooLarge)), "revision"));
  EXPECT_EQ(s().history(kVault, id(1)).value().size(), sqlite() ? 0u : 1u);
}

TEST_P(StoreBehaviour, ItemsRoundTripAndOrder) {
  // The higher id is put first, so the list order checked below must come from the ids and not
  // from the order of writing.
  ItemRecord high = record(0xf0, 3);
  ItemRecord low = record(0x01, 5, true);  // a tombstone: no envelopes
  low.updated_at = "";
  LocalItem pending{high, record(0xf0, 2), ItemState::Pending};
  // A time that belongs to the base alone: if the base's fields were read from the current record,
  // the round trip would show it.
  pending.base->updated_at = "then";
  LocalItem clean{low, low, ItemState::Clean};
  ASSERT_TRUE(s().put(kVault, pending));
  ASSERT_TRUE(s().put(kVault, clean));
  // Its id would sort between the two items of kVault, so a list() that ignored the vault would
  // show it in the middle.
  ASSERT_TRUE(s().put(id(0x43), LocalItem{record(0x02, 1), std::nullopt, ItemState::Pending}));

  EXPECT_EQ(s().get(kVault, high.item_id).value(), pending);
  EXPECT_EQ(s().get(kVault, low.item_id).value(), clean);
  EXPECT_EQ(s().list(kVault).value(), (std::vector<LocalItem>{clean, pending}));
  EXPECT_EQ(s().pending(kVault).value(), std::vector<LocalItem>{pending});

  // History is kept apart from the item: removing the item leaves its entries readable.
  ASSERT_TRUE(s().push_history(kVault, high.item_id, entry(2)));
  ASSERT_TRUE(s().remove(kVault, high.item_id));
  EXPECT_EQ(s().get(kVault, high.item_id).value(), std::nullopt);
  EXPECT_EQ(s().history(kVault, high.item_id).value(), std::vector<HistoryEntry>{entry(2)});
  EXPECT_EQ(s().list(id(0x43)).value().size(), 1u);
}

// Read in parts, the items are list()'s, each once, each at an index of its part below the
// part's size; a row that goes between two parts leaves the others as they were.
TEST_P(StoreBehaviour, ListInParts) {
  std::vector<LocalItem> want;
  // Written from 10 down to 1, the reverse of the order they are read in. Even numbers get a base
  // of revision 1, so item 4 has revisions 4 and 1 and is still Clean: put() stores the state it
  // is given without deriving it from the records.
  for (std::uint8_t i = 10; i > 0; --i) {
    const LocalItem item{record(i, i), i % 2 ? std::nullopt : std::optional(record(i, 1)),
                         ItemState::Clean};
    ASSERT_TRUE(s().put(kVault, item));
    want.push_back(item);
  }
  // An item of another vault, which must not turn up in any part.
  ASSERT_TRUE(s().put(id(0x43), LocalItem{record(0x20, 1), std::nullopt, ItemState::Pending}));
  std::sort(want.begin(), want.end(), [](const LocalItem& a, const LocalItem& b) {
    return a.current.item_id < b.current.item_id;
  });
  ASSERT_EQ(s().list(kVault).value(), want);
  // One item per part, a size that does not divide the ten, one that fits them exactly, and one
  // larger than all of them.
  for (const std::size_t most : {1, 3, 10, 64}) {
    const auto [got, parts] = in_parts(s(), kVault, most);
    EXPECT_EQ(got, want) << most;
    // The quotient rounded up is the fewest parts that can hold the items: for 3 it is (10 + 2) /
    // 3 = 4, for 64 it is 73 / 64 = 1. More parts than that are allowed.
    EXPECT_GE(parts, (want.size() + most - 1) / most) << most;
  }
  const auto gone = record(5, 1).item_id;  // neither in the first part nor the last
  const auto [got, parts] =
      in_parts(s(), kVault, 4, [&] { ASSERT_TRUE(s().remove(kVault, gone)); });
  // The removed item is expected to be missing from what was read, so the removal has to run
  // before the part that would hold it.
  std::erase_if(want, [&](const LocalItem& i) { return i.current.item_id == gone; });
  EXPECT_EQ(got, want);
}

TEST_P(StoreBehaviour, BaseOfRevisionZero) {
  LocalItem item{record(0x10, 4), record(0x10, 0), ItemState::Pending};
  ASSERT_TRUE(s().put(kVault, item));
  const auto got = s().get(kVault, item.current.item_id).value();
  // Stops here if the item is absent, since the lines below dereference the optional.
  ASSERT_TRUE(got.has_value());
  // Difference: a row without a positive base revision has no base; memory keeps the record.
  EXPECT_EQ(got->base.has_value(), !sqlite());
  // base_revision() is 0 both without a base and with a base of revision 0, so code that asks only
  // for this number sees no difference between the stores.
  EXPECT_EQ(got->base_revision(), 0u);
}

TEST_P(StoreBehaviour, CleanAndPendingWrites) {
  // The revision 9 given here is not kept: put_pending() takes the revision from the item's base,
  // and without a base it is 0.
  const ItemRecord fresh = record(0x20, 9);
  ASSERT_TRUE(s().put_pending(kVault, fresh));
  auto got = s().get(kVault, fresh.item_id).value().value();
  EXPECT_FALSE(got.base.has_value());
  EXPECT_EQ(got.current.revision, 0u);
  EXPECT_EQ(got.state, ItemState::Pending);

  const ItemRecord confirmed = record(0x30, 7);
  // put_clean() stores the one record twice, as current and as base, which makes its revision 7
  // the base revision of later edits.
  ASSERT_TRUE(s().put_clean(kVault, confirmed));
  got = s().get(kVault, confirmed.item_id).value().value();
  EXPECT_EQ(got, (LocalItem{confirmed, confirmed, ItemState::Clean}));
  EXPECT_EQ(got.base_revision(), 7u);

  // Same item, new content, and again a revision of 9 that must give way to the 7 of the confirmed
  // base.
  ItemRecord edit = record(0x30, 9);
  edit.payload = envelope(0x77);
  // The second round edits an item that is already Pending. Its base must remain the confirmed
  // record; taking the first edit as the base would lose what the server last confirmed.
  for (int i = 0; i < 2; ++i) {  // twice: the base and revision stay
    ASSERT_TRUE(s().put_pending(kVault, edit));
    got = s().get(kVault, edit.item_id).value().value();
    EXPECT_EQ(got.base, confirmed);
    EXPECT_EQ(got.current.revision, 7u);
    EXPECT_EQ(got.current.payload, edit.payload);
    EXPECT_EQ(got.state, ItemState::Pending);
  }
  const auto pending = s().pending(kVault).value();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].current.item_id, fresh.item_id);  // 0x20… before 0x30…
  EXPECT_EQ(pending[1].current.item_id, edit.item_id);
}

TEST_P(StoreBehaviour, HistoryKeepsTenNewest) {
  const Uuid a = id(0x50), b = id(0x51);
  // Eleven pushes drop the oldest: revision 1 goes, and the list runs from entry(11) at index 0 to
  // entry(2) at index 9.
  for (std::uint64_t r = 1; r <= 11; ++r)
    ASSERT_TRUE(s().push_history(kVault, a, entry(r)));
  // Exactly ten entries all stay. The limit counts per item, so these pushes must not push out any
  // of a's, which are read afterwards.
  for (std::uint64_t r = 1; r <= 10; ++r)
    ASSERT_TRUE(s().push_history(kVault, b, entry(r)));
  const auto ha = s().history(kVault, a).value();
  ASSERT_EQ(ha.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i)
    EXPECT_EQ(ha[i], entry(11 - i));
  EXPECT_EQ(s().history(kVault, b).value().size(), 10u);
}

TEST_P(StoreBehaviour, WipeForgetsEverything) {
  ASSERT_TRUE(s().put_meta("k", Bytes{1}));
  ASSERT_TRUE(s().put_vault(vault_row(1)));
  ASSERT_TRUE(s().put_clean(kVault, record(1, 1)));
  ASSERT_TRUE(s().push_history(kVault, id(1), entry(1)));
  ASSERT_TRUE(s().wipe());
  EXPECT_EQ(s().get_meta("k").value(), std::nullopt);
  EXPECT_TRUE(s().vaults().value().empty());
  EXPECT_TRUE(s().list(kVault).value().empty());
  EXPECT_TRUE(s().history(kVault, id(1)).value().empty());
  ASSERT_TRUE(s().put_vault(vault_row(1)));  // usable afterwards
  EXPECT_EQ(s().vaults().value().size(), 1u);
}

// A batch commits what its body wrote when the body succeeds; the operations that keep their own
// transaction still work inside one.
TEST_P(StoreBehaviour, BatchCommitsWhatItsBodyWrote) {
  // The row must exist beforehand: set_cursor() inside the batch would otherwise fail with not
  // found, and that failure would undo the batch.
  const VaultRow row = vault_row(1);
  ASSERT_TRUE(s().put_vault(row));
  ASSERT_TRUE(s().put_clean(kVault, record(2, 4)));
  const auto done = s().batch([&]() -> StoreResult<void> {
    EXPECT_TRUE(s().put_clean(kVault, record(1, 1)));
    // The clean record of revision 4 was written before the batch and becomes the base of this
    // edit, hence the base revision of 4 checked below.
    EXPECT_TRUE(s().put_pending(kVault, record(2, 0)));
    EXPECT_TRUE(s().push_history(kVault, id(1), entry(1)));
    // What the body returns decides the batch, so this last result is also the one that commits it
    // or takes it back.
    return s().set_cursor(row.vault_id, 8);
  });
  ASSERT_TRUE(done) << done.error().text();
  // The item id depends on the first argument of record() and not on the revision, so a record of
  // any revision serves to look the item up.
  EXPECT_EQ(s().get(kVault, record(1, 0).item_id).value()->current, record(1, 1));
  const auto pending = s().get(kVault, record(2, 0).item_id).value().value();
  EXPECT_EQ(pending.state, ItemState::Pending);
  EXPECT_EQ(pending.base_revision(), 4u);
  EXPECT_EQ(s().cursor(row.vault_id).value(), 8u);
  EXPECT_EQ(s().history(kVault, id(1)).value(), std::vector<HistoryEntry>{entry(1)});
}

// An error of the caller's own kind, made from a store error by its from().
struct Failure {
  std::string text;
  static Failure from(const StoreError& e) { return {e.text()}; }
};

// A body that fails takes back every kind of write it made, and its failure is the batch's
// result; a failing batch inside a batch takes back its own part only.
TEST_P(StoreBehaviour, BatchThatFailsLeavesNothing) {
  const VaultRow row = vault_row(1);
  ASSERT_TRUE(s().put_vault(row));
  ASSERT_TRUE(s().put_clean(kVault, record(2, 4)));
  ASSERT_TRUE(s().push_history(kVault, id(2), entry(3)));
  ASSERT_TRUE(s().put_meta("k", Bytes{1}));
  // A snapshot of all that the bodies below touch. A new kind of write added to them needs its
  // read added here, or a leftover of it would go unnoticed.
  const auto state = [&] {
    return std::tuple(s().vaults().value(), s().list(kVault).value(),
                      s().history(kVault, id(1)).value(), s().history(kVault, id(2)).value(),
                      s().get_meta("k").value(), s().get_meta("new").value());
  };
  const auto before = state();
  // Three bodies: new and overwritten values, then removals and a changed row, then a wipe. Each
  // starts from the same state only because the one before it was taken back.
  const std::function<void()> writes[] = {
      [&] {
        EXPECT_TRUE(s().put_clean(kVault, record(1, 1)));
        EXPECT_TRUE(s().put_pending(kVault, record(2, 0)));
        EXPECT_TRUE(s().set_cursor(row.vault_id, 8));
        EXPECT_TRUE(s().push_history(kVault, id(1), entry(1)));
        EXPECT_TRUE(s().push_history(kVault, id(2), entry(4)));
        EXPECT_TRUE(s().put_meta("new", Bytes{2}));
        EXPECT_TRUE(s().put_meta("k", Bytes{3}));
        EXPECT_TRUE(s().put_vault(vault_row(3)));
      },
      [&] {
        EXPECT_TRUE(s().remove(kVault, record(2, 0).item_id));
        EXPECT_TRUE(s().delete_meta("k"));
        VaultRow changed = row;
        changed.integrity_alarm = true;
        EXPECT_TRUE(s().put_vault(changed));
      },
      [&] { EXPECT_TRUE(s().wipe()); },
  };
  for (std::size_t i = 0; i < std::size(writes); ++i) {
    // The writes themselves succeed, so it is the returned error alone that undoes them. The
    // batch's error has the body's own type, Failure, rather than StoreError.
    const auto failed = s().batch([&]() -> std::expected<void, Failure> {
      writes[i]();
      return std::unexpected(Failure{"stopped"});
    });
    ASSERT_FALSE(failed) << i;
    EXPECT_EQ(failed.error().text, "stopped");
    EXPECT_EQ(state(), before) << i;
  }

  const auto done = s().batch([&]() -> StoreResult<void> {
    EXPECT_TRUE(s().put_clean(kVault, record(1, 1)));
    // The outer body looks at the inner failure and goes on without returning it, so the outer
    // batch still commits.
    const auto inner = s().batch([&]() -> StoreResult<void> {
      EXPECT_TRUE(s().push_history(kVault, id(1), entry(1)));
      EXPECT_TRUE(s().put_meta("new", Bytes{2}));
      // This removes a row the outer batch wrote but has not yet committed. Undoing the inner part
      // must bring that row back, so it has to return to the state at the inner start, not to the
      // one before the outer batch.
      EXPECT_TRUE(s().remove(kVault, record(1, 0).item_id));
      return std::unexpected(StoreError::io("inner"));
    });
    EXPECT_EQ(inner.error(), StoreError::io("inner"));
    return s().set_cursor(row.vault_id, 8);
  });
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(s().get(kVault, record(1, 0).item_id).value()->current, record(1, 1));
  EXPECT_TRUE(s().history(kVault, id(1)).value().empty());
  EXPECT_EQ(s().get_meta("new").value(), std::nullopt);
  EXPECT_EQ(s().cursor(row.vault_id).value(), 8u);
}

// Tells, once, that a writer had to wait: from a second connection's busy handler (another
// process's, as SQLite sees it), or from the memory store's own seam (another thread's).
class WaitSignal {
 public:
  void told() {
    // The busy handler may report more than once, and a second set_value() on a promise throws.
    std::call_once(once_, [&] { promise_.set_value(); });
  }
  // Returns at once if the signal has already come. Call it once only: a promise gives out its
  // future a single time.
  void wait() { promise_.get_future().wait(); }
  // SQLite passes the pointer registered with the handler and the number of earlier calls for the
  // same lock. A nonzero result makes it try again; zero makes the blocked call fail with
  // SQLITE_BUSY.
  static int busy(void* self, int attempts) {
    if (attempts == 0) static_cast<WaitSignal*>(self)->told();
    if (attempts >= 5000) return 0;  // as the store's own five-second timeout
    sqlite3_sleep(1);
    return 1;
  }

 private:
  std::once_flag once_;
  std::promise<void> promise_;
};

// No other writer comes between the operations of a batch: one that tries waits for its end.
TEST_P(StoreBehaviour, BatchHoldsOffOtherWriters) {
  // Declared before the second store, so it outlives the connection whose busy handler points to
  // it.
  WaitSignal waited;
  std::unique_ptr<Store> second;
  if (sqlite()) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "Vault" / "vault.sqlite").c_str(), &db), SQLITE_OK);
    auto store = SqliteStore::init(db);
    ASSERT_TRUE(store) << store.error().text();
    second = std::make_unique<SqliteStore>(std::move(*store));
    // A connection has a single busy handler, and setting a timeout replaces it, so this is
    // installed after init() has finished with the connection.
    sqlite3_busy_handler(db, &WaitSignal::busy, &waited);
  } else {
    static_cast<MemoryStore&>(s()).on_wait([&] { waited.told(); });
  }
  // For the database the rival writer is another connection; for memory it is another thread on
  // the same store.
  Store& other = second ? *second : s();
  const Uuid item = record(1, 0).item_id;
  // Declared outside the batch because it can be joined only after the batch ends: the thread is
  // waiting for that end, and a join inside the body would hold both up.
  std::thread writer;
  ASSERT_TRUE(s().batch([&]() -> StoreResult<void> {
    EXPECT_TRUE(s().put_clean(kVault, record(1, 1)));
    writer = std::thread([&] { ASSERT_TRUE(other.put_clean(kVault, record(1, 9))); });
    // Continues only once the writer has been held off. Without this the batch could finish before
    // the thread had even tried, and the test would prove nothing.
    waited.wait();
    EXPECT_TRUE(s().put_pending(kVault, record(1, 0)));
    // The base is still this batch's record of revision 1; a write let in between would have made
    // it 9.
    EXPECT_EQ(s().get(kVault, item).value()->base_revision(), 1u) << "a writer came between";
    return {};
  }));
  writer.join();
  // Once the batch is over the waiting write goes through and replaces the pending edit.
  EXPECT_EQ(s().get(kVault, item).value()->current, record(1, 9));
}

TEST_P(StoreBehaviour, TheVersionMovesWithEveryWriteOnly) {
  auto version = [&] { return s().version().value(); };
  const auto rec = record(1, 5);
  // The order matters: the key and the item exist when they are deleted, and the vault row exists
  // when its cursor is set.
  const std::function<StoreResult<void>()> writes[] = {
      [&] { return s().put_meta("k", Bytes{1}); },
      [&] { return s().delete_meta("k"); },
      [&] { return s().put_vault(vault_row(1)); },
      [&] { return s().put_clean(kVault, rec); },
      [&] { return s().put_pending(kVault, rec); },
      [&] { return s().push_history(kVault, rec.item_id, entry(1)); },
      [&] { return s().remove(kVault, rec.item_id); },
      [&] { return s().set_cursor(vault_row(1).vault_id, 8); },
      [&] { return s().wipe(); },
  };
  auto before = version();
  for (std::size_t i = 0; i < std::size(writes); ++i) {
    ASSERT_TRUE(writes[i]().has_value()) << i;
    const auto after = version();
    // Each version is compared with the one just before it, and only for being different: nothing
    // here expects versions to grow.
    EXPECT_NE(after, before) << "write " << i;
    before = after;
  }
  ASSERT_TRUE(s().list(kVault));
  // True means that the read succeeded, not that the key exists: the wipe above removed it.
  ASSERT_TRUE(s().get_meta("k"));
  EXPECT_EQ(version(), before);
}

// What a cache of list() keys on: every write of items moves it, a rolled-back batch included,
// and no other write of this store does.
TEST_P(StoreBehaviour, TheItemsVersionMovesWithItemWritesOnly) {
  // The same name as in the test above, but this one reads items_version().
  auto version = [&] { return s().items_version().value(); };
  const auto row = vault_row(1);
  const auto rec = record(1, 5);
  // Written before the first reading so that set_cursor() below has a row to change.
  ASSERT_TRUE(s().put_vault(row));
  const std::function<StoreResult<void>()> others[] = {
      [&] { return s().put_meta("k", Bytes{1}); },
      [&] { return s().delete_meta("k"); },
      [&] { return s().put_vault(row); },
      [&] { return s().set_cursor(row.vault_id, 8); },
      [&] { return s().push_history(kVault, rec.item_id, entry(1)); },
  };
  const std::function<StoreResult<void>()> item_writes[] = {
      [&] { return s().put_clean(kVault, rec); },
      [&] { return s().put_pending(kVault, record(1, 0)); },
      [&] {
        return s().put(kVault, LocalItem{rec, std::nullopt, ItemState::Pending});
      },
      [&] { return s().remove(kVault, rec.item_id); },
      [&] { return s().batch([&] { return s().put_clean(kVault, rec); }); },
      [&]() -> StoreResult<void> {
        StoreVersion inside;
        // An exception thrown by the body also takes the batch back, and then passes on to the
        // caller.
        EXPECT_THROW(s().batch([&]() -> StoreResult<void> {
          EXPECT_TRUE(s().put_clean(kVault, record(2, 3)));
          inside = version();
          throw std::runtime_error("stopped");
        }),
                     std::runtime_error);
        // The write is rolled back: what was read inside the batch is gone.
        EXPECT_FALSE(s().get(kVault, record(2, 3).item_id).value().has_value());
        // A cache filled inside the batch is keyed on `inside` and holds a row that no longer
        // exists. If the version returned to that value, the cache would pass for current.
        EXPECT_NE(version(), inside);
        return {};
      },
      [&] { return s().wipe(); },
  };
  auto before = version();
  for (std::size_t i = 0; i < std::size(others); ++i) {
    ASSERT_TRUE(others[i]().has_value()) << i;
    // `before` is not moved on in this loop, so all these writes are held against the one reading
    // taken before them.
    EXPECT_EQ(version(), before) << "write " << i;
  }
  for (std::size_t i = 0; i < std::size(item_writes); ++i) {
    ASSERT_TRUE(item_writes[i]().has_value()) << i;
    const auto after = version();
    EXPECT_NE(after, before) << "item write " << i;
    before = after;
  }
}

// What a cache reads again after writes: the items written since its reading of the items
// version, in this vault, each once, including those of a rolled-back batch; nothing known
// after a wipe.
TEST_P(StoreBehaviour, ItemChangesNameTheItemsWrittenSince) {
  // The returned version must match the store's present one, so that a cache can keep it as the
  // `since` of its next call. Items of nullopt mean that the changes are not known and everything
  // has to be read again.
  const auto changes = [&](const StoreVersion& since) {
    auto c = s().item_changes(kVault, since).value();
    EXPECT_EQ(c.version, s().items_version().value());
    return c.items;
  };
  ASSERT_TRUE(s().put_clean(kVault, record(7, 1)));
  const auto start = s().items_version().value();
  EXPECT_EQ(changes(start), std::vector<Uuid>{});
  ASSERT_TRUE(s().put_clean(kVault, record(5, 1)));
  ASSERT_TRUE(s().put_clean(id(0x43), record(6, 1)));  // another vault
  ASSERT_TRUE(s().put_pending(kVault, record(3, 0)));
  ASSERT_TRUE(s().put_clean(kVault, record(5, 2)));
  ASSERT_TRUE(s().remove(kVault, record(7, 1).item_id));
  ASSERT_TRUE(s().put_meta("k", Bytes{1}));
  const auto middle = s().items_version().value();
  // Item 5 was written twice and is named once, item 7 is named because it was removed, and item 6
  // belongs to another vault. The ids come in ascending order although the writes ran 5, 3, 5, 7.
  EXPECT_EQ(changes(start),
            (std::vector<Uuid>{record(3, 0).item_id, record(5, 1).item_id, record(7, 1).item_id}));
  StoreVersion inside;
  EXPECT_THROW(s().batch([&]() -> StoreResult<void> {
    EXPECT_TRUE(s().put_clean(kVault, record(9, 1)));
    // Read after the write of item 9 but before it is undone. A reader holding this version has
    // seen the item, so the changes since then must name it for the reader to drop it.
    inside = s().items_version().value();
    throw std::runtime_error("stopped");
  }),
               std::runtime_error);
  EXPECT_EQ(changes(middle), std::vector<Uuid>{record(9, 1).item_id});
  // What a reader saw inside the batch is gone.
  EXPECT_EQ(changes(inside), std::vector<Uuid>{record(9, 1).item_id});
  ASSERT_TRUE(s().wipe());
  EXPECT_EQ(changes(middle), std::nullopt);
  // A reading taken after the wipe is a valid start again: no changes yet, rather than unknown
  // ones.
  EXPECT_EQ(changes(s().items_version().value()), std::vector<Uuid>{});
}

INSTANTIATE_TEST_SUITE_P(BothStores, StoreBehaviour, ::testing::Values(Kind::Sqlite, Kind::Memory),
                         [](const auto& p) {
                           // Gives the runs readable names ending in /Sqlite or /Memory in place
                           // of an index. GoogleTest requires these names to be unique and free of
                           // spaces and punctuation.
                           return p.param == Kind::Sqlite ? "Sqlite" : "Memory";
                         });

// A plain TEST, since the text of an error needs no store. The prefix is the same one that the
// out-of-range refusals are compared with.
TEST(StoreErrorText, Io) {
  EXPECT_EQ(StoreError::io("disk full").text(), "storage I/O: disk full");
}

}  // namespace
}  // namespace nb_store
