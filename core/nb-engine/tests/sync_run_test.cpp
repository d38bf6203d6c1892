// Whole sync runs against the loopback test sync server: the order of requests, what the store
// holds afterwards, two devices of one account, conflicts and alarms.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "nb_engine/manifest.hpp"
#include "synced_device.hpp"

namespace nb_engine::test {
namespace {

using nb_test::ForcedAnswer;

struct SyncRun : ServerTest {
  static std::string vault_path(const Uuid& vault) { return "/v1/vaults/" + vault.to_string(); }
  static std::string item_path(const Uuid& vault, const Uuid& item) {
    return vault_path(vault) + "/items/" + item.to_string();
  }
  // "METHOD target" of every request since the last clear.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      out.push_back(r.method + " " + r.target);
    return out;
  }
  static std::string changes(const Uuid& vault, std::uint64_t since) {
    return "GET " + vault_path(vault) + "/changes?since=" + std::to_string(since) + "&limit=500";
  }
  nb_store::VaultRow row(const SyncedDevice& d, const Uuid& vault) const {
    return d.store().vault(vault).value().value();
  }
  nb_store::LocalItem stored(const SyncedDevice& d, const Uuid& vault, const Uuid& item) const {
    return d.store().get(vault, item).value().value();
  }
};

// A new account: its vault goes up with head revision 0, its item is pushed, and manifest
// version 1 is published over what the server then holds, also for a vault with no item.
TEST_F(SyncRun, FirstSyncOfAFreshAccount) {
  const Uuid vault = a.create_vault();
  const Uuid empty = a.create_vault();
  const Uuid item = Uuid::v4();
  a.save(vault, item, R"({"title":"mail"})");
  server.clear_requests();

  auto report = a.sync();
  ASSERT_TRUE(report) << text_of(report);
  EXPECT_EQ(report->pushed, 1u);
  EXPECT_EQ(report->pulled, 1u);  // its own push, read back before publishing
  EXPECT_EQ(report->merged, 0u);
  EXPECT_EQ(report->vaults_synced, 2u);
  EXPECT_TRUE(report->skipped_vaults.empty());

  const std::string v = vault_path(vault), e = vault_path(empty);
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET /v1/vaults", "POST /v1/vaults", "POST /v1/vaults", changes(vault, 0),
                        "GET " + v + "/manifest", "PUT " + item_path(vault, item),
                        changes(vault, 0), "PUT " + v + "/manifest", changes(empty, 0),
                        "GET " + e + "/manifest", changes(empty, 0), "PUT " + e + "/manifest"}));
  const auto uploads = server.requests_to("/v1/vaults");
  EXPECT_NE(uploads[1].body.find(R"("head_revision":0)"), std::string::npos) << uploads[1].body;
  EXPECT_EQ(server.requests_to(item_path(vault, item))[0].header("if-match"), "\"0\"");

  const auto pushed = stored(a, vault, item);
  EXPECT_EQ(pushed.state, nb_store::ItemState::Clean);
  EXPECT_EQ(pushed.current.revision, 1u);
  EXPECT_EQ(a.member(vault, item, "title"), "\"mail\"");

  for (const auto& [id, head] : {std::pair{vault, 1u}, std::pair{empty, 0u}}) {
    const auto manifests = server.manifests(id);
    ASSERT_EQ(manifests.size(), 1u);
    const auto body = verify(a.keyset().signing_public(), manifests[0], id).value();
    EXPECT_EQ(body.version, 1u);
    EXPECT_EQ(body.prev, (std::array<std::uint8_t, 32>{}));
    EXPECT_EQ(body.head_revision, head);
    EXPECT_EQ(body.device_id, a.id());
    const auto r = row(a, id);
    EXPECT_EQ(r.cursor, head);
    EXPECT_EQ(r.manifest_version, 1u);
    EXPECT_EQ(r.manifest_hash, manifest_hash(manifests[0].body));
  }
  EXPECT_EQ(verify(a.keyset().signing_public(), server.manifests(empty)[0], empty)->items,
            (std::array<std::uint8_t, 32>{}));
}

