// The in-memory service's CSV import and its sealed export file.
#include "service_fixture.hpp"

namespace nb_kit_memory {
namespace {

using namespace test;
using nb_kit::DuplicateHandling;
using nb_kit::ImportFormat;
using nb_kit::SecretBytes;

SecretBytes bytes(std::string_view s) {
  return SecretBytes(s.begin(), s.end());
}

class ImportExport : public TwoDevices {
 protected:
  // Only a gets an account, and it stays local, since import and export need no server. Device b
  // is left without one, which the last test here relies on.
  void SetUp() override { ASSERT_TRUE(wait(a.createAccount(text(kPassword)))); }
  // The items a CSV file gives, as "title|username|password|url" (absent: "-").
  std::vector<std::string> csv(std::string_view file) {
    // Each file gets a new vault. With a shared one, items from an earlier row of the table could
    // count as duplicates and come back with a changed title.
    MockVaultService fresh(false, keysA, nullptr, MockVaultSettings::demonstration(),
                           clock.environment());
    EXPECT_TRUE(wait(fresh.createAccount(text(kPassword))));
    const auto report =
        wait(fresh.importCommit(bytes(file), ImportFormat::csv(), DuplicateHandling::addSuffix));
    // An error is returned as a single row, so the table can expect items and failures in the same
    // form.
    if (!report) return {describe(report.error())};
    std::vector<std::string> out;
    for (const auto& id : report->itemIDs) {
      const auto item = *wait(fresh.item(id));
      // An absent field prints as "-" and an empty one as nothing, which keeps the two apart in
      // the expected rows.
      out.push_back(item.title + "|" + item.username.value_or("-") + "|" +
                    std::string(item.password ? item.password->view() : "-") + "|" +
                    (item.urls.empty() ? "-" : item.urls.front()));
    }
    return out;
  }
};

TEST_F(ImportExport, CsvReading) {
  using Rows = std::vector<std::string>;
  // Header names match in any letter case and order, but there must be a title. A row that ends
  // early leaves its fields absent, while "full,," gives empty ones. Quotes have no meaning:
  // "a,b","c" is cut at every comma into three parts, the first two become title and URL, and the
  // third has no column and is dropped. A byte order mark spoils the first header name, so that
  // file is refused.
  const struct {
    std::string file;
    Rows expected;
  } cases[] = {
      {"Title,URL,Username,Password\nmail,https://mail.example,me,pw\n",
       {"mail|me|pw|https://mail.example"}},
      {"PASSWORD,title\r\nsecret,bank\r\n\r\n\u2028x,y", {"bank|-|secret|-", "y|-|x|-"}},
      {"title,username,password\nshort\nfull,,", {"short|-|-|-", "full|||-"}},
      {"title,url\n\"a,b\",\"c\"", {"\"a|-|-|b\""}},
      {"title", {}},
      {"", {"invalid(CSV header)"}},
      {"\n\n", {"invalid(CSV header)"}},
      {"name,url\nx,y", {"invalid(CSV header)"}},
      {"\xEF\xBB\xBFtitle,url\nx,y", {"invalid(CSV header)"}},
      {"title\n\xFF", {"invalid(CSV is not UTF-8)"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(csv(c.file), c.expected) << c.file;
}

TEST_F(ImportExport, DuplicatesByTitleUserAndFirstURL) {
  const std::string line = "title,username,url\nmail,me,https://mail.example\n";
  const auto preview =
      wait(a.importPreview(bytes(line + "mail,me,https://mail.example\n"), ImportFormat::csv()));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->total, 2);
  EXPECT_EQ(preview->logins, 2);
  EXPECT_EQ(preview->duplicates, 0);  // not compared with each other
  EXPECT_TRUE(wait(a.listItems())->empty());

  // The commit compares each row with what is stored by then, including rows of the same file. The
  // second row therefore counts as a duplicate, although the preview of the same bytes found 0.
  const auto twice = wait(a.importCommit(bytes(line + "mail,me,https://mail.example\n"),
                                         ImportFormat::csv(), DuplicateHandling::skip));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->imported, 1);
  EXPECT_EQ(twice->skippedDuplicates, 1);
  ASSERT_EQ(twice->itemIDs.size(), 1u);

  // Title, user name and first URL must all be equal as written: letter case, an empty name or a
  // longer path makes a different item. A preview stores nothing, so each row meets the same
  // single item.
  const struct {
    const char* row;
    int duplicates;
  } cases[] = {
      {"mail,me,https://mail.example", 1},       {"Mail,me,https://mail.example", 0},
      {"mail,,https://mail.example", 0},  // an empty user name is not an absent one
      {"mail,me,https://mail.example/other", 0}, {"mail,me,", 0},
  };
  for (const auto& c : cases) {
    const auto p = wait(
        a.importPreview(bytes(std::string("title,username,url\n") + c.row), ImportFormat::csv()));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->duplicates, c.duplicates) << c.row;
  }
}

TEST_F(ImportExport, ExportImportsBack) {
  auto withUser = loginItem("mail", "https://mail.example");
  withUser.username = "me";
  withUser.password = text("hunter22");
  withUser.notes = text("never exported");
  save(a, withUser);
  save(a, loginItem("bare"));
  const auto passphrase = text("river stone 42");

  const auto file = wait(a.exportEncrypted(passphrase));
  ASSERT_TRUE(file);
  const std::string raw(file->begin(), file->end());
  EXPECT_TRUE(raw.starts_with("NBEX"));
  // Past the four-letter mark at the start, neither the passphrase nor the content may be readable
  // in the file.
  for (const char* secret : {"river stone", "hunter22", "mail.example", "items"})
    EXPECT_EQ(raw.find(secret), std::string::npos) << secret;
  const auto again = wait(a.exportEncrypted(passphrase));
  EXPECT_NE(*again, *file);  // fresh salt and nonce

  const SecretBytes data(file->begin(), file->end());
  const auto format = ImportFormat::nimbraleEncrypted(passphrase);
  const auto preview = wait(a.importPreview(data, format));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->total, 2);
  EXPECT_EQ(preview->duplicates, 2);

