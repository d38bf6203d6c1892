// Applying pulled records to the local copies, on both stores, inside and outside a batch.
#include <gtest/gtest.h>
#include "fixtures.hpp"
#include "nb_engine/context.hpp"
#include "nb_store/sqlite_store.hpp"
#include "nb_test/temp_dir.hpp"

namespace nb_engine {
namespace {

using nb_store::ItemState;
using nb_store::LocalItem;

// Sqlite and SqliteBatch open the same kind of store; they differ only in apply(), which wraps the
// call in a batch for SqliteBatch.
enum class Kind { Memory, Sqlite, SqliteBatch };

// Each TEST_P below runs once per Kind on a fresh fixture. A test puts a local state into the
// store, passes one or more pulled records through apply(), then compares the stored item, its
// history and the run report.
class Apply : public ::testing::TestWithParam<Kind> {
 protected:
  Apply() : v(make_store()) {}
  // The body of a destructor runs before the members are destroyed, so these references to the
  // store are dropped while dir_, which holds the database file, still exists.
  ~Apply() override {
    v.context.store.reset();
    v.store.reset();
  }

  // Called from the constructor's initializer of v, so it may use only what is built before v:
  // dir_ is, report and item are not.
  std::shared_ptr<nb_store::Store> make_store() {
    if (GetParam() == Kind::Memory) return std::make_shared<nb_store::MemoryStore>();
    auto s = nb_store::SqliteStore::open(dir_ / "vault.sqlite");
    EXPECT_TRUE(s.has_value());
    return std::make_shared<nb_store::SqliteStore>(std::move(*s));
  }

  // Each call in a test adds to the same report, so the counts checked at the end of a test cover
  // all its calls.
  SyncResult<void> apply(const ItemRecord& pulled) {
    if (GetParam() != Kind::SqliteBatch) {
      return v.context.apply_remote(v.vault_id, v.key, pulled, report);
    }
    // The lambda hands its result through batch(), so a test sees success or an error in the same
    // way as without a batch.
    return v.store->batch(
        [&] { return v.context.apply_remote(v.vault_id, v.key, pulled, report); });
  }

  // Stores a pending local edit over a synced base.
  void pending_over_base(const Uuid& id, std::string_view base, std::uint64_t base_revision,
                         std::string_view edit) {
    // The edit is stored under the revision of its base, since it has none of its own from the
    // server: with base_revision 10, both current and base say 10.
    const ItemRecord b = v.sealed(id, base, base_revision);
    ASSERT_TRUE(v.store->put(v.vault_id,
                             LocalItem{v.sealed(id, edit, base_revision), b, ItemState::Pending}));
  }

  std::size_t history_size(const Uuid& id) { return v.store->history(v.vault_id, id)->size(); }

