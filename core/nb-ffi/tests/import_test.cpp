// Import into the vault and the encrypted export, on both store kinds.
#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "nb_import/export.hpp"
#include "nb_test/counted_sqlite.hpp"

namespace nb_ffi::test {
namespace {

// Runs a three-row CSV and an encrypted export through preview and commit, then checks both the
// returned report and the rows left in the store. The parameterised cases work on an unlocked core
// over a memory or SQLite store; the two plain tests at the end build their own, one on a store
// that fails on demand and one on a store that counts commits. A preview is expected to write
// nothing, and a commit to write the items it accepts together or not at all. Where a second vault
// is needed, it is seeded from the same prepared account and opened by its own core.
SecretBytes bytes(std::string_view text) {
  return SecretBytes(text.begin(), text.end());
}

// No row duplicates another: alice appears twice, but with different titles and sites. The order
// Mail, Bank, Shop is not alphabetical, so checks by index can tell file order from sorted order.
constexpr std::string_view kCsv =
    "title,username,password,url,notes\n"
    "Mail,alice,pw1,https://mail.example.com,\n"
    "Bank,alice,pw2,https://www.bank.example,n\n"
    "Shop,bob,pw3,https://shop.example,\n";

class ImportTest : public UnlockedTest {
 protected:
  // For commits that must succeed. Tests of a refusal call import_commit themselves and take the
  // error with err.
  ImportReport commit(std::string_view csv, DuplicateHandling handling) {
    return ok(core->import_commit(bytes(csv), ImportFormat::csv(), ImportOptions{handling}));
  }
};

// The TEST_P cases run once per backing; tests that open a second vault read the same backing from
// GetParam().
INSTANTIATE_TEST_SUITE_P(Stores, ImportTest, testing::Values(Backing::memory, Backing::sqlite),
                         backing_name);

TEST_P(ImportTest, PreviewThenCommitStoresPendingItems) {
  const auto preview = ok(core->import_preview(bytes(kCsv), ImportFormat::csv()));
  EXPECT_EQ(preview.total, 3u);
  EXPECT_EQ(preview.logins, 3u);
  EXPECT_EQ(preview.duplicates, 0u);
  EXPECT_TRUE(ok(core->list_items()).empty());

  const auto report = commit(kCsv, DuplicateHandling::skip);
  EXPECT_EQ(report.imported, 3u);
  ASSERT_EQ(report.item_ids.size(), 3u);
  // The ids follow the file's rows: sorted by title, index 0 would be Bank.
  EXPECT_EQ(ok(core->get_item(report.item_ids[0])).title, "Mail");
  EXPECT_EQ(ok(core->get_item(report.item_ids[2])).title, "Shop");
  EXPECT_EQ(ok(core->get_item(report.item_ids[1])).password, secret("pw2"));
  for (const auto& id : report.item_ids) {
    const auto stored = row(id).value();
    // An import looks like a first local save: pending, revision 0 because no server has confirmed
    // it, no signer, and sequence number 1.
    EXPECT_EQ(stored.state, nb_store::ItemState::Pending);
    EXPECT_EQ(stored.current.revision, 0u);
    EXPECT_FALSE(stored.current.deleted);
    EXPECT_TRUE(stored.current.updated_by.is_nil());
    EXPECT_EQ(stored_item(id).seq, 1u);
  }
  EXPECT_EQ(ok(core->list_items()).size(), 3u);
}

TEST_P(ImportTest, TheSameFileTwiceUnderEachHandling) {
  commit(kCsv, DuplicateHandling::skip);
  // The preview compares with the vault as well as within the file, so the three stored items now
  // count.
  EXPECT_EQ(ok(core->import_preview(bytes(kCsv), ImportFormat::csv())).duplicates, 3u);
  const auto skipped = commit(kCsv, DuplicateHandling::skip);
  EXPECT_EQ(skipped.imported, 0u);
  EXPECT_EQ(skipped.skipped_duplicates, 3u);
  EXPECT_TRUE(skipped.item_ids.empty());

  const auto renamed = commit(kCsv, DuplicateHandling::addSuffix);
  // A renamed item is counted in both totals: it was imported, and it was a duplicate.
  EXPECT_EQ(renamed.imported, 3u);
  EXPECT_EQ(renamed.renamed_duplicates, 3u);
  EXPECT_EQ(ok(core->get_item(renamed.item_ids[0])).title, "Mail (imported)");
  // Both "Mail" and "Mail (imported)" are taken by now, so the suffix goes on twice. The vault
  // then holds 3 + 0 + 3 + 3 = 9 items.
  const auto third = commit(kCsv, DuplicateHandling::addSuffix);
  EXPECT_EQ(ok(core->get_item(third.item_ids[0])).title, "Mail (imported) (imported)");
  EXPECT_EQ(ok(core->list_items()).size(), 9u);
}

TEST_P(ImportTest, DuplicatesWithinOneFileAndDeletedItems) {
  const std::string twice = "title,username,url\nA,u,https://a.example\nA,u,https://a.example\n";
  // The first row is new and the second duplicates it, hence one and not two.
  EXPECT_EQ(ok(core->import_preview(bytes(twice), ImportFormat::csv())).duplicates, 1u);
  EXPECT_EQ(commit(twice, DuplicateHandling::skip).imported, 1u);
  // The vault holds "A", so the first row becomes "A (imported)". The second must also see that
  // new title, or both would end up with the same one.
  const auto both = commit(twice, DuplicateHandling::addSuffix);
  EXPECT_EQ(both.imported, 2u);
  EXPECT_EQ(ok(core->get_item(both.item_ids[1])).title, "A (imported) (imported)");

  // An item that exists only as a deletion is no duplicate.
  const std::string one = "title,username,url\nGone,u,https://gone.example\n";
  const auto first = commit(one, DuplicateHandling::skip);
  auto stored = row(first.item_ids[0]).value();
  // Deleting a never-synced item removes its row outright. With a server revision the deletion
  // stays behind as a row, and that row is what the preview has to ignore.
  stored.current.revision = 2;
  ASSERT_TRUE(vault.store().put_clean(primary(), stored.current));
  ok(core->delete_item(first.item_ids[0]));
  EXPECT_EQ(ok(core->import_preview(bytes(one), ImportFormat::csv())).duplicates, 0u);
}

TEST_P(ImportTest, AnEncryptedExportMovesToAnotherVaultUnderNewIds) {
  commit(kCsv, DuplicateHandling::skip);
  const SecretString passphrase("export passphrase");
  // Five characters are below the minimum of ten. This is an Invalid error; BadCredentials is the
  // answer to a wrong passphrase on import.
  EXPECT_EQ(err(core->export_encrypted(secret("short"))),
            CoreError::invalid("export passphrase must be at least 10 characters"));
  const Bytes file = ok(core->export_encrypted(passphrase));

  // Same backing and same account as the first vault, but with no items yet.
  Vault other(GetParam());
  prepared.seed(other);
  auto target = prepared.unlocked(other);
  const SecretBytes data(file.begin(), file.end());
  EXPECT_EQ(err(target->import_preview(
                data, ImportFormat::nimbrale_encrypted(secret("wrong passphrase")))),
            CoreError(CoreError::BadCredentials{}));
  EXPECT_EQ(err(target->import_commit(
                data, ImportFormat::nimbrale_encrypted(secret("wrong passphrase")), {})),
            CoreError(CoreError::BadCredentials{}));
  EXPECT_TRUE(other.store().list(primary()).value().empty());

  const auto preview =
      ok(target->import_preview(data, ImportFormat::nimbrale_encrypted(passphrase)));
  EXPECT_EQ(preview.total, 3u);
  const auto report =
      ok(target->import_commit(data, ImportFormat::nimbrale_encrypted(passphrase), {}));
  ASSERT_EQ(report.imported, 3u);
  // New ids, listed in the file's order (the export lists the vault's items in id order).
  const auto rows = vault.store().list(primary()).value();
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string old_id = rows[i].current.item_id.to_string();
    // Looking up the new id in the source core shows that it was not carried over from there.
    EXPECT_EQ(err(core->get_item(report.item_ids[i])), CoreError(CoreError::NotFound{}));
    EXPECT_EQ(ok(target->get_item(report.item_ids[i])).title, ok(core->get_item(old_id)).title);
  }
}

TEST_P(ImportTest, AModificationTimeBeforeTheCreationTimeIsRaised) {
  nb_model::Item item = nb_model::Item::create("Old", 5000);
  item.modified_at = 10;
  // The file is built directly because a save through the core sets the modification time itself
  // and would never produce 10.
  const auto file =
      nb_import::export_file::encrypt(std::span(&item, 1), "export passphrase", 1).value();
  const auto report =
      ok(core->import_commit(SecretBytes(file.begin(), file.end()),
                             ImportFormat::nimbrale_encrypted(secret("export passphrase")), {}));
  const auto stored = stored_item(report.item_ids.at(0));
  EXPECT_EQ(stored.created_at, 5000);
  // 10 is raised to 5000; the creation time is not lowered to meet it.
  EXPECT_EQ(stored.modified_at, 5000);
  EXPECT_NE(stored.id, item.id);
}

TEST_P(ImportTest, AFileWithAnItemAboveTheSizeLimitStoresNothing) {
  // Three good rows come before the oversized one, so storing rows as they are read would leave
  // three items behind.
  const std::string csv = std::string(kCsv) + "Huge,carol,pw4,https://huge.example,\"" +
                          std::string(70'000, 'n') + "\"\n";
  const CoreError refused = err(core->import_commit(bytes(csv), ImportFormat::csv(), {}));
  ASSERT_TRUE(refused.is<CoreError::Invalid>());
  EXPECT_TRUE(refused.get_if<CoreError::Invalid>()->msg.starts_with("item is too large to save: "));
  EXPECT_TRUE(vault.store().list(primary()).value().empty());
}

TEST_P(ImportTest, LockedAndMalformed) {
  // Tried while still unlocked, so the refusal comes from the bytes, which are not valid UTF-8,
  // and not from the lock.
  EXPECT_TRUE(err(core->import_commit(bytes("\xff\xfe"), ImportFormat::csv(), {}))
                  .is<CoreError::Invalid>());
  core->lock();
  EXPECT_EQ(err(core->import_preview(bytes(kCsv), ImportFormat::csv())),
            CoreError(CoreError::Locked{}));
  EXPECT_EQ(err(core->import_commit(bytes(kCsv), ImportFormat::csv(), {})),
            CoreError(CoreError::Locked{}));
  EXPECT_EQ(err(core->export_encrypted(secret("export passphrase"))),
            CoreError(CoreError::Locked{}));
  // With no account there is nothing to unlock, so the answer differs from Locked.
  EXPECT_EQ(err(CoreImpl::new_in_memory()->import_preview(bytes(kCsv), ImportFormat::csv())),
            CoreError(CoreError::NoAccount{}));
}

TEST_P(ImportTest, BeforeTheVaultIsAdoptedAnImportWaitsForASync) {
  Vault fresh(GetParam());
  auto pending = prepared.unadopted(fresh);
  // A preview only reads, so it works before the vault has arrived; the commit below is refused.
  EXPECT_EQ(ok(pending->import_preview(bytes(kCsv), ImportFormat::csv())).total, 3u);
  EXPECT_TRUE(
      err(pending->import_commit(bytes(kCsv), ImportFormat::csv(), {})).is<CoreError::Invalid>());
  EXPECT_TRUE(fresh.store().list(Uuid::nil()).value().empty());
}

// A failure part-way through stores nothing, so a retry does not store the file twice.
TEST(ImportCommitTest, AllOrNothing) {
  const auto& prepared = PreparedAccount::get();
  auto store = std::make_shared<FailingStore>();
  // The account record and vault rows go in before from_store, so that the core has an account to
  // unlock.
  ASSERT_TRUE(store->put_meta(kMetaAccount, nb_base::as_bytes(write_account(prepared.record))));
  for (const auto& row : prepared.vaults)
    ASSERT_TRUE(store->put_vault(row));
  auto core = ok(CoreImpl::from_store(store));
  ok(core->unlock_with_local_key(prepared.luk));
  // Set after the unlock so that set-up writes do not use up the count.
  store->puts_until_failure = 2;
  EXPECT_EQ(err(core->import_commit(bytes(kCsv), ImportFormat::csv(), {})),
            CoreError::internal("disk full"));
  store->fail_writes = false;
  store->puts_until_failure = -1;
  EXPECT_TRUE(store->list(prepared.record.primary_vault).value().empty());
  // Leftovers of the failed attempt would show here: skipped as duplicates they would lower this
  // count, and renamed they would raise the one below.
  EXPECT_EQ(ok(core->import_commit(bytes(kCsv), ImportFormat::csv(), {})).imported, 3u);
  EXPECT_EQ(ok(core->list_items()).size(), 3u);
}

TEST(ImportCommitTest, OneCommitForTheWholeFile) {
  const auto& prepared = PreparedAccount::get();
  // Declared before the database so that it is destroyed after it, while nothing in the directory
  // is in use.
  nb_test::TempDir dir;
  nb_test::CountedSqlite db(dir / "vault.sqlite");
  ASSERT_TRUE(db.store->put_meta(kMetaAccount, nb_base::as_bytes(write_account(prepared.record))));
  for (const auto& row : prepared.vaults)
    ASSERT_TRUE(db.store->put_vault(row));
  auto core = ok(CoreImpl::from_store(db.store));
  ok(core->unlock_with_local_key(prepared.luk));
  *db.commits = 0;
  EXPECT_EQ(ok(core->import_commit(bytes(kCsv), ImportFormat::csv(), {})).imported, 3u);
  // The counter was zeroed after set-up and unlock; a commit per item would give 3.
  EXPECT_EQ(*db.commits, 1);
}

}  // namespace
}  // namespace nb_ffi::test
