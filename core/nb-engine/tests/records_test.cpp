// Sealing and opening plaintexts, the next sequence number, history entries, the server's view,
// confirmed pushes and legacy deletions.
#include "nb_engine/records.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "nb_model/item.hpp"
#include "utc_text.hpp"

namespace nb_engine {
namespace {

using nb_store::ItemState;
using nb_store::LocalItem;
using test::parsed;

TEST(Sealing, PlaintextIsSealedCompactWithSortedKeysAndOpensAgain) {
  test::Vault v;
  const Uuid item = Uuid::v4();
  const auto r = seal_record(v.account_id, v.vault_id, v.key, item,
                             parsed(R"({"title":"x", "seq": 2, "a":[1.0,-0]})"), v.device_id,
                             nb_sync::unix_now());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->item_id, item);
  // Sealing leaves the revision at 0; a number comes in with the server's copy, as the Confirm
  // tests below show.
  EXPECT_EQ(r->revision, 0u);
  EXPECT_FALSE(r->deleted);
  EXPECT_EQ(r->updated_by, v.device_id);
  // A 'd' stands for one digit and other characters for themselves. The length is asserted first
  // so that the loop cannot read past the end of the text.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  ASSERT_EQ(r->updated_at.size(), kShape.size()) << r->updated_at;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char c = r->updated_at[i];
    EXPECT_TRUE(kShape[i] == 'd' ? c >= '0' && c <= '9' : c == kShape[i]) << r->updated_at;
  }
  // The exact bytes that were sealed.
  const auto bytes = nb_crypto::open_item(v.account_id, v.vault_id, item, v.key,
                                          {*r->wrapped_item_key, *r->payload});
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), R"({"a":[1.0,-0],"seq":2,"title":"x"})");
  EXPECT_EQ(v.text_of(*r), R"({"a":[1.0,-0],"seq":2,"title":"x"})");
}

// Plaintexts re-sealed by the engine come out in key order; the item reader must still read them.
TEST(Sealing, ItemReaderReadsAResealedItem) {
  test::Vault v;
  nb_model::Item item = nb_model::Item::create("Mail", 1700000000);
  item.username = "me@example.org";
  item.password = nb_base::SecretString("hunter2");
  item.urls = {"https://example.org"};
  item.tags = {"work"};
  item.seq = 4;
  // A member the item reader has no field for, with a number whose last zero would be lost if it
  // went through a double. It has to survive sealing, opening and reading.
  item.extra["zz_future"] = nb_base::json::parse(R"({"b":1.50})").value();
  const auto text = item.to_json();
  const auto r = seal_record(v.account_id, v.vault_id, v.key, item.id, parsed(text.view()),
                             v.device_id, nb_sync::unix_now());
  ASSERT_TRUE(r.has_value());
  const auto opened = open_sealed(v.account_id, v.vault_id, v.key, *r);
  // The result has two layers: the outer one says whether opening worked, the inner one whether
  // there was a payload to open.
  ASSERT_TRUE(opened.has_value() && opened->has_value());
  const auto sorted = (*opened)->to_json();
  // If sealing had kept the member order, the reader would see its own output again and the rest
  // of the test would prove nothing.
  ASSERT_NE(sorted.view(), text.view());  // the member order did change
  const auto back = nb_model::Item::from_json(sorted.view());
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, item);
}

TEST(Sealing, OpenRefusesWhatDoesNotOpenOrIsNotJson) {
  test::Vault v;
  const Uuid item = Uuid::v4();
  ItemRecord record = v.sealed(item, R"({"seq":1})", 3);

  // A record without a payload is a success that holds no value, so callers have to tell it apart
  // from a failure.
  ItemRecord no_payload = record;
  no_payload.payload.reset();
  auto none = open_sealed(v.account_id, v.vault_id, v.key, no_payload);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // Sealed for this item in another vault: the additional data does not match.
  auto other = open_sealed(v.account_id, Uuid::v4(), v.key, record);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().to_string(), "crypto: decryption failed (wrong key or tampered data)");

  // These bytes are sealed correctly and do decrypt; the stray x after the value is what fails.
  // The error is still of the Crypto kind, and the "item JSON: " prefix tells it from a failed
  // decryption.
  auto not_json =
      open_sealed(v.account_id, v.vault_id, v.key, v.sealed_bytes(item, R"({"seq":1} x)", 3));
  ASSERT_FALSE(not_json.has_value());
  ASSERT_TRUE(not_json.error().is<SyncError::Crypto>());
  EXPECT_TRUE(not_json.error().get_if<SyncError::Crypto>()->message.starts_with("item JSON: "))
      << not_json.error().to_string();

  // White space after the one value is allowed.
  auto spaced =
      open_sealed(v.account_id, v.vault_id, v.key, v.sealed_bytes(item, "{\"seq\":1}\n ", 3));
  ASSERT_TRUE(spaced.has_value() && spaced->has_value());
}

