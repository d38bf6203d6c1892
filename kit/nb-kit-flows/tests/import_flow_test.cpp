/*
 * Checks the import flow's phases against an in-memory vault, wrapped so that a test can count
 * calls, hold one open or make the next one fail. A load leads to a preview, a passphrase question
 * or a failure, and a commit leads from the preview to the finished report. Holding a call lets
 * the tests look at the flow in mid-step and replace the file before the result arrives.
 */
#include "nb_kit_flows/import_flow.hpp"

#include <gtest/gtest.h>

#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_kit_test/controlled_vault.hpp"

namespace nb_kit_flows {
namespace {

using nb_kit::VaultError;
using Phase = ImportFlow::Phase;

nb_kit::SecretBytes bytes(std::string_view s) {
  return nb_kit::SecretBytes(s.begin(), s.end());
}

// Two data rows under the header, hence the totals of 2 in the preview and in the report.
const std::string_view kCsv =
    "title,username,password,url\nMail,ann,pw1,https://mail.example\n"
    "Shop,bob,pw2,https://shop.example\n";

class ImportFlowTest : public ::testing::Test {
 protected:
  // The in-memory service, unlocked, holding its two demonstration logins.
  std::shared_ptr<nb_kit_memory::MockVaultService> mock_ =
      std::make_shared<nb_kit_memory::MockVaultService>(
          true, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), nullptr);
  // The flow talks to this wrapper, while tests use mock_ directly for preparation such as
  // exporting or locking.
  std::shared_ptr<nb_kit_test::ControlledVault> vault_ =
      std::make_shared<nb_kit_test::ControlledVault>(mock_);
  // Pairs each report with the phase seen when the callback ran, which shows the order of the two.
  std::vector<std::pair<nb_kit::ImportReport, Phase>> imported_;
  // Declared last, so that the vault and the list its callback writes to are built before it and
  // outlive it.
  ImportFlow flow_{vault_, [this](nb_kit::ImportReport report) -> nb_kit::Task<void> {
                     imported_.emplace_back(report, flow_.phase());
                     co_return;
                   }};
};

TEST_F(ImportFlowTest, ACsvFileIsPreviewedAndImported) {
  QCoro::waitFor(flow_.load(bytes(kCsv), "passwords.csv"));
  ASSERT_TRUE(std::holds_alternative<ImportFlow::Preview>(flow_.phase()));
  EXPECT_EQ(std::get<ImportFlow::Preview>(flow_.phase()).preview.total, 2);
  EXPECT_EQ(flow_.source(), ImportSource::csv);
  EXPECT_EQ(vault_->lastFormat, nb_kit::ImportFormat::csv());
  flow_.setDuplicates(nb_kit::DuplicateHandling::addSuffix);
  QCoro::waitFor(flow_.commit());
  ASSERT_TRUE(std::holds_alternative<ImportFlow::Finished>(flow_.phase()));
  const auto& report = std::get<ImportFlow::Finished>(flow_.phase()).report;
  EXPECT_EQ(report.imported, 2);
  // The callback runs after the phase changed, with the report.
  ASSERT_EQ(imported_.size(), 1u);
  EXPECT_EQ(imported_[0].first, report);
  EXPECT_TRUE(std::holds_alternative<ImportFlow::Finished>(imported_[0].second));
  // The flow has left the preview, so a repeated commit is ignored and the vault's count stays at
  // 1.
  QCoro::waitFor(flow_.commit());
  EXPECT_EQ(vault_->count("importCommit"), 1);
  // A new file starts over, duplicates back to skip.
  QCoro::waitFor(flow_.load(bytes(kCsv), "again.csv"));
  EXPECT_EQ(flow_.duplicates(), nb_kit::DuplicateHandling::skip);
}

TEST_F(ImportFlowTest, AnEncryptedExportWaitsForItsPassphraseAndKeepsItsBytesWhenItIsWrong) {
  nb_kit::SecretString passphrase("correct horse battery");
  // The export holds the two demonstration logins. Importing it into the same vault, with
  // duplicates left at skip, gives the 2 skipped entries at the end.
  const auto exported = QCoro::waitFor(mock_->exportEncrypted(passphrase)).value();
  QCoro::waitFor(
      flow_.load(nb_kit::SecretBytes(exported.begin(), exported.end()), "Nimbrale Export.nbex"));
  EXPECT_EQ(flow_.phase(), Phase(ImportFlow::NeedsPassphrase{}));
  // The question comes before any preview call: the vault isn't asked until there is a passphrase
  // to try.
  EXPECT_EQ(vault_->count("importPreview"), 0);

  QCoro::waitFor(flow_.submitPassphrase(nb_kit::SecretString("wrong passphrase!")));
  EXPECT_EQ(flow_.phase(), Phase(ImportFlow::NeedsPassphrase{}));
  EXPECT_EQ(flow_.passphraseError(), "Wrong passphrase, or the file was changed.");
  // Holding the preview stops the task halfway, so the cleared error and the busy state can be
  // seen. It must be released before the wait, which would otherwise not end.
  vault_->hold("importPreview");
  auto trying = flow_.submitPassphrase(passphrase);
  EXPECT_EQ(flow_.passphraseError(), std::nullopt);  // cleared before the new preview
  EXPECT_TRUE(flow_.isBusy());
  vault_->release("importPreview");
  QCoro::waitFor(trying);
  ASSERT_TRUE(std::holds_alternative<ImportFlow::Preview>(flow_.phase()));
  EXPECT_EQ(vault_->lastFormat, nb_kit::ImportFormat::nimbraleEncrypted(passphrase));
  QCoro::waitFor(flow_.commit());
  EXPECT_EQ(std::get<ImportFlow::Finished>(flow_.phase()).report.skippedDuplicates, 2);
}

TEST_F(ImportFlowTest, FailuresStopTheFlowAndDropTheBytes) {
  // These bytes aren't valid UTF-8, so no source is recognised, yet the file name is kept for
  // display.
  QCoro::waitFor(flow_.load(bytes("\x80\x81\x82"), "mystery"));
  EXPECT_EQ(flow_.phase(), Phase(ImportFlow::Failed{std::string(ImportFlow::unreadableFile)}));
  EXPECT_EQ(flow_.fileName(), "mystery");
  EXPECT_EQ(flow_.source(), std::nullopt);

  QCoro::waitFor(mock_->lock());
  QCoro::waitFor(flow_.load(bytes(kCsv), "passwords.csv"));
  EXPECT_EQ(flow_.phase(), Phase(ImportFlow::Failed{"The vault is locked."}));
  EXPECT_EQ(flow_.fileName(), "passwords.csv");
  EXPECT_EQ(flow_.source(), ImportSource::csv);
  // After a failure there is nothing left to commit, so the call doesn't reach the vault.
  QCoro::waitFor(flow_.commit());
  EXPECT_EQ(vault_->count("importCommit"), 0);
  // Wrong credentials on a CSV file are no passphrase question.
  vault_->failNext("importPreview", VaultError(VaultError::Kind::badCredentials));
  QCoro::waitFor(flow_.load(bytes(kCsv), "passwords.csv"));
  EXPECT_EQ(flow_.phase(), Phase(ImportFlow::Failed{"Wrong master password or Secret Key."}));
  QCoro::waitFor(flow_.submitPassphrase(nb_kit::SecretString("irrelevant!")));
  // The two previews are the locked load and the refused one; neither the unreadable file nor the
  // late passphrase adds a call.
  EXPECT_EQ(vault_->count("importPreview"), 2);
}

TEST_F(ImportFlowTest, AResultForAnEarlierFileOrAfterAResetIsDropped) {
  vault_->hold("importPreview");
  auto first = flow_.load(bytes(kCsv), "first.csv");
  // The reset comes while the preview is still held, so its result arrives for a file the flow has
  // dropped and must not change the idle phase.
  flow_.reset();
  vault_->release("importPreview");
  QCoro::waitFor(first);
  EXPECT_EQ(flow_.phase(), Phase(ImportFlow::Idle{}));
  EXPECT_EQ(flow_.fileName(), "");

  QCoro::waitFor(flow_.load(bytes(kCsv), "first.csv"));
  vault_->hold("importCommit");
  auto committing = flow_.commit();
  QCoro::waitFor(flow_.load(bytes("title\nOnly\n"), "second.csv"));
  // The snapshot is taken before the old commit is released, to show that its late result changes
  // neither the phase nor the file name.
  const Phase second = flow_.phase();
  ASSERT_TRUE(std::holds_alternative<ImportFlow::Preview>(second));
  vault_->release("importCommit");
  QCoro::waitFor(committing);
  EXPECT_EQ(flow_.phase(), second);
  EXPECT_EQ(flow_.fileName(), "second.csv");
  // The callback is skipped as well, so the owner gets no report for a file that was replaced.
  EXPECT_TRUE(imported_.empty());
  // The second file can still be imported.
  QCoro::waitFor(flow_.commit());
  // One data row gives one import, and the commit going through shows that the dropped one didn't
  // leave the flow blocked.
  EXPECT_EQ(std::get<ImportFlow::Finished>(flow_.phase()).report.imported, 1);
}

}  // namespace
}  // namespace nb_kit_flows