  // Must stay declared before v: members are built in declaration order, and building v opens the
  // database in this directory.
  nb_test::TempDir dir_;
  test::Vault v;
  SyncRunReport report;
  const Uuid item = Uuid::v4();
};

TEST_P(Apply, NewItemIsStoredCleanAndAgainChangesNothing) {
  const ItemRecord pulled = v.sealed(item, R"({"seq":1})", 3);
  ASSERT_TRUE(apply(pulled));
  EXPECT_EQ(v.stored(item), (LocalItem{pulled, pulled, ItemState::Clean}));
  // The second pull carries revision 3, which the stored base already has, so it succeeds without
  // a change.
  ASSERT_TRUE(apply(pulled));
  EXPECT_EQ(v.stored(item), (LocalItem{pulled, pulled, ItemState::Clean}));
  EXPECT_EQ(report, SyncRunReport{});
}

TEST_P(Apply, RevisionTheBaseHasIsDroppedBeforeDecryption) {
  ASSERT_TRUE(v.store->put_clean(v.vault_id, v.sealed(item, R"({"seq":2})", 5)));
  const LocalItem before = v.stored(item);
  // Lower in seq than the stored copy as well as damaged, so success shows that the revision is
  // compared before anything else: 5 against the base's 5, then 4 against 5.
  ItemRecord old = v.sealed(item, R"({"seq":1})", 5);
  old.payload->ct[0] ^= 1;  // would raise an alarm if it were opened
  ASSERT_TRUE(apply(old));
  old.revision = 4;
  ASSERT_TRUE(apply(old));
  EXPECT_EQ(v.stored(item), before);
}

// Its own envelopes at a higher revision leave the item at the revision it first held them at,
// clean or pending; the same plaintext sealed anew is another record and is taken.
TEST_P(Apply, BaseServedAgainAtAHigherRevisionKeepsItsRevision) {
  const ItemRecord base = v.sealed(item, R"({"seq":2})", 5);
  ASSERT_TRUE(v.store->put_clean(v.vault_id, base));
  const Uuid edited = Uuid::v4();
  pending_over_base(edited, R"({"seq":2})", 5, R"({"seq":3,"title":"mine"})");
  // The first id is a clean item, the second one has a pending edit; both have a base at revision
  // 5.
  for (const Uuid& id : {item, edited}) {
    const LocalItem before = v.stored(id);
    ItemRecord again = *before.base;
    // 9 is above the base's 5, so the revision check lets the record through and only its
    // unchanged envelopes tell that it is the base again.
    again.revision = 9;
    ASSERT_TRUE(apply(again));
    EXPECT_EQ(v.stored(id), before);
  }
  // The seq is still 2, equal to that of the base: an equal seq is accepted, only a lower one
  // counts as an older version.
  const ItemRecord resealed = v.sealed(item, R"({"seq":2})", 10);
  ASSERT_TRUE(apply(resealed));
  EXPECT_EQ(v.stored(item), (LocalItem{resealed, resealed, ItemState::Clean}));
  EXPECT_EQ(report, SyncRunReport{});
}

// Without a local edit there is nothing to merge: the pulled record becomes both current and base.
TEST_P(Apply, CleanItemTakesTheNewerRecord) {
  ASSERT_TRUE(v.store->put_clean(v.vault_id, v.sealed(item, R"({"seq":1})", 5)));
  const ItemRecord pulled = v.sealed(item, R"({"seq":2})", 6);
  ASSERT_TRUE(apply(pulled));
  EXPECT_EQ(v.stored(item), (LocalItem{pulled, pulled, ItemState::Clean}));
}

// A remote edit beats the pending local deletion and brings the item back; a remote deletion
// agrees with it, and the server's tombstone replaces the local one. Either way nothing is left to
// push.
TEST_P(Apply, PendingDeletionMeetsRemoteEditOrDeletion) {
  const Uuid other = Uuid::v4();
  for (const Uuid& id : {item, other}) {
    ASSERT_TRUE(v.store->put_clean(v.vault_id, v.sealed(id, R"({"seq":1})", 5)));
    ASSERT_TRUE(v.store->put_pending(v.vault_id, v.tomb(id, 2, 0)));
  }
  const ItemRecord edit = v.sealed(item, R"({"seq":3})", 6);
  ASSERT_TRUE(apply(edit));
  EXPECT_EQ(v.stored(item), (LocalItem{edit, edit, ItemState::Clean}));
  const ItemRecord deletion = v.tomb(other, 3, 7);
  ASSERT_TRUE(apply(deletion));
  EXPECT_EQ(v.stored(other), (LocalItem{deletion, deletion, ItemState::Clean}));
  // Only the item that came back is listed, and taking one side whole does not count as a merge.
  EXPECT_EQ(report.restored_items, std::vector<Uuid>{item});
  EXPECT_EQ(report.merged, 0u);
}

TEST_P(Apply, LocalEditSurvivesARemoteDeletion) {
  pending_over_base(item, R"({"seq":3,"title":"a"})", 10, R"({"seq":4,"title":"b"})");
  const ItemRecord deletion = v.tomb(item, 6, 12);
  ASSERT_TRUE(apply(deletion));
  const LocalItem after = v.stored(item);
  EXPECT_EQ(after.state, ItemState::Pending);
  // The deletion becomes the new base and the edit stays pending on top of it, at the deletion's
  // revision 12.
  EXPECT_EQ(after.base, deletion);
  EXPECT_EQ(after.current.revision, 12u);
  EXPECT_FALSE(after.current.deleted);
  EXPECT_EQ(after.current.updated_by, v.device_id);
  // The seq is one above the higher of both sides: the edit had 4, the tombstone 6, so 7.
  EXPECT_EQ(v.text_of(after.current), R"({"seq":7,"title":"b"})");
  EXPECT_EQ(report.restored_items, std::vector<Uuid>{item});
}

TEST_P(Apply, BothSidesChangedDifferentMembers) {
  pending_over_base(item, R"({"seq":3,"modified_at":100,"title":"a","notes":"n"})", 10,
                    R"({"seq":4,"modified_at":150,"title":"mine","notes":"n"})");
  ASSERT_TRUE(
      apply(v.sealed(item, R"({"seq":5,"modified_at":120,"title":"a","notes":"theirs"})", 11)));
  const LocalItem after = v.stored(item);
  EXPECT_EQ(after.state, ItemState::Pending);
  EXPECT_EQ(after.current.revision, 11u);
  EXPECT_EQ(after.base->revision, 11u);
  // Each side's change is kept. modified_at is the later of 150 and 120, seq is max(4, 5) + 1 = 6,
  // and the members come out in alphabetical order.
  EXPECT_EQ(v.text_of(after.current),
            R"({"modified_at":150,"notes":"theirs","seq":6,"title":"mine"})");
  // modified_at differs on both sides too, but that alone is no conflict, so no copy goes to
  // history.
  EXPECT_EQ(history_size(item), 0u);
  EXPECT_EQ(report.merged, 1u);
}

TEST_P(Apply, ConflictGoesToTheLaterSideAndTheLoserToHistory) {
  struct Row {
    int local_modified, remote_modified;
    std::string_view title;
    // Equal times go to the remote side, so the local edit lands in history; at 101 against 100
    // the local title wins and the pulled record lands there.
    bool local_in_history;
  } rows[] = {{100, 100, "theirs", true}, {101, 100, "mine", false}};
  for (const auto& row : rows) {
    const Uuid id = Uuid::v4();
    pending_over_base(
        id, R"({"seq":1,"title":"a"})", 10,
        R"({"seq":2,"title":"mine","modified_at":)" + std::to_string(row.local_modified) + "}");
    // Read before apply(), which replaces this copy; its payload is needed for the history check.
    const ItemRecord local = v.stored(id).current;
    const ItemRecord pulled = v.sealed(
        id,
        R"({"seq":2,"title":"theirs","modified_at":)" + std::to_string(row.remote_modified) + "}",
        11);
    ASSERT_TRUE(apply(pulled));
    const auto history = v.store->history(v.vault_id, id).value();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].payload, row.local_in_history ? *local.payload : *pulled.payload);
    const LocalItem after = v.stored(id);
    if (row.local_in_history) {
      // The merge is the pulled plaintext but for seq: the local edit is absorbed.
      EXPECT_EQ(after, (LocalItem{pulled, pulled, ItemState::Clean}));
    } else {
      EXPECT_EQ(after.state, ItemState::Pending);
      // Both sides had seq 2, so the merged text gets 3, above either of them.
      EXPECT_EQ(v.text_of(after.current), R"({"modified_at":101,"seq":3,"title":"mine"})");
    }
  }
  // The absorbed edit of the first row counts as a merge too.
  EXPECT_EQ(report.merged, 2u);
}

