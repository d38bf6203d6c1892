// Setup codes, enrolment tickets and joins between two in-memory devices.
#include "codes.hpp"
#include "nb_kit_memory/gate.hpp"
#include "service_fixture.hpp"

namespace nb_kit_memory {
namespace {

using namespace test;
using nb_kit::LoginOutcome;

// Walks a vault from its first device to a second one in three ways: the emergency kit code, an
// add-device code with a ticket, and a join that one device starts and another approves. Codes
// made on a are parsed and handed to b, or to a further service built in the test, and the shared
// in-memory server decides who gets in. A join runs joinStart on the new device, joinApprove and
// joinSend on the registered one, and joinPoll on the new one in between and at the end.
class Onboarding : public TwoDevices {
 protected:
  // b with a key and no account, in a join that a (registered) has approved.
  nb_kit::JoinConfirm approvedJoin() {
    // The key has to come first, because joinStart answers notConfigured without one. The checks
    // here are EXPECT because gtest's ASSERT macros only work in functions that return void.
    EXPECT_TRUE(wait(b.setDeviceKey(keyB, "laptop", nb_kit::DevicePlatform::linux)));
    auto started = wait(b.joinStart(url));
    EXPECT_TRUE(started);
    auto confirm = wait(a.joinApprove(started->qr));
    EXPECT_TRUE(confirm);
    // After a failed approval the caller gets an empty confirmation; the failure is already
    // recorded by then.
    return confirm ? *confirm : nb_kit::JoinConfirm{};
  }
};

TEST_F(Onboarding, TheEmergencyKitCode) {
  EXPECT_EQ(describe(wait(a.setupPayloadForKit())), "noAccount");
  ASSERT_TRUE(wait(a.createAccount(text(kPassword))));
  EXPECT_EQ(describe(wait(a.setupPayloadForKit())), "notConfigured");
  // Creates the account on a once more, so the secretKey compared below comes from this second
  // call and not from the one above.
  registerA();
  const std::string pin = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";
  // registerA configured this same server without pins; configuring it again adds the pin that the
  // code must carry.
  ASSERT_TRUE(wait(a.configureServer(url, {pin})));
  const auto code = wait(a.setupPayloadForKit());
  ASSERT_TRUE(code);
  const auto info = a.parseSetupPayload(*code);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->serverURL, url);
  EXPECT_EQ(info->spkiPins, std::vector<std::string>{pin});
  EXPECT_EQ(info->secretKey, secretKey);
  // The kit code carries no ticket, unlike the add-device code.
  EXPECT_FALSE(info->ticket);
  wait(a.lock());
  EXPECT_EQ(describe(wait(a.setupPayloadForKit())), "locked");

  // The seeded account has no account id until it registers.
  MockVaultService seeded(true, keysA, server, MockVaultSettings::demonstration(),
                          clock.environment());
  ASSERT_TRUE(wait(seeded.configureServer(url, {})));
  // A server is configured here, so the answer can only come from the lacking account id and not
  // from a lacking server.
  EXPECT_EQ(describe(wait(seeded.setupPayloadForKit())), "noAccount");
}

TEST_F(Onboarding, AddDeviceCodesCarryATicket) {
  ASSERT_TRUE(wait(a.createAccount(text(kPassword))));
  configure(a, keyA, "desk");
  // Having a server and a device key is not enough: tickets need the registration that follows.
  EXPECT_EQ(describe(wait(a.addDevicePayload())), "notAuthenticated");
  ASSERT_EQ(describe(wait(a.registerAccount(text("setup-token")))), "ok");
  ASSERT_TRUE(wait(a.configureServer(url, {"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA="})));

  const auto payload = wait(a.addDevicePayload());
  ASSERT_TRUE(payload);
  // Exact equality works because the manual clock stands still between the call and the check.
  EXPECT_EQ(payload->expiresAt, clock.now() + MockSyncServer::ticketLifetime);
  const auto info = a.parseSetupPayload(payload->payload);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->spkiPins.size(), 1u);
  ASSERT_TRUE(info->ticket);
  EXPECT_EQ(info->ticket->size(), 43u);
  // With the payload above, these four make five tickets; the sixth request is turned down with
  // 429, Too Many Requests.
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(wait(a.addDevicePayload()));
  EXPECT_EQ(describe(wait(a.addDevicePayload())), "server(429)");

