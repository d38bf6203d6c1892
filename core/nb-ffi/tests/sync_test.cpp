// The core's sync run against the loopback test server: its report, the one re-login, a removed
// device, and signing the device out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nb_engine/manifest.hpp"
#include "network_fixture.hpp"
#include "sync_permit.hpp"

namespace nb_ffi::test {
namespace {

using Lines = std::vector<std::string>;

std::string vault_path(const Uuid& vault) {
  return "/v1/vaults/" + vault.to_string();
}

TEST_F(NetworkTest, SyncPushesAndReports) {
  sign_up();
  const std::string id = ok(core->save_item(titled("Bank")));
  const SyncReport report = ok(wait(iface::sync_now(core)));
  // The run pulls its own push back once to check the manifest it publishes.
  EXPECT_EQ(report, (SyncReport{1, 1, 0, {}, 1, 0}));
  const std::string v = vault_path(prepared.record.primary_vault);
  EXPECT_EQ(sent(),
            (Lines{"GET /v1/vaults (signed)", "POST /v1/vaults (signed)",
                   "GET " + v + "/changes?since=0&limit=500 (signed)",
                   "GET " + v + "/manifest (signed)", "PUT " + v + "/items/" + id + " (signed)",
                   "GET " + v + "/changes?since=0&limit=500 (signed)",
                   "PUT " + v + "/manifest (signed)"}));
  EXPECT_EQ(vault.meta(kMetaSession), ok(core->api())->session()->view());
  EXPECT_FALSE(core->sync_permit().held());
}

// A core's sync run takes its times from the core's clock: the manifest it publishes carries it.
TEST_F(NetworkTest, SyncWritesTheTimeOfTheCoresClock) {
  sign_up();
  core = vault.open([] { return std::int64_t{1'600'000'000}; });
  ok(core->unlock_with_local_key(prepared.luk));
  ok(core->set_device_signer(signer, "Test laptop", PlatformDto::linux));
  ok(core->save_item(titled("Bank")));
  ok(wait(iface::sync_now(core)));
  const auto published = server.manifests(prepared.record.primary_vault);
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(nb_engine::ManifestBody::decode(published.back().body).value().created_at,
            1'600'000'000u);
}

TEST_F(NetworkTest, ExpiredSessionSignsInOnceAndRetries) {
  sign_up();
  const auto before = vault.meta(kMetaSession);
  server.expire_sessions();
  ok(wait(iface::sync_now(core)));
  const auto requests = server.requests();
  const Lines all = lines(requests);
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(Lines(all.begin(), all.begin() + 4),
            (Lines{"GET /v1/vaults (signed)", "POST /v1/auth/login/start",
                   "POST /v1/auth/login/finish", "GET /v1/vaults (signed)"}));
  EXPECT_EQ(requests[0].status, 401);
  EXPECT_NE(vault.meta(kMetaSession), before);
  EXPECT_EQ(vault.meta(kMetaSession), ok(core->api())->session()->view());

  // Refused again after the new login: no second one.
  server.clear_requests();
  server.expire_sessions();
  server.force("POST", "/v1/auth/login/finish",
               {200, R"({"status":"ok","session":"stale","expires_at":"x"})"});
  EXPECT_EQ(fails(wait(iface::sync_now(core))), "not logged in to the sync server");
  EXPECT_EQ(sent(), (Lines{"GET /v1/vaults (signed)", "POST /v1/auth/login/start",
                           "POST /v1/auth/login/finish", "GET /v1/vaults (signed)"}));
}

TEST_F(NetworkTest, LapsedSessionOutcomes) {
  sign_up();
  server.expire_sessions();
  server.force("POST", "/v1/auth/login/finish", {200, R"({"status":"pending_approval"})"});
  EXPECT_EQ(fails(wait(iface::sync_now(core))), "device approval pending");

  // Unlocked by a local key that carries no login secret: no login is tried.
  AccountRecord record = vault.account();
  record.local_unlock->auth_input.reset();
  vault.set_account(record);
  core = prepared.unlocked(vault);
  ok(core->configure_server(server.base_url(), {}));
  ok(core->set_device_signer(signer, "Test laptop", PlatformDto::linux));
  server.clear_requests();
  EXPECT_EQ(fails(wait(iface::sync_now(core))), "not logged in to the sync server");
  EXPECT_EQ(sent(), Lines{"GET /v1/vaults (signed)"});
}

TEST_F(NetworkTest, RemovedDeviceResetsItsIdentity) {
  sign_up();
  const Uuid old_id = signer->id();
  server.revoke_device(old_id);
  EXPECT_EQ(fails(wait(iface::sync_now(core))), "this device was removed from your account");
  EXPECT_NE(core->device_id(), old_id);
  EXPECT_FALSE(vault.meta(kMetaSession).has_value());
  EXPECT_FALSE(ok(core->unlocked_snapshot()).login_secret.has_value());
  EXPECT_FALSE(core->is_locked());
  // No session any more: the next signed call fails before sending.
  server.clear_requests();
  EXPECT_EQ(fails(wait(iface::sync_now(core))), "not logged in to the sync server");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(NetworkTest, RefusedRunsGiveThePermitBack) {
  sign_up();
  core->lock();
  EXPECT_EQ(fails(wait(iface::sync_now(core))), "vault is locked");
  EXPECT_FALSE(core->sync_permit().held());
  ok(core->unlock_with_local_key(prepared.luk));
  ok(wait(iface::sync_now(core)));
  EXPECT_EQ(fails(wait(iface::sync_now(CoreImpl::new_in_memory()))),
            "sync server is not configured");
}

// ---- signing out ----

class SignOutTest : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    sign_up();
    item = ok(core->save_item(titled("Unsynced")));
  }
  bool wiped() { return !core->has_account() && vault.store().vaults().value().empty(); }
  std::string item;
};

TEST_F(SignOutTest, PushesThenLeaves) {
  const Uuid id = core->device_id();
  ok(wait(iface::sign_out_device(core, false)));
  const Lines all = sent();
  EXPECT_EQ(all.front(), "GET /v1/vaults (signed)");
  EXPECT_EQ(all.back(), "POST /v1/auth/logout (signed)");
  EXPECT_EQ(server.records(prepared.record.primary_vault).size(), 1u);
  EXPECT_TRUE(wiped());
  EXPECT_TRUE(core->is_locked());
  EXPECT_EQ(core->device_id(), id);
  EXPECT_EQ(server.session_count(), 0u);
}

TEST_F(SignOutTest, AFailedFinalSyncKeepsEverything) {
  ok(core->configure_server("http://127.0.0.1:1", {}));
  EXPECT_THAT(fails(wait(iface::sign_out_device(core, false))),
              testing::StartsWith("network error: "));
  EXPECT_TRUE(core->has_account());
  EXPECT_TRUE(vault.meta(kMetaSession).has_value());
  EXPECT_TRUE(ok(core->get_item(item)).title == "Unsynced");

  // Discarding: no sync, the failed logout ignored, everything wiped.
  ok(wait(iface::sign_out_device(core, true)));
  EXPECT_TRUE(wiped());
}

// Asked to keep unsynced changes while no sync can run: nothing is lost.
TEST_F(SignOutTest, KeepsUnsyncedChangesItCannotPush) {
  core->lock();
  EXPECT_EQ(fails(wait(iface::sign_out_device(core, false))), "vault is locked");
  ok(core->unlock_with_local_key(prepared.luk));
  ok(wait(iface::logout(core)));
  EXPECT_EQ(fails(wait(iface::sign_out_device(core, false))), "not logged in to the sync server");
  EXPECT_EQ(ok(core->get_item(item)).title, "Unsynced");
  server.clear_requests();
  ok(wait(iface::sign_out_device(core, true)));
  EXPECT_TRUE(server.requests().empty());  // no session: no logout either
  EXPECT_TRUE(wiped());
}

// A final sync that ran but could not push a change (the server refused it as stale on every
// pass) leaves the change only here: signing out would lose it.
TEST_F(SignOutTest, KeepsAChangeTheFinalSyncCouldNotPush) {
  const std::string put = vault_path(prepared.record.primary_vault) + "/items/" + item;
  server.force("PUT", put, {412, R"({"code":"revision_conflict","message":"stale"})"}, -1);
  EXPECT_EQ(fails(wait(iface::sign_out_device(core, false))), "internal error: revision conflict");
  EXPECT_TRUE(core->has_account());
  EXPECT_TRUE(vault.meta(kMetaSession).has_value());
  EXPECT_EQ(ok(core->get_item(item)).title, "Unsynced");
  EXPECT_FALSE(core->sync_permit().held());

  server.clear_forced();
  ok(wait(iface::sign_out_device(core, false)));
  EXPECT_EQ(server.records(prepared.record.primary_vault).size(), 1u);
  EXPECT_TRUE(wiped());
}

TEST_F(SignOutTest, WithNothingUnsyncedALockedVaultSignsOut) {
  ok(wait(iface::sync_now(core)));
  core->lock();
  server.clear_requests();
  ok(wait(iface::sign_out_device(core, false)));
  EXPECT_EQ(sent(), Lines{"POST /v1/auth/logout (signed)"});
  EXPECT_TRUE(wiped());
}

TEST_F(SignOutTest, ALocalOnlyVaultIsRefused) {
  vault.store().delete_meta(kMetaServer).value();
  auto local = prepared.unlocked(vault);  // the same vault, no server stored
  for (bool discard : {false, true}) {
    EXPECT_EQ(fails(wait(iface::sign_out_device(local, discard))),
              "invalid input: this vault is only on this device; signing out would lose it "
              "(use Delete Account instead)");
  }
  EXPECT_EQ(ok(local->get_item(item)).title, "Unsynced");
}

}  // namespace
}  // namespace nb_ffi::test
