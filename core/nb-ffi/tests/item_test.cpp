// The item operations on both store kinds: what is stored, the orders of the two listings, the
// history, deletion and the refusals.
#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "items.hpp"
#include "nb_crypto/item.hpp"
#include "nb_engine/records.hpp"
#include "nb_test/counted_sqlite.hpp"

namespace nb_ffi::test {
namespace {

// Drives the core's item operations and compares their answers with the rows in the store,
// decrypting a row directly where the DTO does not show enough. Items start from a small login
// builder, and listings are reduced to titles where order is being tested. A helper stands in for
// a sync by giving a local row a server revision, which changes what a later delete leaves behind.
// Other cases cover normalised input, refusals for locked, malformed, oversized or damaged data,
// and a device that has not received its vault. The last test counts SQLite commits.
ItemDto login(std::string title, std::vector<std::string> urls = {}) {
  ItemDto dto;
  dto.title = std::move(title);
  dto.username = "alice";
  dto.password = secret("hunter2");
  dto.urls = std::move(urls);
  return dto;
}

// Keeps the listing's order, so a whole ordering can be compared as one vector.
std::vector<std::string> titles(const std::vector<ItemSummary>& list) {
  std::vector<std::string> out;
  for (const auto& s : list)
    out.push_back(s.title);
  return out;
}

class ItemTest : public UnlockedTest {
 protected:
  // Stores the item as the server had confirmed it, as a sync would.
  void mark_synced(const std::string& id, std::uint64_t revision) {
    // The item must have been saved before, as value() throws on a missing row. The sealed content
    // stays the same; the revision is what changes.
    auto r = row(id).value();
    r.current.revision = revision;
    // A failed ASSERT in a helper returns from the helper alone, so the calling test carries on.
    ASSERT_TRUE(vault.store().put_clean(primary(), r.current).has_value());
  }
};

// One set of expectations serves both stores, so they have to agree on order as well as on
// content.
INSTANTIATE_TEST_SUITE_P(Stores, ItemTest, testing::Values(Backing::memory, Backing::sqlite),
                         backing_name);

TEST_P(ItemTest, SaveCreatesThenChangesWithHistory) {
  // The optional fields are filled so that comparing whole DTOs further down shows that they
  // survive the round trip.
  ItemDto dto = login("Mail", {"https://mail.example.com"});
  dto.totp = secret("JBFHX9CSUMMI2IFV");
  dto.notes = secret("notes");
  dto.favorite = true;
  dto.sign_in_with = SignInWithDto{"google", "a@b.c"};
  dto.modified_at = 5;  // ignored
  const std::string id = ok(core->save_item(dto));
  // Parsing and printing the id gives the same text, so save_item returns the canonical form.
  EXPECT_EQ(Uuid::parse(id).value().to_string(), id);
  // A first save replaces nothing, so it leaves no history entry.
  EXPECT_TRUE(ok(core->item_history(id)).empty());

  ItemDto stored = ok(core->get_item(id));
  // The core chose the id and the time, so the expected DTO needs both before it can equal the
  // stored one. The id also turns the later saves of this DTO into changes rather than new items.
  dto.id = id;
  dto.modified_at = clock;
  EXPECT_EQ(stored, dto);
  const auto stored_row = row(id);
  ASSERT_TRUE(stored_row.has_value());
  EXPECT_EQ(stored_row->state, nb_store::ItemState::Pending);
  EXPECT_EQ(stored_row->current.revision, 0u);
  EXPECT_TRUE(stored_row->current.updated_by.is_nil());  // no device signer
  EXPECT_EQ(stored_row->current.updated_at, "");

  // Within the same second the second save still moves the time on, by exactly one.
  dto.title = "Mail (work)";
  // An absent password clears the stored one instead of leaving it alone; the old value remains in
  // the history entry.
  dto.password.reset();
  ok(core->save_item(dto));
  stored = ok(core->get_item(id));
  EXPECT_EQ(stored.title, "Mail (work)");
  EXPECT_EQ(stored.password, std::nullopt);
  EXPECT_EQ(stored.modified_at, clock + 1);
  const auto history = ok(core->item_history(id));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].title, "Mail");
  EXPECT_EQ(history[0].password, secret("hunter2"));