// With nothing pending and a manifest on the server, a run only pulls and checks.
TEST_F(SyncRun, NothingToDo) {
  const Uuid vault = a.create_vault();
  a.save(vault, Uuid::v4(), R"({"title":"mail"})");
  ASSERT_TRUE(a.sync());
  server.clear_requests();
  const auto before = a.store().version().value();
  auto report = a.sync();
  ASSERT_TRUE(report) << text_of(report);
  EXPECT_EQ(*report, (SyncRunReport{{}, {}, 0, 0, 0, 1}));
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /v1/vaults", changes(vault, 1),
                                              "GET " + vault_path(vault) + "/manifest"}));
  EXPECT_EQ(a.store().version().value(), before) << "a write, so a commit waiting for the disk";
}

// A second device adopts the vault, then both edit one item: the member each changed alone
// survives, the one both changed goes to the later edit, and the losing copy goes to history.
TEST_F(SyncRun, TwoDevicesEditTheSameItem) {
  const Uuid vault = a.create_vault();
  const Uuid item = Uuid::v4();
  a.save(vault, item, R"({"title":"old","notes":"old notes"})");
  ASSERT_TRUE(a.sync());
  SyncedDevice b(account);
  auto adopted = b.sync();
  ASSERT_TRUE(adopted) << text_of(adopted);
  EXPECT_EQ(adopted->pulled, 1u);
  EXPECT_EQ(b.items(vault), a.items(vault));

  a.save(vault, item, R"({"title":"from a","notes":"old notes"})", 2000);
  ASSERT_TRUE(a.sync());
  b.save(vault, item, R"({"title":"from b","notes":"notes from b"})", 1500);
  auto merged = b.sync();
  ASSERT_TRUE(merged) << text_of(merged);
  EXPECT_EQ(merged->merged, 1u);
  EXPECT_EQ(merged->pushed, 1u);
  EXPECT_EQ(b.member(vault, item, "title"), "\"from a\"");
  EXPECT_EQ(b.member(vault, item, "notes"), "\"notes from b\"");
  EXPECT_EQ(b.member(vault, item, "modified_at"), "2000");
  EXPECT_EQ(stored(b, vault, item).state, nb_store::ItemState::Clean);

  const auto history = b.store().history(vault, item).value();
  ASSERT_EQ(history.size(), 1u);
  ItemRecord lost;
  lost.item_id = item;
  lost.wrapped_item_key = history[0].wrapped_item_key;
  lost.payload = history[0].payload;
  EXPECT_NE(b.text_of(vault, lost).find(R"("title":"from b")"), std::string::npos);

  ASSERT_TRUE(a.sync());
  EXPECT_EQ(a.items(vault), b.items(vault));
  EXPECT_EQ(row(a, vault).manifest_version, row(b, vault).manifest_version);
}