TEST_P(Apply, RemovalsMergeByTheTable) {
  // Local removed notes that the remote left alone: it stays removed.
  pending_over_base(item, R"({"seq":1,"notes":"n","title":"a"})", 10, R"({"seq":2,"title":"a"})");
  ASSERT_TRUE(apply(v.sealed(item, R"({"seq":2,"notes":"n","title":"b"})", 11)));
  // Neither side has a modified_at, which the merge treats as 0 and writes out.
  EXPECT_EQ(v.text_of(v.stored(item).current), R"({"modified_at":0,"seq":3,"title":"b"})");
  // Remote removed notes that local changed: a conflict, the tie goes to the remote side.
  const Uuid other = Uuid::v4();
  pending_over_base(other, R"({"seq":1,"notes":"n"})", 10, R"({"seq":2,"notes":"changed"})");
  // Carries modified_at 0 because the merge writes that member: the merged text then differs from
  // this one in seq alone, and the item ends up clean.
  const ItemRecord pulled = v.sealed(other, R"({"seq":2,"modified_at":0})", 11);
  ASSERT_TRUE(apply(pulled));
  EXPECT_EQ(v.stored(other), (LocalItem{pulled, pulled, ItemState::Clean}));
  EXPECT_EQ(history_size(other), 1u);
}