  EXPECT_EQ(describe(wait(a.revokeEnrollmentTicket("never-issued"))), "notFound");
  // Revoking goes by the ticket's id, while info, parsed earlier, still holds the ticket itself
  // for b to try.
  ASSERT_EQ(describe(wait(a.revokeEnrollmentTicket(payload->ticketID))), "ok");
  // A revoked code admits no device: it waits for approval.
  ASSERT_TRUE(wait(b.setDeviceKey(keyB, "laptop", nb_kit::DevicePlatform::linux)));
  EXPECT_EQ(wait(b.loginWithSetup(*info, text(kPassword))),
            nb_kit::Result<LoginOutcome>(LoginOutcome::pendingApproval));
}

TEST_F(Onboarding, LoginWithSetup) {
  registerA();
  const auto payload = wait(a.addDevicePayload());
  ASSERT_TRUE(payload);
  auto setup = a.parseSetupPayload(payload->payload);
  ASSERT_TRUE(setup);

  // A device that holds another account keeps its server.
  MockVaultService other(false, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), server,
                         MockVaultSettings::demonstration(), clock.environment());
  ASSERT_TRUE(wait(other.createAccount(text(kPassword))));
  ASSERT_TRUE(wait(other.configureServer("https://elsewhere.example.test", {})));
  // The refusal must leave the configured server alone, which the next check confirms.
  EXPECT_EQ(describe(wait(other.loginWithSetup(*setup, text(kPassword)))),
            "invalid(this device holds a different account)");
  EXPECT_EQ(wait(other.configuredServer())->url, "https://elsewhere.example.test");

  ASSERT_TRUE(wait(b.setDeviceKey(keyB, "laptop", nb_kit::DevicePlatform::linux)));
  EXPECT_EQ(wait(b.loginWithSetup(*setup, text(kPassword))),
            nb_kit::Result<LoginOutcome>(LoginOutcome::ok));
  // b never called configureServer, so this URL was taken from the setup code.
  EXPECT_EQ(wait(b.configuredServer())->url, url);

  // Without a ticket a fresh device waits.
  setup->ticket.reset();
  MockVaultService third(false, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), server,
                         MockVaultSettings::demonstration(), clock.environment());
  ASSERT_TRUE(wait(third.setDeviceKey(std::make_shared<TestDeviceKey>(), "tablet",
                                      nb_kit::DevicePlatform::linux)));
  EXPECT_EQ(wait(third.loginWithSetup(*setup, text(kPassword))),
            nb_kit::Result<LoginOutcome>(LoginOutcome::pendingApproval));
}

TEST_F(Onboarding, JoinStartNeedsAFreshDevice) {
  ASSERT_TRUE(wait(b.configureServer(url, {"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA="})));
  // The device key is what is missing, since a server is configured. The failed call has still
  // replaced that configuration, as the dropped pins show.
  EXPECT_EQ(describe(wait(b.joinStart(url))), "notConfigured");
  EXPECT_TRUE(wait(b.configuredServer())->pins.empty());  // earlier pins dropped
  ASSERT_TRUE(wait(b.setDeviceKey(keyB, "laptop", nb_kit::DevicePlatform::linux)));
  // The extra slash shows that the link carries the URL as it was given, not a normalised form.
  const auto session = wait(b.joinStart(url + "/"));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->expiresAt, clock.now() + MockSyncServer::joinLifetime);
  const auto link = readJoinLink(session->qr.view());
  ASSERT_TRUE(link);
  EXPECT_EQ(link->serverURL, url + "/");
  EXPECT_EQ(link->rid.size(), 43u);

  ASSERT_TRUE(wait(a.createAccount(text(kPassword))));
  // a has neither a server nor a device key here, so the account check must come before the one
  // that answers notConfigured.
  EXPECT_EQ(describe(wait(a.joinStart(url))), "invalid(this device already has an account)");
}