  // With the first save at T and the second at T + 1, the clock now reads T + 100. That is already
  // later than the stored time, so it is used as it is.
  clock += 100;
  dto.title = "Mail 3";
  ok(core->save_item(dto));
  EXPECT_EQ(ok(core->get_item(id)).modified_at, clock);
  const auto newest_first = ok(core->item_history(id));
  // The history holds replaced copies only; the current title "Mail 3" is not among them.
  ASSERT_EQ(newest_first.size(), 2u);
  EXPECT_EQ(newest_first[0].title, "Mail (work)");
  EXPECT_EQ(newest_first[1].title, "Mail");

  // A second core on the same store reads the same item.
  auto again = prepared.unlocked(vault);
  EXPECT_EQ(ok(again->get_item(id)), ok(core->get_item(id)));
}

TEST_P(ItemTest, TagsAndSignInProvidersAreNormalised) {
  ItemDto dto = login("Tagged");
  // The first tag loses its outer spaces and leading # signs, and its inner run of spaces becomes
  // one: "Work Stuff". "work stuff" then differs only in case and is dropped, "#" leaves nothing,
  // and "été" repeats "ÉTÉ", so the comparison folds more than ASCII. The first spelling is the
  // one kept.
  dto.tags = {"  ##Work   Stuff ", "work stuff", "#", "Home", "ÉTÉ", "été"};
  // The provider is trimmed and put in lower case; a second value of spaces alone becomes absent.
  dto.sign_in_with = SignInWithDto{"  Google ", "   "};
  std::string id = ok(core->save_item(dto));
  ItemDto stored = ok(core->get_item(id));
  EXPECT_EQ(stored.tags, (std::vector<std::string>{"Work Stuff", "Home", "ÉTÉ"}));
  EXPECT_EQ(stored.sign_in_with, (SignInWithDto{"google", std::nullopt}));

  // Cut to 64 characters, not bytes: 60 times "a" and four "é", which take 68 bytes in UTF-8.
  dto.tags = {std::string(60, 'a') + "ééééééééé"};  // 69 characters
  // 41 tags in all, cut to 32. The long one is at index 0 and tag0 to tag30 fill 1 to 31.
  for (int i = 0; i < 40; ++i)
    dto.tags.push_back("tag" + std::to_string(i));
  // A blank provider drops the whole entry, even though the second value has text.
  dto.sign_in_with = SignInWithDto{"   ", "someone"};
  // The DTO still has no id, so this save makes a new item, as does the one below.
  stored = ok(core->get_item(ok(core->save_item(dto))));
  ASSERT_EQ(stored.tags.size(), 32u);
  EXPECT_EQ(stored.tags[0], std::string(60, 'a') + "éééé");
  EXPECT_EQ(stored.tags[31], "tag30");
  EXPECT_EQ(stored.sign_in_with, std::nullopt);

  dto.tags = {};
  // Trimming comes before cutting to 256; the other way round, the leading space would use up a
  // place and leave 255 letters.
  dto.sign_in_with = SignInWithDto{std::string(40, 'X'), " " + std::string(300, 'a')};
  stored = ok(core->get_item(ok(core->save_item(dto))));
  EXPECT_EQ(stored.sign_in_with, (SignInWithDto{std::string(32, 'x'), std::string(256, 'a')}));
}

