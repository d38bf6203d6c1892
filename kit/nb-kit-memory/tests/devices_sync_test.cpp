// Two in-memory devices on one server: set-up, login and approval, devices, sign-out, and sync.
#include "nb_base/codec.hpp"
#include "nb_kit_memory/gate.hpp"
#include "service_fixture.hpp"

namespace nb_kit_memory {
namespace {

using namespace test;

// Adds no SetUp, so these tests begin with no account, no session and no server set up. A test
// that needs them calls registerA(), signInB() or configure() itself.
class Devices : public TwoDevices {};

TEST_F(Devices, ServerURLAndPinRules) {
  // A pin is the base64 text of exactly 32 bytes. The last three rows each break one part of that:
  // a prefix before the text, 31 bytes instead of 32, and a space after it.
  const std::string pin = nb_base::base64_encode(nb_kit::Bytes(32, 3));
  const struct {
    std::string url;
    std::vector<std::string> pins;
    std::string expected;
  } cases[] = {
      {"https://sync.example.test", {pin, pin}, "ok"},
      {"HTTPS://sync.example.test/", {}, "ok"},
      {"http://localhost:8080", {}, "ok"},
      {"http://127.0.0.1", {}, "ok"},
      {"http://[::1]:9000", {}, "ok"},
      {"http://sync.example.test", {}, "invalid(server URL must use https)"},
      {"ftp://sync.example.test", {}, "invalid(server URL must use https)"},
      {"sync.example.test", {}, "invalid(server URL)"},
      {"https://", {}, "invalid(server URL)"},
      {"https://a b", {}, "invalid(server URL)"},
      {"https://sync.example.test", {"sha256/" + pin}, "invalid(pin)"},
      {"https://sync.example.test", {nb_base::base64_encode(nb_kit::Bytes(31, 3))}, "invalid(pin)"},
      {"https://sync.example.test", {pin + " "}, "invalid(pin)"},
  };
  // The rows share one service, so their order matters. The [::1] row is the last one accepted and
  // the eight after it are refused; the check below can then tell that a refused call left the
  // stored URL alone. A new accepted row must go before the [::1] one, or that check has to
  // change.
  for (const auto& c : cases)
    EXPECT_EQ(describe(wait(a.configureServer(c.url, c.pins))), c.expected) << c.url;
  // Kept exactly as given; a failing call changes nothing.
  EXPECT_EQ(wait(a.configuredServer())->url, "http://[::1]:9000");

  const auto certificatePin = a.spkiPin(nb_kit::Bytes{0x30, 0x03, 0x02, 0x01, 0x00});
  ASSERT_TRUE(certificatePin);
  // 32 bytes in padded base64 take 4 * 11 = 44 characters. The pin is then given back to
  // configureServer, which ties the form spkiPin returns to the form the pin check accepts.
  EXPECT_EQ(certificatePin->size(), 44u);
  EXPECT_EQ(describe(wait(a.configureServer(url, {*certificatePin}))), "ok");
}

// Several conditions are unmet at once in these calls, so the error that comes back shows which
// check runs first.
TEST_F(Devices, ChecksComeInOrder) {
  // Configuration before reachability before account before the session.
  MockVaultService offline(false, keysA, nullptr, MockVaultSettings::demonstration(),
                           clock.environment());
  // This service was built with a null server and has no account either, yet the missing
  // configuration is what gets reported.
  EXPECT_EQ(describe(wait(offline.serverInfo())), "notConfigured");
  EXPECT_EQ(describe(wait(offline.syncNow())), "notConfigured");
  ASSERT_TRUE(wait(offline.configureServer(url, {})));
  // The URL alone is half of the configuration: until setDeviceKey has run the answer stays
  // notConfigured. After it, syncNow gets as far as the null server and gives network, although
  // there is still no account.
  EXPECT_EQ(describe(wait(offline.deviceKeyFingerprint())), "notConfigured");
  ASSERT_TRUE(wait(offline.setDeviceKey(keyA, "desk", nb_kit::DevicePlatform::linux)));
  EXPECT_EQ(describe(wait(offline.syncNow())), "network");
  EXPECT_EQ(describe(wait(offline.listDevices())), "network");

  // Service a has a server that answers, so the next unmet condition shows: the account.
  // registerAccount does not create one; createAccount has to come first, even with the right
  // setup token.
  configure(a, keyA, "desk");
  EXPECT_EQ(describe(wait(a.syncNow())), "noAccount");
  EXPECT_EQ(describe(wait(a.registerAccount(text("setup-token")))), "noAccount");
  ASSERT_TRUE(wait(a.createAccount(text(kPassword))));
  EXPECT_EQ(describe(wait(a.syncNow())), "notAuthenticated");
  EXPECT_EQ(describe(wait(a.listDevices())), "notAuthenticated");
  EXPECT_EQ(describe(wait(a.accountDetails())), "notAuthenticated");
  // The fingerprint needs no session, unlike the three calls before it, because it depends on the
  // device key alone.
  EXPECT_EQ(wait(a.deviceKeyFingerprint()),
            nb_kit::Result<std::string>(nb_kit::fingerprint(*keyA)));
}

TEST_F(Devices, RegistrationKeepsTheEmailAndFailsOnTheServersTerms) {
  ASSERT_TRUE(wait(a.createAccount(text(kPassword))));
  configure(a, keyA, "desk");
  // The wrong token and then the unreachable server each stop the registration, but neither uses
  // up the setup: the third try, with the right token, still succeeds.
  EXPECT_EQ(describe(wait(a.registerAccount(text("wrong"), " \tMe@Example.COM \t"))),
            "server(401)");
  server->setUnreachable(true);
  EXPECT_EQ(describe(wait(a.registerAccount(text("setup-token"), " Me@Example.COM"))), "network");
  server->setUnreachable(false);
  ASSERT_EQ(describe(wait(a.registerAccount(text("setup-token"), " Me@Example.COM"))), "ok");
  EXPECT_EQ(wait(a.accountDetails()),
            nb_kit::Result<nb_kit::AccountDetails>(nb_kit::AccountDetails{"me@example.com", true}));
  // The server takes one account, so a second registration gives 409 even with the right token.
  // This call names no email, and the stored one is cleared although the call fails.
  EXPECT_EQ(describe(wait(a.registerAccount(text("setup-token")))), "server(409)");
  EXPECT_EQ(wait(a.accountDetails())->email, std::nullopt);  // set first, whatever followed
}

TEST_F(Devices, ANewDeviceIsApprovedAndTakesTheAccount) {
  registerA();
  configure(b, keyB, "laptop");
  // The secrets are judged before the approval: a wrong Secret Key gives badCredentials, while the
  // right pair from an unknown device gives pendingApproval.
  EXPECT_EQ(describe(wait(b.login(text(kPassword), text("N1-WRONG"), std::nullopt))),
            "badCredentials");
  EXPECT_EQ(wait(b.login(text(kPassword), secretKey, std::nullopt)),
            nb_kit::Result<nb_kit::LoginOutcome>(nb_kit::LoginOutcome::pendingApproval));
  // Waiting for approval leaves neither an account nor a session on b. Both come from the second
  // login, after a has approved.
  EXPECT_FALSE(wait(b.hasAccount()));
  EXPECT_FALSE(wait(b.isLoggedIn()));

  const auto devices = wait(a.listDevices());
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 2u);
  EXPECT_TRUE(devices->at(0).current);
  EXPECT_EQ(devices->at(1).name, "laptop");
  EXPECT_TRUE(devices->at(1).isPending());
  EXPECT_EQ(devices->at(1).keyFingerprint, nb_kit::fingerprint(*keyB));
  // createdAt is a running number here, not a time. Device a registered as 1 and b is 2, so b's
  // refused login before this took no number.
  EXPECT_EQ(devices->at(1).createdAt, "2");