TEST(Sealing, TombstoneIsASealedDeletion) {
  test::Vault v;
  const Uuid item = Uuid::v4();
  // The writer is not the fixture's device, so the check of updated_by shows that the argument is
  // used.
  const Uuid writer = Uuid::v4();
  const auto t =
      seal_tombstone(v.account_id, v.vault_id, v.key, item, 12, writer, nb_sync::unix_now());
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(t->deleted);
  EXPECT_EQ(t->revision, 0u);
  EXPECT_EQ(t->updated_by, writer);
  // The id and the deletion mark are inside the sealed text too, not just in the record's open
  // fields. The seq is the 12 passed in, while the record's revision stays 0.
  EXPECT_EQ(v.text_of(*t), R"({"deleted":true,"id":")" + item.to_string() + R"(","seq":12})");
}

TEST(Sealing, UtcTextOfRecords) {
  // Times before 1970 are raised to the epoch, so -86400 prints the same text as 0. 253402300799
  // is the last second of the year 9999; one more would need a fifth digit, and the result is an
  // empty text from there on.
  struct Row {
    std::int64_t seconds;
    std::string_view text;
  } rows[] = {
      {1714555800, "2024-05-01T09:30:00Z"},
      {0, "1970-01-01T00:00:00Z"},
      {-86400, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, ""},
      {INT64_MAX, ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(rfc3339_utc(row.seconds), row.text) << row.seconds;
  }
}

TEST(Sealing, CryptoErrorBecomesCrypto) {
  // The conversion keeps the crypto error's own message behind the "crypto: " prefix.
  const SyncError e = crypto(nb_crypto::CryptoError::Encrypt);
  ASSERT_TRUE(e.is<SyncError::Crypto>());
  EXPECT_EQ(e.to_string(), "crypto: encryption failed");
}

TEST(NextLocalVersion, OneAboveEverySeqSeen) {
  test::Vault v;
  const Uuid absent = Uuid::v4();
  // An item that the store does not hold starts at 1.
  EXPECT_EQ(next_local_version(*v.store, v.account_id, v.vault_id, v.key, absent), 1u);

  // The result is one more than the higher seq of the two copies, with 0 for a copy that is absent
  // or has no seq: 7 and 9 give 10, 11 and 9 give 12. At the largest 64-bit number it stays there,
  // because wrapping to 0 would make the newest version look like the oldest.
  struct Row {
    const char* what;
    std::optional<std::string_view> current;  // none: a deletion without envelopes
    std::optional<std::string_view> base;     // none: no base copy
    std::uint64_t next;
  } rows[] = {
      {"base above current", R"({"seq":7})", R"({"seq":9})", 10},
      {"current above base", R"({"seq":11})", R"({"seq":9})", 12},
      {"never synced", R"({"seq":3})", std::nullopt, 4},
      {"no seq anywhere", R"({"t":1})", std::nullopt, 1},
      {"legacy deletion over a base", std::nullopt, R"({"seq":5})", 6},
      {"saturates", R"({"seq":18446744073709551615})", R"({"seq":1})", UINT64_MAX},
  };
  for (const auto& row : rows) {
    const Uuid item = Uuid::v4();
    LocalItem local;
    if (row.current) {
      local.current = v.sealed(item, *row.current, 0);
    } else {
      // A deletion without envelopes has no text to read a seq from, so the base's 5 alone decides
      // and the next number is 6.
      local.current.item_id = item;
      local.current.deleted = true;
    }
    if (row.base) local.base = v.sealed(item, *row.base, 4);
    local.state = ItemState::Pending;
    ASSERT_TRUE(v.store->put(v.vault_id, local));
    EXPECT_EQ(next_local_version(*v.store, v.account_id, v.vault_id, v.key, item), row.next)
        << row.what;
  }
}

TEST(NextLocalVersion, CopyThatDoesNotOpenIsAnError) {
  test::Vault v;
  const Uuid item = Uuid::v4();
  // The record decrypts but holds no JSON. Counting it as seq 0 would hand out a number that may
  // already be used, so the whole call has to fail.
  ASSERT_TRUE(v.store->put_clean(v.vault_id, v.sealed_bytes(item, "not json", 1)));
  const auto r = next_local_version(*v.store, v.account_id, v.vault_id, v.key, item);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<SyncError::Crypto>());
}