// What a run writes carries the time of its own clock: the history entry of the edit that lost
// a merge, the manifest it publishes.
TEST_F(SyncRun, WritesTheTimesOfItsClock) {
  const Uuid vault = a.create_vault();
  const Uuid item = Uuid::v4();
  a.save(vault, item, R"({"title":"old","notes":"old notes"})");
  ASSERT_TRUE(a.sync());
  SyncedDevice b(account);
  b.clock = [] { return std::int64_t{1'600'000'000}; };
  ASSERT_TRUE(b.sync());
  a.save(vault, item, R"({"title":"from a","notes":"old notes"})", 2000);
  ASSERT_TRUE(a.sync());
  b.save(vault, item, R"({"title":"from b","notes":"notes from b"})", 1500);
  auto merged = b.sync();
  ASSERT_TRUE(merged) << text_of(merged);
  ASSERT_EQ(merged->merged, 1u);

  const auto history = b.store().history(vault, item).value();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].saved_at, 1'600'000'000);
  const auto published = ManifestBody::decode(server.manifests(vault).back().body).value();
  EXPECT_EQ(published.device_id, b.id());
  EXPECT_EQ(published.created_at, 1'600'000'000u);
}

// A run's CPU-heavy steps (applying a page, a pass over a vault's records) run on threads of
// its environment, not on the network runtime's.
TEST_F(SyncRun, StepsRunOnTheRunsEnvironment) {
  struct Counting final : nb_base::Environment {
    nb_base::ThreadEnvironment threads{1};
    std::atomic<int> scheduled = 0;
    bool schedule(Work work) override {
      ++scheduled;
      return threads.schedule(std::move(work));
    }
    std::int64_t now() const override { return threads.now(); }
  };
  const Uuid vault = a.create_vault();
  a.save(vault, Uuid::v4(), R"({"title":"one"})");
  ASSERT_TRUE(a.sync());
  SyncedDevice b(account);
  SyncContext context = b.context();
  const auto counting = std::make_shared<Counting>();
  context.environment = counting;
  ASSERT_TRUE(nb_test::run(sync_vaults(context)));
  EXPECT_EQ(b.items(vault), a.items(vault));
  EXPECT_GT(counting->scheduled.load(), 0);
}

// Every push meets 412: four passes, each followed by a pull; the run still succeeds and the
// item stays pending for the next run.
TEST_F(SyncRun, RevisionConflictOnEveryPass) {
  const Uuid vault = a.create_vault();
  const Uuid item = Uuid::v4();
  a.save(vault, item, R"({"title":"one"})");
  ASSERT_TRUE(a.sync());
  a.save(vault, item, R"({"title":"two"})");
  server.force("PUT", item_path(vault, item), {412, R"({"code":"revision_conflict"})"}, -1);
  server.clear_requests();

  auto report = a.sync();
  ASSERT_TRUE(report) << text_of(report);
  EXPECT_EQ(report->pushed, 0u);
  std::vector<std::string> want = {"GET /v1/vaults", changes(vault, 1),
                                   "GET " + vault_path(vault) + "/manifest"};
  for (int pass = 0; pass < 4; ++pass) {
    want.push_back("PUT " + item_path(vault, item));
    want.push_back(changes(vault, 1));
  }
  EXPECT_EQ(sent(), want);  // nothing pushed and a manifest found: nothing published
  EXPECT_EQ(stored(a, vault, item).state, nb_store::ItemState::Pending);
  EXPECT_EQ(a.member(vault, item, "title"), "\"two\"");
}

// Device a runs a whole sync, pushing and publishing, inside each of b's first two manifest
// requests: each time b finds the manifest ahead of what it pulled, and each pull brings new
// revisions, so b pulls again rather than raising the alarm. Both end with the same items.
TEST_F(SyncRun, AnotherDevicePublishesInsideEachManifestRequest) {
  const Uuid vault = a.create_vault();
  const Uuid shared = Uuid::v4();
  a.save(vault, shared, R"({"title":"one"})");
  ASSERT_TRUE(a.sync());
  SyncedDevice b(account);
  ASSERT_TRUE(b.sync());
  b.save(vault, Uuid::v4(), R"({"title":"from b"})");

  const std::string manifest = vault_path(vault) + "/manifest";
  int published = 0;
  std::function<void()> publish_inside = [&] {
    ++published;
    a.save(vault, shared, R"({"title":"edit )" + std::to_string(published) + "\"}",
           1000 + published);
    EXPECT_TRUE(a.sync());
    if (published < 2) server.hold("GET", manifest, publish_inside);
  };
  server.hold("GET", manifest, publish_inside);
  auto report = b.sync();
  ASSERT_TRUE(report) << text_of(report);
  EXPECT_EQ(published, 2);
  EXPECT_EQ(report->pushed, 1u);
  ASSERT_TRUE(a.sync());
  EXPECT_EQ(a.items(vault), b.items(vault));
  EXPECT_EQ(b.member(vault, shared, "title"), "\"edit 2\"");
  EXPECT_EQ(row(a, vault).manifest_hash, row(b, vault).manifest_hash);
}

// A server that answers "more" for ever, one record a page: the run ends after its pages, with
// the records and the cursor they reached kept, and the next run goes on from there.
TEST_F(SyncRun, ChangesWithoutEndEndTheRun) {
  const Uuid vault = a.create_vault();
  for (int i = 0; i < 3; ++i)
    a.save(vault, Uuid::v4(), R"({"title":"item )" + std::to_string(i) + "\"}");
  ASSERT_TRUE(a.sync());
  SyncedDevice b(account);
  server.set_page_size(1);
  nb_test::Hostile endless;
  endless.endless = 1000;
  server.set_hostile(vault, endless);
  server.clear_requests();

  SyncContext context = b.context();
  context.max_pages = 5;
  EXPECT_EQ(text_of(nb_test::run(sync_vaults(context))),
            "unexpected server response: changes did not end within 5 pages");
  EXPECT_EQ(server.requests_to(vault_path(vault) + "/changes").size(), 5u);
  EXPECT_EQ(b.items(vault), a.items(vault));
  EXPECT_EQ(row(b, vault).cursor, 5u);

  server.set_hostile(vault, {});
  server.clear_requests();
  auto report = b.sync();
  ASSERT_TRUE(report) << text_of(report);
  EXPECT_EQ(sent()[1], changes(vault, 5));
  EXPECT_EQ(b.items(vault), a.items(vault));
}