TEST_P(ItemTest, MalformedIdsAndLockedVaults) {
  core->lock();
  // These three check the id before the lock, so a malformed id is reported even while locked.
  EXPECT_EQ(err(core->get_item("abc")), CoreError::invalid("id must be a UUID"));
  EXPECT_EQ(err(core->delete_item("abc")), CoreError::invalid("id must be a UUID"));
  EXPECT_EQ(err(core->item_history("abc")), CoreError::invalid("id must be a UUID"));
  ItemDto dto = login("x");
  dto.id = "abc";
  // save_item checks the lock first: the same bad id gives Locked here and the id error once
  // unlocked.
  EXPECT_EQ(err(core->save_item(dto)), CoreError(CoreError::Locked{}));
  EXPECT_EQ(err(core->list_items()), CoreError(CoreError::Locked{}));
  EXPECT_EQ(err(core->items_for_url("https://a.example")), CoreError(CoreError::Locked{}));
  // With a well-formed id the lookup gets past the id check and meets the lock.
  EXPECT_EQ(err(core->get_item(Uuid::v4().to_string())), CoreError(CoreError::Locked{}));

  ok(core->unlock_with_local_key(prepared.luk));
  EXPECT_EQ(err(core->save_item(dto)), CoreError::invalid("id must be a UUID"));
  EXPECT_TRUE(ok(core->list_items()).empty());
  // Other UUID forms name the same item; a missing one is not found.
  const std::string id = ok(core->save_item(login("x")));
  std::string upper = id;
  // toupper is undefined for negative values, hence the cast through unsigned char.
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Braces and capitals are accepted on input; the answer carries the canonical id.
  EXPECT_EQ(ok(core->get_item("{" + upper + "}")).id, id);
  EXPECT_EQ(err(core->get_item(Uuid::v4().to_string())), CoreError(CoreError::NotFound{}));
  EXPECT_EQ(err(core->delete_item(Uuid::v4().to_string())), CoreError(CoreError::NotFound{}));
  EXPECT_EQ(CoreImpl::new_in_memory()->list_items().error(), CoreError(CoreError::NoAccount{}));
}

TEST_P(ItemTest, TextThatIsNotUtf8IsRefusedWhereItEnters) {
  // A case spoils one field of an otherwise valid item. `field` is the wording that the error
  // message must start with, so renaming a field in the messages means changing it here too.
  const struct {
    std::string field;
    void (*spoil)(ItemDto&);
  } cases[] = {
      {"title", [](ItemDto& d) { d.title = "a\xff"; }},
      {"username", [](ItemDto& d) { d.username = "\xc3"; }},
      {"password", [](ItemDto& d) { d.password = secret("pass\x80word"); }},
      {"URLs",
       [](ItemDto& d) {
         // The first URL is fine, so the check has to go through the whole list. The second
         // encodes a surrogate, which UTF-8 does not allow.
         d.urls = {"https://ok.example", "\xed\xa0\x80"};
       }},
      {"one-time password secret", [](ItemDto& d) { d.totp = secret("\xfe"); }},
      {"notes", [](ItemDto& d) { d.notes = secret("\xf8\x88\x80\x80\x80"); }},
      {"tags",
       [](ItemDto& d) {
         // Again a good entry comes first; the bad one is an overlong form, which a lenient
         // decoder might accept.
         d.tags = {"ok", "\xc0\xaf"};
       }},
      {"sign-in provider",
       [](ItemDto& d) {
         // The provider is fine and the second value is bad, yet the message names the sign-in
         // provider for both.
         d.sign_in_with = SignInWithDto{"g", "\xff"};
       }},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so an earlier bad field cannot be the cause of a later refusal.
    ItemDto dto = login("fine");
    c.spoil(dto);
    EXPECT_EQ(err(core->save_item(dto)), CoreError::invalid(c.field + " must be valid UTF-8"));
  }
  EXPECT_TRUE(vault.store().list(prepared.record.primary_vault).value().empty());
}