  ASSERT_EQ(describe(wait(a.approveDevice(keyB->deviceID()))), "ok");
  EXPECT_EQ(wait(b.login(text(kPassword), secretKey, std::nullopt)),
            nb_kit::Result<nb_kit::LoginOutcome>(nb_kit::LoginOutcome::ok));
  EXPECT_TRUE(wait(b.hasAccount()));
  EXPECT_FALSE(wait(b.isLocked()));
  // The account's id came from the server: b can print the same Emergency Kit code.
  EXPECT_EQ(wait(b.setupPayloadForKit()), wait(a.setupPayloadForKit()));

  // With an account, the secrets are checked here, before any server call.
  server->setUnreachable(true);
  EXPECT_EQ(describe(wait(b.login(text(kPassword), text("N1-WRONG"), std::nullopt))),
            "badCredentials");
  EXPECT_EQ(describe(wait(b.login(text(kPassword), secretKey, std::nullopt))), "network");
}

TEST_F(Devices, ARevokedDeviceStartsAgainUnderANewIdentity) {
  registerA();
  signInB();
  ASSERT_EQ(describe(wait(a.revokeDevice(keyB->deviceID()))), "ok");
  const auto before = wait(b.deviceID());
  // The login that learns of the revocation also replaces b's key, because the server never lets a
  // revoked id in again. The call still fails, but the device id is a new one afterwards.
  EXPECT_EQ(describe(wait(b.login(text(kPassword), secretKey, std::nullopt))), "deviceRevoked");
  const auto after = wait(b.deviceID());
  ASSERT_TRUE(after);
  EXPECT_NE(after, before);

  // A ticket lets the new identity in at once.
  const auto payload = wait(a.addDevicePayload());
  ASSERT_TRUE(payload);
  // notFound shows that the new id is not enrolled yet: the failed login changed the key and
  // stopped there, without trying again as the new device.
  ASSERT_EQ(describe(wait(a.revokeDevice(*after))), "notFound");
  const auto setup = b.parseSetupPayload(payload->payload);
  ASSERT_TRUE(setup);
  EXPECT_EQ(wait(b.loginWithSetup(*setup, text(kPassword))),
            nb_kit::Result<nb_kit::LoginOutcome>(nb_kit::LoginOutcome::ok));
  EXPECT_EQ(wait(b.deviceID()), after);
}

TEST_F(Devices, ALoginWithATicketAfterRevocationTriesOnceMoreAsTheNewDevice) {
  registerA();
  signInB();
  const auto payload = wait(a.addDevicePayload());
  ASSERT_TRUE(payload);
  ASSERT_EQ(describe(wait(a.revokeDevice(keyB->deviceID()))), "ok");
  const auto setup = b.parseSetupPayload(payload->payload);
  ASSERT_TRUE(setup);
  // Here b has not yet heard of its revocation. loginWithSetup meets it, takes a new identity and
  // logs in again with the same ticket, which the refused first try did not use up. A plain login
  // stops at deviceRevoked instead.
  EXPECT_EQ(wait(b.loginWithSetup(*setup, text(kPassword))),
            nb_kit::Result<nb_kit::LoginOutcome>(nb_kit::LoginOutcome::ok));
  EXPECT_NE(wait(b.deviceID()), keyB->deviceID());
}

TEST_F(Devices, AFailedKeyReplacementKeepsTheIdentity) {
  registerA();
  keyA->failReplacement = true;
  // The key is replaced before anything else is given up, so a failed replacement leaves both the
  // old id and the session in place. Ending the session first would sign the device out for
  // nothing.
  EXPECT_EQ(describe(wait(a.resetDeviceIdentity())), "invalid(internal error)");
  EXPECT_EQ(wait(a.deviceID()), keyA->deviceID());
  EXPECT_TRUE(wait(a.isLoggedIn()));
  keyA->failReplacement = false;
  EXPECT_EQ(describe(wait(a.resetDeviceIdentity())), "ok");
  EXPECT_FALSE(wait(a.isLoggedIn()));
}

TEST_F(Devices, SignOutAndDeletion) {
  // It is handed a server object but is never configured or registered, so its vault exists
  // nowhere else. Sign-out is refused even with discarding allowed, as it would remove the only
  // copy.
  MockVaultService local(false, keysA, server, MockVaultSettings::demonstration(),
                         clock.environment());
  ASSERT_TRUE(wait(local.createAccount(text(kPassword))));
  EXPECT_EQ(describe(wait(local.signOutDevice(true))),
            "invalid(this vault is only on this device)");

  registerA();
  save(a, loginItem("one"));
  ASSERT_EQ(report(wait(a.syncNow())), "pulled 0 pushed 1 merged 0");
  save(a, loginItem("unsynced"));
  ASSERT_TRUE(wait(a.enableBiometricUnlock()));
  // With true, changes that were never pushed are dropped: "unsynced" is lost and the server keeps
  // its 1 record. keysA ends up empty too, although biometric unlock was turned on just before.
  ASSERT_EQ(describe(wait(a.signOutDevice(true))), "ok");
  EXPECT_FALSE(wait(a.hasAccount()));
  EXPECT_FALSE(wait(a.isLoggedIn()));
  EXPECT_FALSE(keysA->exists());
  EXPECT_EQ(wait(a.configuredServer())->url, url);  // the server stays set up
  EXPECT_EQ(server->records().size(), 1u);

  // Signed in again, the device pulls what the server holds; nothing is deleted there.
  EXPECT_EQ(wait(a.login(text(kPassword), secretKey, std::nullopt)),
            nb_kit::Result<nb_kit::LoginOutcome>(nb_kit::LoginOutcome::ok));
  // The revisions known from before went away with the account. Had they stayed, the record would
  // be skipped as already seen and "one" would not come back.
  EXPECT_EQ(report(wait(a.syncNow())), "pulled 1 pushed 0 merged 0");
  EXPECT_EQ(titles(*wait(a.listItems())), std::vector<std::string>{"one"});

  // Without discarding, a sync runs first and its failure keeps everything.
  save(a, loginItem("two"));
  server->setUnreachable(true);
  EXPECT_EQ(describe(wait(a.signOutDevice(false))), "network");
  EXPECT_TRUE(wait(a.hasAccount()));
  server->setUnreachable(false);
  // Now the sync gets through and pushes "two" before the account is removed, which takes the
  // server from 1 record to 2.
  ASSERT_EQ(describe(wait(a.signOutDevice(false))), "ok");
  EXPECT_EQ(server->records().size(), 2u);

  ASSERT_EQ(wait(a.login(text(kPassword), secretKey, std::nullopt)),
            nb_kit::Result<nb_kit::LoginOutcome>(nb_kit::LoginOutcome::ok));
  EXPECT_EQ(describe(wait(a.deleteAccount(text("wrong password")))), "badCredentials");
  EXPECT_TRUE(wait(a.hasAccount()));
  // Deletion differs from sign-out in two ways: it asks for the password, and it also forgets the
  // configured server. It is local all the same, as the server's 2 records stay.
  EXPECT_EQ(describe(wait(a.deleteAccount(text(kPassword)))), "ok");
  EXPECT_FALSE(wait(a.hasAccount()));
  EXPECT_EQ(wait(a.configuredServer()), std::nullopt);
  EXPECT_EQ(server->records().size(), 2u);
}

// The first call has no configuration, account or session to work with, and the second cannot
// reach the server. The local session must end in both cases, so neither is reported as an error.
TEST_F(Devices, LogoutNeverFails) {
  EXPECT_EQ(describe(wait(a.logout())), "ok");
  registerA();
  server->setUnreachable(true);
  EXPECT_EQ(describe(wait(a.logout())), "ok");
  EXPECT_FALSE(wait(a.isLoggedIn()));
}

// ---- sync ----

class Sync : public TwoDevices {
 protected:
  // Both devices hold a session on the same account and nothing has been saved, so the counts in
  // each report come only from what the test itself does.
  void SetUp() override {
    registerA();
    signInB();
  }
};

TEST_F(Sync, ChangesTravelBetweenDevices) {
  const auto kept = save(a, loginItem("kept"));
  const auto edited = save(a, loginItem("edited"));
  const auto gone = save(a, loginItem("gone"));
  EXPECT_EQ(report(wait(a.syncNow())), "pulled 0 pushed 3 merged 0");
  EXPECT_EQ(report(wait(b.syncNow())), "pulled 3 pushed 0 merged 0");
  // Nothing new on either side: every record is skipped by its known revision.
  EXPECT_EQ(report(wait(a.syncNow())), "pulled 0 pushed 0 merged 0");
  EXPECT_EQ(report(wait(b.syncNow())), "pulled 0 pushed 0 merged 0");

  ASSERT_EQ(retitle(b, edited, "edited on b"), "ok");
  ASSERT_EQ(describe(wait(b.deleteItem(gone))), "ok");
  // A deletion travels as a record of its own, so one edit and one deletion make 2 pushed here and
  // 2 pulled on a.
  EXPECT_EQ(report(wait(b.syncNow())), "pulled 0 pushed 2 merged 0");
  EXPECT_EQ(report(wait(a.syncNow())), "pulled 2 pushed 0 merged 0");
  EXPECT_EQ(titles(*wait(a.listItems())), (std::vector<std::string>{"edited on b", "kept"}));
  EXPECT_EQ(wait(a.listItems()), wait(b.listItems()));
  (void)kept;
}

TEST_F(Sync, LocalChangesWinAndAnEditTheServerDeletedComesBack) {
  const auto both = save(a, loginItem("both"));
  const auto restored = save(a, loginItem("restored"));
  ASSERT_EQ(report(wait(a.syncNow())), "pulled 0 pushed 2 merged 0");
  ASSERT_EQ(report(wait(b.syncNow())), "pulled 2 pushed 0 merged 0");

  ASSERT_EQ(retitle(b, both, "b's edit"), "ok");
  ASSERT_EQ(describe(wait(b.deleteItem(restored))), "ok");
  ASSERT_EQ(report(wait(b.syncNow())), "pulled 0 pushed 2 merged 0");

  ASSERT_EQ(retitle(a, both, "a's edit"), "ok");
  ASSERT_EQ(retitle(a, restored, "a kept it"), "ok");
  // Device a changed both items since its last sync, so it takes neither of b's versions and
  // pulled stays 0. The item edited on both sides counts as merged; the one b deleted is listed by
  // id as restored. Both local versions are then pushed, which makes 2.
  EXPECT_EQ(report(wait(a.syncNow())), "pulled 0 pushed 2 merged 1 restored " + restored);
  EXPECT_EQ(server->records().at(both).item->title, "a's edit");
  EXPECT_EQ(server->records().at(restored).item->title, "a kept it");
  EXPECT_EQ(report(wait(b.syncNow())), "pulled 2 pushed 0 merged 0");
  EXPECT_EQ(wait(b.item(restored))->title, "a kept it");
}

TEST_F(Sync, AnIntegrityAlarmStopsEveryLaterSync) {
  server->setTamperOnNextSync(true);
  const std::string alarm = "integrityAlarm(mock-vault, server head revision went backwards)";
  EXPECT_EQ(report(wait(a.syncNow())), alarm);
  EXPECT_FALSE(server->tamperOnNextSync());
  // The server tampers with one answer and its flag is already down, so this second alarm comes
  // from a, which remembers the first. Device b never saw the false answer and goes on syncing.
  EXPECT_EQ(report(wait(a.syncNow())), alarm);
  EXPECT_EQ(report(wait(b.syncNow())), "pulled 0 pushed 0 merged 0");
}

TEST_F(Sync, AnExpiredSessionIsRenewedOnceThePasswordIsProven) {
  save(a, loginItem("x"));
  server->expireSessions();
  // The password was proven on this device when it registered, so syncNow can log in again by
  // itself and then finish the push.
  EXPECT_EQ(report(wait(a.syncNow())), "pulled 0 pushed 1 merged 0");
  EXPECT_TRUE(wait(a.isLoggedIn()));

  ASSERT_TRUE(wait(a.enableBiometricUnlock()));
  // Locking and then unlocking with biometrics opens the vault without the password. There is
  // nothing to renew the session with, so the same expiry now reaches the caller as
  // notAuthenticated.
  wait(a.lock());
  ASSERT_TRUE(wait(a.unlockWithBiometrics()));
  server->expireSessions();
  EXPECT_EQ(report(wait(a.syncNow())), "notAuthenticated");
}

TEST_F(Sync, ARevokedDeviceLosesItsIdentity) {
  ASSERT_EQ(describe(wait(a.revokeDevice(keyB->deviceID()))), "ok");
  EXPECT_EQ(report(wait(b.syncNow())), "deviceRevoked");
  EXPECT_NE(wait(b.deviceID()), keyB->deviceID());
  EXPECT_FALSE(wait(b.isLoggedIn()));
  // The first sync already changed b's key and dropped its session. The new identity was never
  // revoked, it is just not signed in, hence a different error.
  EXPECT_EQ(report(wait(b.syncNow())), "notAuthenticated");
}

TEST_F(Sync, AFailedPushIsPushedAgainNextTime) {
  save(a, loginItem("one"));
  save(a, loginItem("two"));
  auto gate = server->hold(MockSyncServer::Operation::push);
  auto sync = a.syncNow();
  // Waiting for the gate puts the sync inside its first push before the server goes away. Setting
  // the flag earlier would make the sync fail sooner, and the test would not reach a push at all.
  wait(gate->reached());
  server->setUnreachable(true);
  gate->open();
  EXPECT_EQ(report(wait(sync)), "network");
  server->setUnreachable(false);
  // Both items are still marked as changed: the one whose push failed and the one whose turn never
  // came.
  EXPECT_EQ(report(wait(a.syncNow())), "pulled 0 pushed 2 merged 0");
}

// Two syncs at once would both push the same changes; the second waits for the first.
TEST_F(Sync, TwoSyncsRunOneAfterTheOther) {
  save(a, loginItem("one"));
  save(a, loginItem("two"));
  const auto revision = server->revision();
  auto first = a.syncNow();
  auto second = a.syncNow();
  EXPECT_EQ(report(wait(first)), "pulled 0 pushed 2 merged 0");
  EXPECT_EQ(report(wait(second)), "pulled 0 pushed 0 merged 0");
  // Each push takes one revision, so two items add 2. If both syncs had pushed the same changes,
  // the count would have gone up by 4.
  EXPECT_EQ(server->revision(), revision + 2);
}

// An edit made after its item's push, while the sync still pushes others, is pushed by the
// next sync, not dropped.
TEST_F(Sync, AnEditDuringASyncStaysMarked) {
  auto first = loginItem("first");
  // The ids are set by hand so that the order of the pushes is known: a-item goes first, b-item
  // second.
  first.id = "a-item";
  auto second = loginItem("second");
  second.id = "b-item";
  save(a, first);
  save(a, second);
  auto pushA = server->hold(MockSyncServer::Operation::push);
  auto sync = a.syncNow();
  wait(pushA->reached());
  pushA->open();
  // A hold catches one call, so the second push needs its own. It must be placed before the next
  // wait, which runs the event loop and would let b-item's push go by unheld.
  auto pushB = server->hold(MockSyncServer::Operation::push);
  wait(pushB->reached());
  // The sync has reached b-item, so a-item's push is over. The edit marks a-item again, and the
  // end of this sync must not clear that mark. The next sync then pushes 1 item: a-item only.
  ASSERT_EQ(retitle(a, "a-item", "first, edited"), "ok");
  pushB->open();
  EXPECT_EQ(report(wait(sync)), "pulled 0 pushed 2 merged 0");
  EXPECT_EQ(report(wait(a.syncNow())), "pulled 0 pushed 1 merged 0");
  EXPECT_EQ(server->records().at("a-item").item->title, "first, edited");
}

}  // namespace
}  // namespace nb_kit_memory