// A pending deletion of an item the server never stored is dropped without a request.
TEST_F(SyncRun, DeletionOfAnItemNeverPushed) {
  const Uuid vault = a.create_vault();
  ASSERT_TRUE(a.sync());
  const Uuid item = Uuid::v4();
  a.save(vault, item, R"({"title":"draft"})");
  a.remove(vault, item);
  server.clear_requests();
  auto report = a.sync();
  ASSERT_TRUE(report) << text_of(report);
  EXPECT_EQ(report->pushed, 0u);
  EXPECT_EQ(a.store().get(vault, item).value(), std::nullopt);
  EXPECT_TRUE(server.requests_to(item_path(vault, item)).empty());
}

// A deletion recorded without a sealed tombstone is sealed before it goes out.
TEST_F(SyncRun, LegacyDeletionIsSealedBeforeThePush) {
  const Uuid vault = a.create_vault();
  const Uuid item = Uuid::v4();
  a.save(vault, item, R"({"title":"old"})");
  ASSERT_TRUE(a.sync());
  auto local = stored(a, vault, item);
  local.current.deleted = true;
  local.current.wrapped_item_key.reset();
  local.current.payload.reset();
  local.state = nb_store::ItemState::Pending;
  ASSERT_TRUE(a.store().put(vault, local));

  auto report = a.sync();
  ASSERT_TRUE(report) << text_of(report);
  EXPECT_EQ(report->pushed, 1u);
  const auto deletes = server.requests_to(item_path(vault, item));
  ASSERT_EQ(deletes.back().method, "DELETE");
  EXPECT_EQ(deletes.back().header("if-match"), "\"1\"");
  const auto now = stored(a, vault, item);
  EXPECT_TRUE(now.current.deleted);
  EXPECT_EQ(now.state, nb_store::ItemState::Clean);
  EXPECT_EQ(a.text_of(vault, now.current),
            R"({"deleted":true,"id":")" + item.to_string() + R"(","seq":2})");
}

TEST_F(SyncRun, RefusalsBeforeAnyVaultIsSynced) {
  const Uuid vault = a.create_vault();
  auto bare = row(a, vault);
  bare.meta.reset();
  ASSERT_TRUE(a.store().put_vault(bare));
  server.clear_requests();
  EXPECT_EQ(text_of(a.sync()), "unexpected server response: vault without metadata");
  EXPECT_EQ(sent(), std::vector<std::string>{"GET /v1/vaults"});
}