// A larger item would be stored, pushed, and then make every page of its vault too large to pull.
TEST_P(ItemTest, AnItemAboveTheSizeLimitIsRefusedWhereverItIsStored) {
  ItemDto big = login("big");
  big.notes = SecretString(std::string(70'000, 'n'));
  const CoreError refused = err(core->save_item(big));
  ASSERT_TRUE(refused.is<CoreError::Invalid>());
  EXPECT_TRUE(refused.get_if<CoreError::Invalid>()->msg.starts_with("item is too large to save: "));
  EXPECT_TRUE(vault.store().list(primary()).value().empty());

  // Just under the limit it is stored; a passkey that takes it over is refused.
  big.notes = SecretString(std::string(65'536 - 400, 'n'));
  const std::string id = ok(core->save_item(big));
  const auto before = row(id);
  // Passing the id adds the passkey to the stored item, so the size check must also hold on this
  // path and not just in save_item.
  EXPECT_TRUE(err(core->create_passkey("example.com", Bytes(64, 1), std::string(200, 'u'),
                                       Bytes(32, 0), id))
                  .is<CoreError::Invalid>());
  // The whole row is compared, so the refusal must leave the sealed copy and its state untouched.
  EXPECT_EQ(row(id), before);
}

TEST_P(ItemTest, ListItemsOrder) {
  // Favourites come first, then titles compared in lower case, with ties left in store order.
  // "Zeta" is the one favourite and so leads despite its letter; the empty title comes first among
  // the rest, and "banana" goes before the three banks.
  for (auto [title, favourite] : std::vector<std::pair<std::string, bool>>{{"banana", false},
                                                                           {"Apple", false},
                                                                           {"apple pie", false},
                                                                           {"Zeta", true},
                                                                           {"Bank", false},
                                                                           {"bank", false},
                                                                           {"BANK", false},
                                                                           {"", false},
                                                                           {"Zoo", false},
                                                                           {"ΣΑΣ", false},
                                                                           {"σας", false}}) {
    ItemDto dto = login(title);
    dto.favorite = favourite;
    ok(core->save_item(dto));
  }
  const auto list = titles(ok(core->list_items()));
  ASSERT_EQ(list.size(), 11u);
  EXPECT_EQ(list[0], "Zeta");
  EXPECT_EQ(std::vector<std::string>(list.begin() + 1, list.begin() + 4),
            (std::vector<std::string>{"", "Apple", "apple pie"}));
  // "Bank", "bank" and "BANK" tie; they keep the store's order (by item id).
  EXPECT_EQ(std::vector<std::string>(list.begin() + 4, list.begin() + 5),
            std::vector<std::string>{"banana"});
  // The three tied banks take indexes 5 to 7, which puts "Zoo" at 8 and the Greek titles last.
  EXPECT_EQ(list[8], "Zoo");
  // The final capital sigma lowers to the final small sigma: the two Greek titles tie.
  EXPECT_TRUE((list[9] == "ΣΑΣ" && list[10] == "σας") || (list[9] == "σας" && list[10] == "ΣΑΣ"));
  const auto rows = vault.store().list(prepared.record.primary_vault).value();
  // The ids are made during the saves, so the order of the tied titles cannot be written down
  // beforehand. It is worked out by decrypting the rows in the order the store lists them.
  const auto snapshot = ok(core->unlocked_snapshot());
  std::vector<std::string> banks_in_store_order;
  for (const auto& row : rows) {
    auto item = core->open_item(snapshot, *snapshot.vault_key, row.current);
    const std::string t = item.value()->title;
    if (t == "Bank" || t == "bank" || t == "BANK") banks_in_store_order.push_back(t);
  }
  EXPECT_EQ(std::vector<std::string>(list.begin() + 5, list.begin() + 8), banks_in_store_order);
}

TEST_P(ItemTest, ItemsForUrlOrder) {
  ok(core->save_item(login("a-domain", {"https://login.bank.example"})));
  ok(core->save_item(login("z-exact", {"https://www.bank.example/login"})));
  ok(core->save_item(login("host", {"http://www.bank.example"})));
  ok(core->save_item(login("Bank", {"https://www.bank.example:443/"})));
  ok(core->save_item(login("atm", {"https://www.bank.example"})));
  // One matching URL is enough; the unusable one beside it does no harm.
  ok(core->save_item(login("Zoo", {"nothing", "https://shop.bank.example"})));
  ok(core->save_item(login("apple", {"https://other.bank.example"})));
  // bank.example.org is a different domain in spite of the shared beginning, so this item is not
  // offered.
  ok(core->save_item(login("elsewhere", {"https://bank.example.org"})));
  ok(core->save_item(login("no urls")));
  EXPECT_EQ(
      titles(ok(core->items_for_url("https://www.bank.example/account"))),
      (std::vector<std::string>{"Bank", "atm", "z-exact", "host", "Zoo", "a-domain", "apple"}));
  // A page address that cannot be parsed gives an empty list and not an error.
  EXPECT_TRUE(ok(core->items_for_url("::not a url::")).empty());
  EXPECT_TRUE(ok(core->items_for_url("https://unrelated.example")).empty());
}

TEST_P(ItemTest, DeletingNeverSyncedAndSyncedItems) {
  const std::string local = ok(core->save_item(login("local only")));
  ok(core->delete_item(local));
  EXPECT_EQ(err(core->get_item(local)), CoreError(CoreError::NotFound{}));
  // The server never had this item, so the row goes away entirely and leaves no deletion to push.
  EXPECT_FALSE(row(local).has_value());

  const std::string synced = ok(core->save_item(login("synced")));
  // From here on the row has a server revision, so deleting it has to leave something for the next
  // sync.
  mark_synced(synced, 7);
  ok(core->delete_item(synced));
  const auto deleted = row(synced).value();
  EXPECT_EQ(deleted.state, nb_store::ItemState::Pending);
  EXPECT_TRUE(deleted.current.deleted);
  // The deletion keeps revision 7, the last one confirmed, and does not invent a number of its
  // own.
  EXPECT_EQ(deleted.current.revision, 7u);
  ASSERT_TRUE(deleted.base.has_value());
  // The deletion is a sealed tombstone one sequence number above the stored copy.
  const auto snapshot = ok(core->unlocked_snapshot());
  // Opened below the item operations, because get_item answers NotFound for a deleted item.
  const auto tombstone =
      nb_engine::open_sealed(prepared.record.account_id, prepared.record.primary_vault,
                             *snapshot.vault_key, deleted.current)
          .value()
          .value();
  EXPECT_EQ(tombstone.find("seq")->as_u64(), 2u);
  EXPECT_TRUE(tombstone.find("deleted")->as_bool());
  EXPECT_EQ(err(core->get_item(synced)), CoreError(CoreError::NotFound{}));
  // Deleting again is refused, so a second tombstone is not written over the first.
  EXPECT_EQ(err(core->delete_item(synced)), CoreError(CoreError::NotFound{}));
  EXPECT_TRUE(ok(core->list_items()).empty());
}

TEST_P(ItemTest, ASaveKeepsWhatTheRecordDoesNotShow) {
  const std::string id = ok(core->save_item(login("Shop", {"https://shop.example"})));
  // Give the stored item members only other parts of the system write.
  const auto snapshot = ok(core->unlocked_snapshot());
  const auto stored_row = row(id);
  // The outer value() is the result of opening the row, the inner one the item it holds.
  auto item = core->open_item(snapshot, *snapshot.vault_key, stored_row->current).value().value();
  item.android_apps = {"com.shop.app"};
  item.created_at = 42;
  // A member with no field of its own is carried in `extra`, and a save has to pass it on.
  item.extra["future_member"] = nb_base::json::parse(R"({"kept":[1,2.50]})").value();
  item.passkeys.push_back(
      nb_model::generate("shop.example", nb_base::Bytes{1, 2}, "alice", 9).value());
  // Takes the row being replaced as well, so this write counts as a change and leaves a history
  // entry.
  ok(core->store_item(snapshot, *snapshot.vault_key, item, stored_row));

  // Reading, editing and saving the DTO is the normal path of an edit. A save that built the item
  // from the DTO alone would lose the members added above.
  ItemDto dto = ok(core->get_item(id));
  dto.title = "Shop renamed";
  ok(core->save_item(dto));
  const auto after = row(id);
  const auto saved = core->open_item(snapshot, *snapshot.vault_key, after->current).value().value();
  EXPECT_EQ(saved.title, "Shop renamed");
  EXPECT_EQ(saved.android_apps, item.android_apps);
  EXPECT_EQ(saved.created_at, 42);
  EXPECT_EQ(saved.extra, item.extra);
  EXPECT_EQ(saved.passkeys, item.passkeys);
  // The first save gave 1, the direct store_item 2 and this save 3. The last two each replaced a
  // copy, hence two history entries.
  EXPECT_EQ(saved.seq, 3u);
  EXPECT_EQ(ok(core->item_history(id)).size(), 2u);
}

// The keys opened the vault, so a row that does not open is damage, not a wrong password.
TEST_P(ItemTest, ADamagedItemIsReportedAsSuch) {
  const std::string id = ok(core->save_item(login("damaged")));
  auto damaged = row(id).value();
  // One flipped bit in the ciphertext is enough for decryption to fail, while the rest of the row
  // still looks normal.
  damaged.current.payload->ct[3] ^= 1;
  ASSERT_TRUE(vault.store().put(primary(), damaged).has_value());
  const std::string expected =
      "item " + id + " does not open: decryption failed (wrong key or tampered data)";
  // One row that does not open fails the whole listing; it is not left out silently.
  EXPECT_EQ(err(core->list_items()), CoreError::internal(expected));
  EXPECT_EQ(err(core->get_item(id)), CoreError::internal(expected));
  // The URL lookup fails as well, although the item has no URL that could match the page.
  EXPECT_EQ(err(core->items_for_url("https://x.example")), CoreError::internal(expected));
  core->lock();
  // A freshly generated secret key is the wrong one for this account, and that is reported as bad
  // credentials even with a damaged row in the vault.
  EXPECT_EQ(err(core->unlock(prepared.password,
                             secret(nb_crypto::SecretKey::generate().to_display().view()))),
            CoreError(CoreError::BadCredentials{}));
}

TEST_P(ItemTest, BeforeTheVaultIsAdoptedWritesWaitForASync) {
  Vault fresh(GetParam());
  auto pending = prepared.unadopted(fresh);
  const std::string refusal =
      "this device has not received its vault yet; sync once before changing items";
  EXPECT_EQ(err(pending->save_item(login("x"))), CoreError::invalid(refusal));
  // The id names nothing, but the refusal comes before any lookup; get_item with such an id gives
  // NotFound below.
  EXPECT_EQ(err(pending->delete_item(Uuid::v4().to_string())), CoreError::invalid(refusal));
  // Reads are not refused: they answer as an empty vault would.
  EXPECT_TRUE(ok(pending->list_items()).empty());
  EXPECT_TRUE(ok(pending->items_for_url("https://a.example")).empty());
  EXPECT_TRUE(ok(pending->item_history(Uuid::v4().to_string())).empty());
  EXPECT_EQ(err(pending->get_item(Uuid::v4().to_string())), CoreError(CoreError::NotFound{}));
  // The passkey and theme operations also write to the vault, so they meet the same refusal as
  // save_item.
  EXPECT_EQ(err(pending->create_passkey("example.com", {1}, "a", Bytes(32, 0), std::nullopt)),
            CoreError::invalid(refusal));
  EXPECT_EQ(err(pending->set_app_theme("ocean", std::nullopt)), CoreError::invalid(refusal));
  EXPECT_EQ(err(pending->delete_passkey({1})), CoreError::invalid(refusal));
  EXPECT_TRUE(ok(pending->list_passkeys()).empty());
  // With nothing stored, the theme is a default-constructed DTO and not an error.
  EXPECT_EQ(ok(pending->app_theme()), AppThemeDto{});
  EXPECT_TRUE(fresh.store().list(Uuid::nil()).value().empty());
}

// Each save is one commit: its history entry and its new copy go to the disk together.
TEST(ItemCommitTest, ASaveIsOneCommit) {
  const auto& prepared = PreparedAccount::get();
  nb_test::TempDir dir;
  nb_test::CountedSqlite db(dir / "vault.sqlite");
  // The fixture is not used because the core has to sit on the counting store. Set-up and unlock
  // may commit too, so the counter is zeroed after them.
  ASSERT_TRUE(db.store->put_meta(kMetaAccount, nb_base::as_bytes(write_account(prepared.record))));
  for (const auto& row : prepared.vaults)
    ASSERT_TRUE(db.store->put_vault(row));
  auto core = ok(CoreImpl::from_store(db.store));
  ok(core->unlock_with_local_key(prepared.luk));
  *db.commits = 0;
  ItemDto dto = login("one");
  // Keeping the returned id makes the second save a change, which is the case that writes a
  // history entry.
  dto.id = ok(core->save_item(dto));
  EXPECT_EQ(*db.commits, 1);
  dto.title = "two";
  ok(core->save_item(dto));
  // The change writes two things, yet the count rises from 1 to 2. Separate commits would give 3,
  // and a crash between them could leave one without the other.
  EXPECT_EQ(*db.commits, 2);
  EXPECT_EQ(ok(core->item_history(dto.id)).size(), 1u);
}

}  // namespace
}  // namespace nb_ffi::test