TEST_F(Onboarding, AJoinFromLinkToSetup) {
  registerA();
  ASSERT_TRUE(wait(b.setDeviceKey(keyB, "laptop", nb_kit::DevicePlatform::linux)));
  const auto session = wait(b.joinStart(url));
  ASSERT_TRUE(session);
  // A poll before the approval succeeds with both fields empty: waiting is not an error.
  const auto waiting = wait(b.joinPoll());
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(waiting->code || waiting->setup);

  const auto confirm = wait(a.joinApprove(session->qr));
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->code.size(), 7u);
  EXPECT_EQ(confirm->deviceName, "laptop");
  EXPECT_EQ(confirm->keyFingerprint, nb_kit::fingerprint(*keyB));
  // Both sides now hold the same code, so it can be compared across the two devices.
  EXPECT_EQ(wait(b.joinPoll())->code, confirm->code);

  ASSERT_EQ(describe(wait(a.joinSend())), "ok");
  const auto done = wait(b.joinPoll());
  ASSERT_TRUE(done);
  EXPECT_EQ(done->code, confirm->code);
  ASSERT_TRUE(done->setup);
  EXPECT_EQ(done->setup->secretKey, secretKey);
  // The poll that delivered the setup also ended the join, so the setup can be fetched only once.
  EXPECT_EQ(describe(wait(b.joinPoll())), "invalid(no join in progress)");

  // The ticket is bound to b's key: b is in at once.
  EXPECT_EQ(wait(b.loginWithSetup(*done->setup, text(kPassword))),
            nb_kit::Result<LoginOutcome>(LoginOutcome::ok));
  EXPECT_EQ(wait(b.listItems()), wait(a.listItems()));
}

TEST_F(Onboarding, ApprovalChecksTheLinkAndTheServer) {
  registerA();
  ASSERT_TRUE(wait(b.setDeviceKey(keyB, "laptop", nb_kit::DevicePlatform::linux)));
  const auto session = wait(b.joinStart(url));
  ASSERT_TRUE(session);
  // A copy to alter, so that session->qr stays as issued for the last check.
  auto link = *readJoinLink(session->qr.view());

  EXPECT_EQ(describe(wait(a.joinApprove(text("nimbrale://join/v1?s=x")))),
            "invalid(not a Nimbrale join code)");
  link.serverURL = "https://other.example.test";
  EXPECT_EQ(describe(wait(a.joinApprove(text(joinLink(link))))),
            "invalid(this computer is connecting to a different server)");
  // Upper case in the scheme and host and extra trailing slashes do not make a different server.
  // This call also approves the join, which the 409 below depends on.
  link.serverURL = "HTTPS://SYNC.example.test//";
  EXPECT_TRUE(wait(a.joinApprove(text(joinLink(link)))));

  // Another device of the account cannot answer the same join.
  const auto third = std::make_shared<TestDeviceKey>();
  MockVaultService c(false, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), server,
                     MockVaultSettings::demonstration(), clock.environment());
  ASSERT_TRUE(wait(c.configureServer(url, {})));
  ASSERT_TRUE(wait(c.setDeviceKey(third, "third", nb_kit::DevicePlatform::linux)));
  ASSERT_EQ(wait(c.login(text(kPassword), secretKey, std::nullopt)),
            nb_kit::Result<LoginOutcome>(LoginOutcome::pendingApproval));
  ASSERT_TRUE(wait(a.approveDevice(third->deviceID())));
  ASSERT_TRUE(wait(c.login(text(kPassword), secretKey, std::nullopt)));
  EXPECT_EQ(describe(wait(c.joinApprove(session->qr))), "server(409)");
}

TEST_F(Onboarding, JoinSendIsOneShot) {
  registerA();
  EXPECT_EQ(describe(wait(a.joinSend())), "invalid(no join to approve)");
  approvedJoin();
  ASSERT_TRUE(wait(a.logout()));
  // The failed send uses up the approval all the same: the second call finds no join left, so a
  // retry needs a new joinApprove.
  EXPECT_EQ(describe(wait(a.joinSend())), "notAuthenticated");
  EXPECT_EQ(describe(wait(a.joinSend())), "invalid(no join to approve)");
}

TEST_F(Onboarding, AnExpiredJoinEnds) {
  registerA();
  approvedJoin();
  server->expireJoins();
  // The server's notFound also clears the join on b, hence the different answer to the next poll.
  EXPECT_EQ(describe(wait(b.joinPoll())), "notFound");
  EXPECT_EQ(describe(wait(b.joinPoll())), "invalid(no join in progress)");
}

TEST_F(Onboarding, AJoinCancelledDuringAPollEndsThePoll) {
  registerA();
  approvedJoin();
  auto gate = server->hold(MockSyncServer::Operation::pollJoin);
  auto poll = b.joinPoll();
  // Waits until the poll is held at the server. Without this the cancel could come before the poll
  // got there, and the case under test would not occur.
  wait(gate->reached());
  wait(b.joinCancel());
  // Opened only after the cancel, so the held answer comes back to a join that b has already
  // dropped.
  gate->open();
  EXPECT_EQ(describe(wait(poll)), "invalid(join was cancelled)");
}

}  // namespace
}  // namespace nb_kit_memory