  const auto skipped = wait(a.importCommit(data, format, DuplicateHandling::skip));
  EXPECT_EQ(skipped->imported, 0);
  EXPECT_EQ(skipped->skippedDuplicates, 2);
  // This imports the second export, which shows that both files open with the same passphrase
  // although their bytes differ.
  const auto copies = wait(a.importCommit(SecretBytes(again->begin(), again->end()), format,
                                          DuplicateHandling::addSuffix));
  ASSERT_TRUE(copies);
  EXPECT_EQ(copies->imported, 2);
  EXPECT_EQ(copies->renamedDuplicates, 2);
  EXPECT_EQ(titles(*wait(a.listItems())),
            (std::vector<std::string>{"bare", "bare (imported)", "mail", "mail (imported)"}));
  // What survives the round trip: user name and password do, notes do not. An absent user name
  // stays absent, and "bare" comes back with an empty password.
  for (const auto& id : copies->itemIDs) {
    const auto item = *wait(a.item(id));
    if (item.title == "bare (imported)") {
      EXPECT_FALSE(item.username);
      EXPECT_EQ(item.password, text(""));
    } else {
      EXPECT_EQ(item.username, "me");
      EXPECT_EQ(item.password, text("hunter22"));
      EXPECT_FALSE(item.notes);
    }
  }
}

TEST_F(ImportExport, ThePassphrase) {
  save(a, loginItem("x"));
  // The text has 13 characters, but 9 once the spaces are trimmed, one too few.
  EXPECT_EQ(describe(wait(a.exportEncrypted(text("  123456789  ")))),
            "invalid(export passphrase must be at least 10 characters)");
  // Trimmed for the length, sealed exactly as given.
  const auto file = wait(a.exportEncrypted(text("1234567890 ")));
  ASSERT_TRUE(file);
  const SecretBytes data(file->begin(), file->end());
  EXPECT_EQ(
      describe(wait(a.importPreview(data, ImportFormat::nimbraleEncrypted(text("1234567890"))))),
      "badCredentials");
  EXPECT_EQ(
      describe(wait(a.importPreview(data, ImportFormat::nimbraleEncrypted(text("1234567890 "))))),
      "ok");

  SecretBytes changed = data;
  // One flipped bit in the last byte makes the file fail to open. The error is the same as for a
  // wrong passphrase.
  changed.back() ^= 1;
  // The mark and the size are checked before the passphrase is tried. 4 + 39 = 43 bytes are too
  // few to be an export; 4 + 40 = 44 are enough to try, and then fail as badCredentials.
  const struct {
    SecretBytes file;
    const char* expected;
  } cases[] = {
      {changed, "badCredentials"},
      {bytes("NBEX"), "invalid(not a Nimbrale export)"},
      {bytes("NBEX" + std::string(39, 'x')), "invalid(not a Nimbrale export)"},
      {bytes("NBEX" + std::string(40, 'x')), "badCredentials"},
      {bytes("ZIP!" + std::string(100, 'x')), "invalid(not a Nimbrale export)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(wait(
                  a.importPreview(c.file, ImportFormat::nimbraleEncrypted(text("1234567890 "))))),
              c.expected);
  }
  EXPECT_EQ(describe(wait(a.importPreview(data, ImportFormat::onePux()))),
            "invalid(the mock vault cannot read .1pux files)");
}

// The content and the passphrase are both acceptable here, so the errors can come only from the
// state of the vault.
TEST_F(ImportExport, NeedAnUnlockedAccount) {
  wait(a.lock());
  EXPECT_EQ(describe(wait(a.importPreview(bytes("title"), ImportFormat::csv()))), "locked");
  EXPECT_EQ(describe(wait(a.exportEncrypted(text("long enough passphrase")))), "locked");
  EXPECT_EQ(
      describe(wait(b.importCommit(bytes("title"), ImportFormat::csv(), DuplicateHandling::skip))),
      "noAccount");
}

}  // namespace
}  // namespace nb_kit_memory