TEST(HistoryEntry, TakesBothEnvelopesAndTheTime) {
  test::Vault v;
  const ItemRecord r = v.sealed(Uuid::v4(), "{}", 8);
  // The time is the caller's and is stored as given; the record's own updated_at plays no part.
  const auto entry = history_entry(r, 1'700'000'000);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->revision, 8u);
  EXPECT_EQ(entry->wrapped_item_key, *r.wrapped_item_key);
  EXPECT_EQ(entry->payload, *r.payload);
  EXPECT_EQ(entry->saved_at, 1'700'000'000);

  ItemRecord legacy = r;
  // One missing envelope is enough for there to be no entry, even though the payload is still
  // present.
  legacy.wrapped_item_key.reset();
  EXPECT_FALSE(history_entry(legacy, 1'700'000'000).has_value());
}

TEST(ServerView, BaseCopiesInItemOrderWithoutNeverPushedItems) {
  test::Vault v;
  Uuid a, b, c;
  // The first bytes fix the id order a, b, c. The items are stored as c, b, a, so the order of the
  // result cannot come from the order of insertion.
  a.bytes[0] = 1, b.bytes[0] = 2, c.bytes[0] = 3;
  ASSERT_TRUE(v.store->put_clean(v.vault_id, v.sealed(c, "{}", 5)));
  ASSERT_TRUE(v.store->put_pending(v.vault_id, v.sealed(b, "{}", 0)));  // never pushed
  const ItemRecord base_a = v.sealed(a, R"({"seq":1})", 2);
  // The item has a pending edit with seq 2 over a base with seq 1. The view must show the base,
  // because the edit has not been confirmed by the server.
  ASSERT_TRUE(v.store->put(v.vault_id,
                           LocalItem{v.sealed(a, R"({"seq":2})", 2), base_a, ItemState::Pending}));
  ASSERT_TRUE(v.store->put_clean(Uuid::v4(), v.sealed(a, "{}", 9)));  // another vault

  const auto view = server_view(*v.store, v.vault_id);
  ASSERT_TRUE(view.has_value());
  // Two are left of the four stored records: b has no base yet, and the last one belongs to
  // another vault although it has the same item id as a.
  ASSERT_EQ(view->size(), 2u);
  EXPECT_EQ((*view)[0], base_a);
  EXPECT_EQ((*view)[1].item_id, c);
}

TEST(Confirm, MovesTheItemByWhatHappenedDuringThePush) {
  test::Vault v;
  const Uuid item = Uuid::v4();
  ItemRecord pushed = v.sealed(item, R"({"seq":2})", 0);
  // The server's copy keeps the envelopes and differs in revision and time, which confirm must
  // accept as the same record.
  ItemRecord stored = pushed;
  stored.revision = 17;
  stored.updated_at = "2026-01-01T00:00:00Z";

  // Unchanged since the push: current and base become the server's copy.
  ASSERT_TRUE(v.store->put_pending(v.vault_id, pushed));
  ASSERT_TRUE(v.context.confirm(v.vault_id, pushed, stored));
  // Current and base are now the same copy and nothing is left to push.
  EXPECT_EQ(v.stored(item), (LocalItem{stored, stored, ItemState::Clean}));

  // Edited again during the push: the edit stays pending over the server's copy.
  ItemRecord pushed2 = v.sealed(item, R"({"seq":3})", 17);
  // This version was pushed, but the store already holds the edit with seq 4. confirm sees the
  // difference by comparing the stored copy with the pushed one.
  ItemRecord stored2 = pushed2;
  stored2.revision = 18;
  ItemRecord edit = v.sealed(item, R"({"seq":4})", 17);
  ASSERT_TRUE(v.store->put_pending(v.vault_id, edit));
  ASSERT_TRUE(v.context.confirm(v.vault_id, pushed2, stored2));
  const LocalItem after = v.stored(item);
  EXPECT_EQ(after.state, ItemState::Pending);
  EXPECT_EQ(after.current.payload, edit.payload);
  // The edit keeps its own payload but moves from revision 17 to the confirmed 18. The base
  // becomes the server's copy, so the edit now counts as a change to that version.
  EXPECT_EQ(after.current.revision, 18u);
  EXPECT_EQ(after.base, stored2);

  // A deletion pushed while the stored copy is live is not the same record either.
  const Uuid other = Uuid::v4();
  ItemRecord tomb = v.tomb(other, 5, 0);
  ItemRecord tomb_stored = tomb;
  tomb_stored.revision = 3;
  // The live record shares its envelopes and id with the tombstone and differs in the deleted flag
  // alone. A comparison of envelopes would take them for the same record and drop the pending
  // state.
  ItemRecord live = tomb;
  live.deleted = false;
  ASSERT_TRUE(v.store->put_pending(v.vault_id, live));
  ASSERT_TRUE(v.context.confirm(v.vault_id, tomb, tomb_stored));
  EXPECT_EQ(v.stored(other).state, ItemState::Pending);

  // Gone locally meanwhile: the server's copy is stored clean.
  const Uuid gone = Uuid::v4();
  ItemRecord pushed3 = v.sealed(gone, "{}", 0);
  ItemRecord stored3 = pushed3;
  stored3.revision = 30;
  ASSERT_TRUE(v.context.confirm(v.vault_id, pushed3, stored3));
  EXPECT_EQ(v.stored(gone), (LocalItem{stored3, stored3, ItemState::Clean}));
}

// The server's answer to a push is stored as the confirmed copy, so it must be what was pushed.
TEST(Confirm, RefusesAnAnswerThatIsNotThePushedRecord) {
  test::Vault v;
  const Uuid item = Uuid::v4();
  const ItemRecord older = v.sealed(item, R"({"seq":1,"t":"old"})", 4);
  ASSERT_TRUE(v.store->put_clean(v.vault_id, older));
  const ItemRecord pushed = v.sealed(item, R"({"seq":2,"t":"new"})", 4);
  ASSERT_TRUE(v.store->put_pending(v.vault_id, pushed));
  // The snapshot holds the pending record together with its base, so the check below also notices
  // a refused answer that changed just the base.
  const LocalItem before = v.stored(item);

  // The envelopes are genuine and open for this item, and revision 9 is above the stored 4.
  // Neither decryption nor the revision gives the answer away; it takes a comparison with what was
  // pushed.
  ItemRecord replayed = older;  // an older sealed version of the item
  replayed.revision = 9;
  ItemRecord moved = pushed;  // the pushed envelopes under another item's id
  moved.item_id = Uuid::v4();
  moved.revision = 9;
  for (const ItemRecord& answer : {replayed, moved}) {
    const auto r = v.context.confirm(v.vault_id, pushed, answer);
    ASSERT_FALSE(r.has_value());
    const auto* alarm = r.error().get_if<SyncError::IntegrityAlarm>();
    ASSERT_NE(alarm, nullptr) << r.error().to_string();
    EXPECT_EQ(alarm->vault_id, v.vault_id);
    // The alarm names the item that was pushed, also when the answer carries another id.
    EXPECT_EQ(alarm->reason,
              "item " + item.to_string() + ": server answered the push with another record");
    EXPECT_EQ(v.stored(item), before);
    // The id from the moved answer must not appear in the store either, or the refused record
    // would live on as a new item.
    EXPECT_FALSE(v.store->get(v.vault_id, moved.item_id)->has_value());
  }
}

TEST(SealLegacyDelete, SealsATombstoneOverTheStoredBase) {
  test::Vault v;
  const Uuid item = Uuid::v4();
  const ItemRecord base = v.sealed(item, R"({"seq":6})", 11);
  // The current record has an id and a deleted flag but no envelopes, so it says nothing about its
  // version. The seq has to come from the base.
  LocalItem legacy{ItemRecord{}, base, ItemState::Pending};
  legacy.current.item_id = item;
  legacy.current.deleted = true;
  ASSERT_TRUE(v.store->put(v.vault_id, legacy));

  const auto sealed = v.context.seal_legacy_delete(v.vault_id, v.key, legacy);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().to_string();
  // The sealed item is both returned and written to the store, so the caller need not store it
  // again.
  EXPECT_EQ(*sealed, v.stored(item));
  EXPECT_EQ(sealed->state, ItemState::Pending);
  // The base is kept and the state stays Pending: sealing replaces the local copy without claiming
  // that the server has seen it.
  EXPECT_EQ(sealed->base, base);
  EXPECT_TRUE(sealed->current.deleted);
  EXPECT_EQ(sealed->current.updated_by, v.device_id);
  // The base's seq is 6, so the tombstone gets 7 and ranks above the version it deletes.
  EXPECT_EQ(v.text_of(sealed->current),
            R"({"deleted":true,"id":")" + item.to_string() + R"(","seq":7})");
}

}  // namespace
}  // namespace nb_engine