// The records made for the table have revision 11, above the base's 10, so none is dropped as
// already known and each has to be stopped by a later check.
TEST_P(Apply, HostileRecordsRaiseAlarmsAndWriteNothing) {
  pending_over_base(item, R"({"seq":5,"title":"a"})", 10, R"({"seq":6,"title":"b"})");
  const LocalItem before = v.stored(item);
  const std::string prefix = "item " + item.to_string() + ": ";

  test::Vault elsewhere;  // another vault and key: its envelopes do not open here
  ItemRecord foreign = elsewhere.sealed(item, R"({"seq":9})", 11);
  ItemRecord flipped = v.sealed(item, R"({"seq":9})", 11);
  flipped.payload->ct[3] ^= 0x40;
  // Sealed properly, but the text lacks its closing brace; a plaintext that does not parse is
  // reported with the same reason as an envelope that does not open.
  ItemRecord not_json = v.sealed_bytes(item, "{\"seq\":9", 11);
  // Seq 4 is measured against the base's 5, not against the pending edit's 6, as the expected
  // reason shows.
  ItemRecord replayed = v.sealed(item, R"({"seq":4,"title":"old"})", 11);
  ItemRecord no_ciphertext = v.sealed(item, R"({"seq":9})", 11);
  no_ciphertext.payload.reset();
  ItemRecord bare_delete;
  bare_delete.item_id = item;
  bare_delete.revision = 11;
  bare_delete.deleted = true;
  // A genuine tombstone whose outer flag was changed: the flag has to agree with the deletion
  // stated inside the envelope.
  ItemRecord live_tomb = v.tomb(item, 9, 11);
  live_tomb.deleted = false;
  const Uuid another = Uuid::v4();
  ItemRecord other_tomb = v.tomb(another, 9, 11);  // sealed for the other item
  // Envelopes are bound to the id they were sealed for, so under this id the tombstone does not
  // open.
  other_tomb.item_id = item;
  struct Row {
    const ItemRecord& pulled;
    std::string reason;
  } rows[] = {
      {foreign, "envelope does not authenticate"},
      {flipped, "envelope does not authenticate"},
      {not_json, "envelope does not authenticate"},
      {replayed, "server re-served an older version of the item (seq 4 after seq 5)"},
      {no_ciphertext, "live record without ciphertext"},
      {bare_delete, "tombstone without ciphertext (unauthenticated delete)"},
      {live_tomb, "deleted flag does not match the sealed plaintext"},
      {other_tomb, "envelope does not authenticate"},
  };
  for (const auto& row : rows) {
    const auto r = apply(row.pulled);
    ASSERT_FALSE(r.has_value()) << row.reason;
    EXPECT_EQ(r.error(), SyncError(SyncError::IntegrityAlarm{v.vault_id, prefix + row.reason}));
    // Checked after each row, which also ensures that the next row starts from the same pending
    // edit.
    EXPECT_EQ(v.stored(item), before) << row.reason;
  }
  EXPECT_EQ(history_size(item), 0u);

  // A tombstone of another item, sealed for this one, for an item this device never saw.
  const Uuid fresh = Uuid::v4();
  auto tomb_plain =
      test::parsed(R"({"deleted":true,"id":")" + another.to_string() + R"(","seq":1})");
  // Sealed under the id of fresh, so the envelope opens; only the id inside the plaintext gives
  // the mismatch away.
  auto named_wrong = seal_record(v.account_id, v.vault_id, v.key, fresh, tomb_plain, v.device_id,
                                 nb_sync::unix_now());
  // Set to match the sealed text, so that the check of the flag passes and the check of the id is
  // reached.
  named_wrong->deleted = true;
  named_wrong->revision = 3;
  const auto r = apply(*named_wrong);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "integrity alarm on vault " + v.vault_id.to_string() +
                                       ": item " + fresh.to_string() +
                                       ": tombstone names another item");
  EXPECT_FALSE(v.store->get(v.vault_id, fresh)->has_value());
  EXPECT_EQ(report, SyncRunReport{});
}

// An alarm accuses the server's data. Here the pulled records are sound and the local copy is at
// fault, so the errors are of other kinds: Crypto for a base that does not open, Protocol for a
// copy with nothing in it.
TEST_P(Apply, LocalCopiesThatCannotBeUsedAreErrorsNotAlarms) {
  // A base that does not open.
  ASSERT_TRUE(v.store->put_clean(v.vault_id, v.sealed_bytes(item, "not json", 4)));
  // Revision 5 is above the base's 4, so the base has to be opened to compare the two.
  auto r = apply(v.sealed(item, R"({"seq":2})", 5));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<SyncError::Crypto>()) << r.error().to_string();

  // A live pending copy without envelopes.
  const Uuid other = Uuid::v4();
  LocalItem empty{ItemRecord{}, std::nullopt, ItemState::Pending};
  empty.current.item_id = other;
  ASSERT_TRUE(v.store->put(v.vault_id, empty));
  r = apply(v.sealed(other, R"({"seq":2})", 5));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), SyncError(SyncError::Protocol{"empty item"}));
  EXPECT_EQ(v.stored(other), empty);
}

// Gives the last part of each test's name, as in
// BothStores/Apply.CleanItemTakesTheNewerRecord/Sqlite. GoogleTest needs these names to be unique,
// not empty, and made of letters, digits or underscores.
std::string kind_name(const ::testing::TestParamInfo<Kind>& param) {
  switch (param.param) {
    case Kind::Memory:
      return "Memory";
    case Kind::Sqlite:
      return "Sqlite";
    case Kind::SqliteBatch:
      return "SqliteBatch";
  }
  return "";
}

// A new Kind needs an entry here to be run and a case in kind_name() to get a name.
INSTANTIATE_TEST_SUITE_P(BothStores, Apply,
                         ::testing::Values(Kind::Memory, Kind::Sqlite, Kind::SqliteBatch),
                         kind_name);

}  // namespace
}  // namespace nb_engine
