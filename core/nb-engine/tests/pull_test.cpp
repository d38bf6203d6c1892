// Pulling pages of changes from the loopback test server, and pages a hostile server makes up.
#include <gtest/gtest.h>

#include "nb_engine/pull.hpp"
#include "nb_test/counted_sqlite.hpp"
#include "nb_test/temp_dir.hpp"
#include "synced_device.hpp"

namespace nb_engine::test {
namespace {

struct Pull : ServerTest {
  Uuid vault = a.create_vault();
  std::vector<ItemRecord> records;  // the server's, revisions 1 to 5

  void SetUp() override {
    for (int i = 0; i < 5; ++i)
      a.save(vault, Uuid::v4(), R"({"title":"item )" + std::to_string(i) + "\"}");
    ASSERT_TRUE(a.sync());
    records = server.records(vault);
    ASSERT_EQ(records.size(), 5u);
  }

  // A device that knows the vault (cursor as given) and holds none of its items.
  void join(SyncedDevice& d, std::uint64_t cursor) {
    auto row = a.store().vault(vault).value().value();
    row.cursor = cursor;
    row.manifest_version = 0;
    row.manifest_hash.reset();
    ASSERT_TRUE(d.store().put_vault(row));
  }
  SyncResult<void> pull_into(const SyncedDevice& d, SyncRunReport& report) {
    const SymKey key = d.key(vault);
    const SyncContext context = d.context();
    return nb_test::run(pull(context, key, report, vault));
  }
  std::string changes_path() const { return "/v1/vaults/" + vault.to_string() + "/changes"; }
  std::vector<std::string> sinces() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests_to(changes_path()))
      out.push_back(r.target.substr(changes_path().size()));
    return out;
  }
};

// Pages of at most two: each asks from the cursor the one before stored, each is one commit.
TEST_F(Pull, PagesFromTheStoredCursor) {
  nb_test::TempDir dir;
  nb_test::CountedSqlite counted(dir / "vault.sqlite");
  SyncedDevice b(account, counted.store);
  join(b, 0);
  server.set_page_size(2);
  server.clear_requests();
  const int before = *counted.commits;
  SyncRunReport report;
  ASSERT_TRUE(pull_into(b, report));
  EXPECT_EQ(report.pulled, 5u);
  EXPECT_EQ(sinces(), (std::vector<std::string>{"?since=0&limit=500", "?since=2&limit=500",
                                                "?since=4&limit=500"}));
  EXPECT_EQ(*counted.commits - before, 3);
  EXPECT_EQ(b.store().cursor(vault).value(), 5u);
  EXPECT_EQ(b.items(vault), a.items(vault));
}

// Pages a hostile or broken server makes up, read at a cursor into a SQLite file: what is
// applied and committed, what the cursor becomes, and the failure.
TEST_F(Pull, PagesAsTheServerSendsThem) {
  auto corrupt = [](ItemRecord r) {
    r.payload->ct[0] ^= 1;
    return r;
  };
  struct Case {
    const char* name;
    std::uint64_t cursor;
    std::vector<int> page;  // indices into records; -1 is record 2 with altered ciphertext
    std::uint64_t head;
    bool more;
    std::string failure;  // after "integrity alarm on vault V: "; empty for success
    std::uint64_t cursor_after;
    std::uint32_t applied;
  };
  const std::string third = records[2].item_id.to_string();
  const Case cases[] = {
      {"repeated revision", 0, {0, 0}, 5, false, "server sent changes out of order", 0, 1},
      {"first at the cursor", 2, {1, 2}, 5, false, "server sent changes out of order", 2, 0},
      {"empty page saying more", 2, {}, 2, true, "", 2, 0},
      {"empty page, head above", 2, {}, 4, false, "", 4, 0},
      {"empty page, head below", 2, {}, 1, false, "server head revision went backwards", 2, 0},
      {"page, head below", 2, {2, 3}, 1, false, "server head revision went backwards", 2, 2},
      {"record that does not open",
       0,
       {0, 1, -1, 3},
       5,
       false,
       "item " + third + ": envelope does not authenticate",
       0,
       2},
      {"more with a page", 0, {0, 1}, 5, true, "", 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nb_test::TempDir dir;
    SyncedDevice b(account, std::make_shared<nb_store::SqliteStore>(
                                nb_store::SqliteStore::open(dir / "vault.sqlite").value()));
    join(b, c.cursor);
    nb_proto::Changes page{{}, c.head, c.more};
    for (int i : c.page)
      page.items.push_back(i < 0 ? corrupt(records[2]) : records[static_cast<std::size_t>(i)]);
    server.force("GET", changes_path(), {200, nb_base::json::to_string(page)});
    SyncRunReport report;
    const auto pulled = pull_into(b, report);
    if (c.failure.empty()) {
      EXPECT_TRUE(pulled) << text_of(pulled);
    } else {
      EXPECT_EQ(text_of(pulled),
                "integrity alarm on vault " + vault.to_string() + ": " + c.failure);
    }
    EXPECT_EQ(b.store().cursor(vault).value(), c.cursor_after);
    EXPECT_EQ(report.pulled, c.applied);
    // Committed: another connection sees them.
    EXPECT_EQ(nb_store::SqliteStore::open(dir / "vault.sqlite")->list(vault)->size(), c.applied);
    server.clear_forced();
  }
}

// The records applied before a failure stay; the next pull asks for the same page again.
TEST_F(Pull, AFailedPageIsAskedForAgain) {
  SyncedDevice b(account);
  join(b, 0);
  auto bad = records[2];
  bad.payload->ct[0] ^= 1;
  nb_proto::Changes page{{records[0], records[1], bad}, 5, false};
  server.force("GET", changes_path(), {200, nb_base::json::to_string(page)});
  SyncRunReport report;
  EXPECT_FALSE(pull_into(b, report));
  server.clear_requests();
  ASSERT_TRUE(pull_into(b, report));
  EXPECT_EQ(sinces(), std::vector<std::string>{"?since=0&limit=500"});
  EXPECT_EQ(b.items(vault), a.items(vault));
}

}  // namespace
}  // namespace nb_engine::test