TEST_F(SyncRun, UploadConflictCountsAsSuccess) {
  const Uuid vault = a.create_vault();
  ASSERT_TRUE(a.sync());
  server.force("GET", "/v1/vaults", {200, "[]"});  // the server's list leaves it out
  server.clear_requests();
  ASSERT_TRUE(a.sync());
  const auto sent_now = sent();
  ASSERT_GE(sent_now.size(), 2u);
  EXPECT_EQ(sent_now[1], "POST /v1/vaults");
  EXPECT_EQ(server.requests()[1].status, 409);
  EXPECT_EQ(sent_now[2], changes(vault, 0));
}

TEST_F(SyncRun, PendingItemWithoutCiphertext) {
  const Uuid vault = a.create_vault();
  ItemRecord bare;
  bare.item_id = Uuid::v4();
  ASSERT_TRUE(a.store().put_pending(vault, bare));
  EXPECT_EQ(text_of(a.sync()), "unexpected server response: pending item " +
                                   bare.item_id.to_string() + " has no ciphertext");
}

// An alarm stops its own vault only: the other vault syncs, the run fails with the alarm and
// the vault stays stopped in later runs, which make no request for it.
TEST_F(SyncRun, AlarmInOneOfTwoVaults) {
  const Uuid bad = a.create_vault();
  const Uuid good = a.create_vault();
  ASSERT_TRUE(a.sync());
  hide_manifest(bad);
  const Uuid item = Uuid::v4();
  a.save(good, item, R"({"title":"kept"})");

  const std::string alarm = "integrity alarm on vault " + bad.to_string() + ": ";
  EXPECT_EQ(text_of(a.sync()), alarm + "server has no manifest but one was seen before");
  EXPECT_TRUE(row(a, bad).integrity_alarm);
  EXPECT_FALSE(row(a, good).integrity_alarm);
  EXPECT_EQ(stored(a, good, item).state, nb_store::ItemState::Clean);
  EXPECT_EQ(server.manifests(good).size(), 2u);

  server.set_hostile(bad, {});
  a.save(good, item, R"({"title":"kept again"})");
  server.clear_requests();
  EXPECT_EQ(text_of(a.sync()),
            alarm + "an earlier sync detected tampering; syncing this vault is stopped");
  EXPECT_TRUE(server.requests_to(vault_path(bad)).empty());
  EXPECT_EQ(stored(a, good, item).state, nb_store::ItemState::Clean);
  EXPECT_TRUE(row(a, bad).integrity_alarm);
}

// Two alarms: both vaults are marked and the run reports the first. An alarm and then another
// failure: the first vault is marked and the run fails with the other failure.
TEST_F(SyncRun, AlarmsAndOtherFailures) {
  const Uuid first = a.create_vault();
  const Uuid second = a.create_vault();
  ASSERT_TRUE(a.sync());
  hide_manifest(first);
  hide_manifest(second);
  EXPECT_EQ(text_of(a.sync()), "integrity alarm on vault " + first.to_string() +
                                   ": server has no manifest but one was seen before");
  EXPECT_TRUE(row(a, first).integrity_alarm);
  EXPECT_TRUE(row(a, second).integrity_alarm);

  SyncedDevice b(account);  // knows both vaults as the first run left them, before the alarms
  for (const Uuid& v : {first, second}) {
    auto copy = row(a, v);
    copy.integrity_alarm = false;
    ASSERT_TRUE(b.store().put_vault(copy));
  }
  server.set_hostile(second, {});
  server.force("GET", vault_path(second) + "/changes", {500, R"({"code":"boom","message":"x"})"});
  EXPECT_EQ(text_of(b.sync()), "server returned 500 boom: x");
  EXPECT_TRUE(row(b, first).integrity_alarm);
  EXPECT_FALSE(row(b, second).integrity_alarm);
}

}  // namespace
}  // namespace nb_engine::test
