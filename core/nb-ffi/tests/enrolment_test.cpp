// Setup-code enrolment with tickets and the join exchange through a rendezvous, against the
// loopback test server; the pending-join slot's rules on both sides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "join.hpp"
#include "network_fixture.hpp"

namespace nb_ffi::test {
namespace {

using Lines = std::vector<std::string>;
using testing::StartsWith;

// The cast to unsigned char is needed because std::toupper has undefined behaviour for negative
// values, which a plain char can hold.
std::string upper(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Looks at the slot directly, under the mutex that guards it. Asking through join_poll would not
// do here: with a join present it sends a request, and the reply to it can empty the slot.
bool slot_holds_join(CoreImpl& core) {
  std::lock_guard lock(core.inner().join_mutex);
  return core.inner().pending_join != nullptr;
}

class EnrolmentTest : public NetworkTest {};

// Follows one ticket through its life: made and packed into a setup payload, used by a new device,
// then a second one withdrawn. The body "{}" ties the ticket to no device key, unlike the ticket
// of join_send, whose body carries a key digest.
TEST_F(EnrolmentTest, AddDevicePayloadCarriesAFreshTicket) {
  sign_up();
  const AddDevicePayload added = ok(wait(iface::add_device_payload(core)));
  EXPECT_EQ(sent(), Lines{"POST /v1/devices/tickets (signed)"});
  EXPECT_EQ(server.requests()[0].body, "{}");
  EXPECT_TRUE(added.payload.view().starts_with("nimbrale://setup/"));
  // Parsing and printing gives the same text back, so the id is already in canonical form. The
  // withdrawal below relies on this when it compares the request path with second.ticket_id.
  EXPECT_EQ(Uuid::parse(added.ticket_id).value().to_string(), added.ticket_id);
  EXPECT_GT(added.expires_at, 0);
  SetupInfo info = ok(iface::parse_setup_payload(added.payload).value());
  EXPECT_EQ(info.account_id, prepared.record.account_id.to_string());
  EXPECT_EQ(info.secret_key, prepared.secret_key);
  ASSERT_TRUE(info.ticket.has_value());

  // The ticket admits a new device at once; withdrawn, it admits none.
  Device fresh(server);
  // The result is ok and not pendingApproval: the ticket stands in for approval by another device.
  EXPECT_EQ(ok(wait(iface::login_with_setup(fresh.core, info, prepared.password))),
            LoginResult::ok);
  EXPECT_TRUE(server.device(fresh.signer->id())->approved);
  // The first ticket has already enrolled a device, so the withdrawal gets one of its own.
  const AddDevicePayload second = ok(wait(iface::add_device_payload(core)));
  server.clear_requests();
  // The id goes in with upper-case letters and leaves in canonical lower case, which shows that
  // the core parses it and does not paste the caller's text into the path.
  ok(wait(iface::revoke_enrollment_ticket(core, upper(second.ticket_id))));
  EXPECT_EQ(sent(), Lines{"DELETE /v1/devices/tickets/" + second.ticket_id + " (signed)"});
  // The second withdrawal finds no ticket on the server, and the caller sees that as an error, not
  // as a silent success.
  EXPECT_EQ(fails(wait(iface::revoke_enrollment_ticket(core, second.ticket_id))), "not found");

  core->lock();
  server.clear_requests();
  // The lock is noticed only after the server has made the ticket, so the call fails and the log
  // still shows one POST. Each retry while locked would ask for another ticket.
  EXPECT_EQ(fails(wait(iface::add_device_payload(core))), "vault is locked");
  EXPECT_EQ(sent(), Lines{"POST /v1/devices/tickets (signed)"});  // the ticket stays
}

// The steps follow the order of the checks: form of the account id, account already held, storing
// the server, Secret Key, account named at prelogin. One setup is altered step by step, so each
// case passes the earlier checks and stops at the one it is about.
TEST_F(EnrolmentTest, LoginWithSetupRefusals) {
  sign_up();
  SetupInfo info = ok(iface::parse_setup_payload(ok(core->setup_payload_for_kit())).value());

  info.account_id = "x";
  // Made with false, the device starts without a server URL, so a URL found on it later can only
  // come from the setup.
  Device fresh(server, false);
  EXPECT_EQ(fails(wait(iface::login_with_setup(fresh.core, info, prepared.password))),
            "invalid input: id must be a UUID");
  EXPECT_FALSE(fresh.core->server_url());

  // A device holding another account keeps its server.
  info.account_id = Uuid::v4().to_string();
  // Runs on the signed-up core, since only a device that holds an account can reach this refusal.
  // The random id is well formed and so passes the check before it.
  EXPECT_EQ(fails(wait(iface::login_with_setup(core, info, prepared.password))),
            "invalid input: this device holds a different account");
  EXPECT_EQ(core->server_url(), server.base_url());

  // The server is stored before the Secret Key is read, and kept.
  info.account_id = prepared.record.account_id.to_string();
  info.secret_key = secret("N1-not-a-key");
  EXPECT_EQ(fails(wait(iface::login_with_setup(fresh.core, info, prepared.password))),
            "invalid input: Secret Key");
  EXPECT_EQ(fresh.core->server_url(), server.base_url());

  // A server that names another account at prelogin.
  info.secret_key = prepared.secret_key;
  // The kdf part is copied from the regular account reply, so the account id is the only thing
  // wrong with this answer and must be the reason for the refusal.
  server.force(
      "GET", "/v1/auth/prelogin",
      {200, json{{"account_id", Uuid::v4().to_string()}, {"kdf", account_reply()["kdf"]}}.dump()});
  server.clear_requests();
  EXPECT_EQ(fails(wait(iface::login_with_setup(fresh.core, info, prepared.password))),
            "invalid input: the server holds a different account than the setup code");
  // Prelogin is the only request: the login exchange is not begun once the server has named
  // another account.
  EXPECT_EQ(sent(), Lines{"GET /v1/auth/prelogin?account_id=" + info.account_id});
}

// The printed code has no ticket: another device approves; a removed device with a ticket is
// enrolled again under a new identity.
TEST_F(EnrolmentTest, ApprovalAndTheTicketAfterRemoval) {
  sign_up();
  const SetupInfo kit = ok(iface::parse_setup_payload(ok(core->setup_payload_for_kit())).value());
  Device fresh(server, false);
  // A setup without a ticket signs in with the right password and Secret Key but leaves the device
  // waiting.
  EXPECT_EQ(ok(wait(iface::login_with_setup(fresh.core, kit, prepared.password))),
            LoginResult::pendingApproval);
  // Kept now, because the later login replaces the signer's identity and its id with it.
  const Uuid first_id = fresh.signer->id();
  // Sent from the signed-up device; the new one is still pending and is removed in that state.
  ok(wait(iface::revoke_device(core, first_id.to_string())));

  const SetupInfo with_ticket =
      ok(iface::parse_setup_payload(ok(wait(iface::add_device_payload(core))).payload).value());
  server.clear_requests();
  // The same core and signer as before, so the login starts under the removed identity and has to
  // recover from that by itself.
  EXPECT_EQ(ok(wait(iface::login_with_setup(fresh.core, with_ticket, prepared.password))),
            LoginResult::ok);
  EXPECT_NE(fresh.signer->id(), first_id);
  EXPECT_TRUE(server.device(fresh.signer->id())->approved);
  // One prelogin, then the login exchange twice: the first finish is refused for the removed
  // device, the identity is replaced, and start and finish run again under the new one before the
  // account is fetched. The parentheses around Lines keep the commas in its braces from splitting
  // the macro's arguments.
  EXPECT_EQ(sent(), (Lines{"GET /v1/auth/prelogin?account_id=" + with_ticket.account_id,
                           "POST /v1/auth/login/start", "POST /v1/auth/login/finish",
                           "POST /v1/auth/login/start", "POST /v1/auth/login/finish",
                           "GET /v1/account (signed)"}));
  // Index 2 is the first login/finish, after prelogin at 0 and the first start at 1.
  EXPECT_EQ(server.requests()[2].status, 403);
}

// ---- joining ----

TEST_F(EnrolmentTest, JoinStartRules) {
  sign_up();
  // A device with an account is turned away before any contact with the server, as the empty
  // request log confirms.
  EXPECT_EQ(fails(wait(iface::join_start(core, server.base_url()))),
            "invalid input: this device already has an account");
  EXPECT_TRUE(server.requests().empty());

  Device fresh(server, false);
  const std::string pin = "sha256/" + nb_base::base64_encode(std::vector<std::uint8_t>(32, 1));
  // Sets up an earlier server with a pin, so that the checks below can tell replacing the
  // configuration from adding to it.
  ok(fresh.core->configure_server("http://127.0.0.1:1", {pin}));
  // The URL is given with a trailing slash. It is stored exactly as given, and the old pin is
  // dropped along with the old server.
  const JoinSession first = ok(wait(iface::join_start(fresh.core, server.base_url() + "/")));
  EXPECT_TRUE(fresh.core->server_pins().empty());
  EXPECT_EQ(fresh.core->server_url(), server.base_url() + "/");
  EXPECT_TRUE(first.qr.view().starts_with("nimbrale://join/v1?s="));
  // Starting again is allowed and replaces the join in the slot. The two codes differ, so the
  // first one shown is of no further use to this device.
  const JoinSession second = ok(wait(iface::join_start(fresh.core, server.base_url())));
  EXPECT_NE(first.qr, second.qr);
  server.clear_requests();
  ok(wait(iface::join_poll(fresh.core)));
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string polled = server.requests()[0].target.substr(9);  // after "/v1/join/"
  // The id being polled must appear in the second code and not in the first, which proves which of
  // the two joins the slot holds.
  EXPECT_NE(second.qr.view().find(polled), std::string_view::npos);
  EXPECT_EQ(first.qr.view().find(polled), std::string_view::npos);
  EXPECT_FALSE(server.requests()[0].header("nb-join-token").empty());

  // A reply without a read token stores nothing.
  Device other(server);
  // The reply has an id and an expiry but no read token, without which later polls could not
  // identify themselves. The failed start must leave the slot empty, and the join_poll below
  // checks that.
  server.force("POST", "/v1/join",
               {200, R"({"rendezvous_id":"AAAAAAAAAAAAAAAAAAAAAA","expires_at":1})"});
  EXPECT_THAT(fails(wait(iface::join_start(other.core, server.base_url()))),
              StartsWith("internal error: unexpected server response: /v1/join: "));
  EXPECT_EQ(fails(wait(iface::join_poll(other.core))), "invalid input: no join in progress");
}

// The new device's polls, answered by the test: the approving key, the code and the endings.
TEST_F(EnrolmentTest, JoinPollReplies) {
  Device fresh(server);
  EXPECT_EQ(fails(wait(iface::join_poll(fresh.core))), "invalid input: no join in progress");
  EXPECT_TRUE(server.requests().empty());
  std::string path;  // of the join in progress
  // Starts a join and finds its id as the one the server did not list before. The comparison is
  // needed because rendezvous of earlier joins can still be listed when the test starts another.
  const auto start = [&] {
    const auto before = server.rendezvous();
    ok(wait(iface::join_start(fresh.core, server.base_url())));
    for (const auto& id : server.rendezvous()) {
      if (std::find(before.begin(), before.end(), id) == before.end()) path = "/v1/join/" + id;
    }
  };
  // Puts one chosen reply on the path of the current join and polls once. It relies on path, so
  // start() has to run first.
  const auto answer = [&](const std::string& body) {
    server.force("GET", path, {200, body});
    return wait(iface::join_poll(fresh.core));
  };
  start();
  // Two different sender keys, a and b, of equal length, so that a refusal of b can only be due to
  // the change of key.
  const std::string a = nb_base::base64url_encode(std::vector<std::uint8_t>(32, 1));
  const std::string b = nb_base::base64url_encode(std::vector<std::uint8_t>(32, 2));

  // Before an approving device has said hello there is nothing to compare and nothing to sign in
  // with.
  auto progress = ok(answer(R"({"state":"waiting","expires_at":1})"));
  EXPECT_FALSE(progress.code || progress.setup);
  progress = ok(answer(R"({"state":"hello","sender_pub":")" + a + R"(","expires_at":1})"));
  ASSERT_TRUE(progress.code.has_value());
  // MatchesRegex has to match the whole text, so the code is exactly three digits, a space and
  // three digits, as in "012 345".
  EXPECT_THAT(*progress.code, testing::MatchesRegex("[0-9]{3} [0-9]{3}"));
  const std::string code = *progress.code;
  // Once a key is recorded, a reply without one does not take the code away, and the same key sent
  // again does not change it.
  EXPECT_EQ(ok(answer(R"({"state":"waiting","sender_pub":null,"expires_at":1})")).code, code);
  EXPECT_EQ(ok(answer(R"({"state":"hello","sender_pub":")" + a + R"(","expires_at":1})")).code,
            code);
  // A second key would mean a second approver, and the code already shown would no longer vouch
  // for it. The join ends at once, so the next poll finds the slot empty.
  EXPECT_EQ(fails(answer(R"({"state":"hello","sender_pub":")" + b + R"(","expires_at":1})")),
            "invalid input: the approving device changed; start again");
  EXPECT_EQ(fails(wait(iface::join_poll(fresh.core))), "invalid input: no join in progress");

  // Two sealed replies that end a join. The first lacks the parts a sealed state must have, so the
  // fault is the server's and the error is internal. The second has them all but its bundle does
  // not open, and the message asks to start again.
  const struct {
    std::string body;
    std::string error;
  } endings[] = {
      {R"({"state":"sealed","expires_at":1})",
       "internal error: sealed rendezvous without bundle or sender key"},
      {R"({"state":"sealed","sender_pub":")" + a + R"(","bundle":{"v":1,"alg":"xc20p","kid":")" +
           Uuid::v4().to_string() + R"(","n":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","ct":"AAAA"},)" +
           R"("expires_at":1})",
       "invalid input: the setup bundle could not be opened; start again"},
  };
  for (const auto& e : endings) {
    // Each ending has emptied the slot, so each row needs a join of its own.
    start();
    EXPECT_EQ(fails(answer(e.body)), e.error);
    EXPECT_FALSE(slot_holds_join(*fresh.core));
  }
  start();
  // A rendezvous the server no longer knows is final as well: the caller gets "not found" and the
  // slot is emptied.
  server.force("GET", path, {404, R"({"code":"not_found","message":"gone"})"});
  EXPECT_EQ(fails(wait(iface::join_poll(fresh.core))), "not found");
  EXPECT_FALSE(slot_holds_join(*fresh.core));
}

TEST_F(EnrolmentTest, JoinApproveAndSendRules) {
  sign_up();
  Device fresh(server);
  const JoinSession session = ok(wait(iface::join_start(fresh.core, server.base_url())));

  // Another server in the link is refused before anything is sent; a trailing slash is not
  // another server.
  std::string elsewhere(session.qr.view());
  // Both names are nine characters long and commonly reach the same machine, yet the link is
  // refused: servers are compared by their URL and not by where they lead. Only the host changes;
  // the rest of the link stays valid.
  elsewhere.replace(elsewhere.find("127.0.0.1"), 9, "localhost");
  server.clear_requests();
  EXPECT_EQ(fails(wait(iface::join_approve(core, secret(elsewhere)))),
            "invalid input: this computer is connecting to a different server");
  EXPECT_THAT(fails(wait(iface::join_approve(core, secret("nimbrale://join/v1?s=x")))),
              StartsWith("invalid input: "));
  // The third refusal is the locked vault, with a link that is otherwise good. The empty log
  // covers all three attempts, so join_approve makes its checks before it says hello to the
  // rendezvous.
  core->lock();
  EXPECT_EQ(fails(wait(iface::join_approve(core, session.qr))), "vault is locked");
  EXPECT_TRUE(server.requests().empty());
  ok(core->unlock_with_local_key(prepared.luk));
  // The core's URL now ends in a slash while the one in the link does not, and the approval below
  // must still take them as equal.
  ok(core->configure_server(server.base_url() + "/", {}));

  // The refused approvals above left nothing in the slot.
  EXPECT_EQ(fails(wait(iface::join_send(core))), "invalid input: no join to approve");
  const JoinConfirm confirm = ok(wait(iface::join_approve(core, session.qr)));
  // The confirmation describes the joining device, not this one. The fingerprint is checked
  // against the key taken straight from the joiner's signer.
  EXPECT_EQ(confirm.device_name, "Joiner");
  EXPECT_EQ(confirm.platform, PlatformDto::ios);
  EXPECT_EQ(confirm.key_fingerprint, nb_ffi::device_key_fingerprint(fresh.signer->public_key()));
  // Locked between approval and sending: the ticket is made, the approval gone.
  core->lock();
  server.clear_requests();
  // No bundle follows the ticket. Contents of the payload need an unlocked vault, and that is
  // checked only after the ticket request.
  EXPECT_EQ(fails(wait(iface::join_send(core))), "vault is locked");
  EXPECT_EQ(sent(), Lines{"POST /v1/devices/tickets (signed)"});
  ok(core->unlock_with_local_key(prepared.luk));
  // Unlocking does not bring the approval back, as join_send had already taken it out of the slot.
  // The code has to be approved again.
  EXPECT_EQ(fails(wait(iface::join_send(core))), "invalid input: no join to approve");

  // A joining session in the slot is no approval, and is dropped by the attempt.
  Device joiner(server);
  ok(wait(iface::join_start(joiner.core, server.base_url())));
  // Both sides of a join use the same slot. join_send takes out whatever is there before it looks
  // at its kind, so calling it on the joining device costs that device its join.
  EXPECT_EQ(fails(wait(iface::join_send(joiner.core))), "invalid input: no join to approve");
  EXPECT_EQ(fails(wait(iface::join_poll(joiner.core))), "invalid input: no join in progress");
}

// Both sides of one join: the same code on both devices, one ticket and one bundle, which
// opens to this account's setup code and signs the new device in.
TEST_F(EnrolmentTest, JoinEndToEnd) {
  sign_up();
  Device fresh(server);
  const JoinSession session = ok(wait(iface::join_start(fresh.core, server.base_url())));
  const std::string rendezvous = server.rendezvous().at(0);
  EXPECT_FALSE(ok(wait(iface::join_poll(fresh.core))).code);

  server.clear_requests();
  // Approving yields the code at once, before the new device has polled. That device works out its
  // own at the next poll, and equal codes show that both hold the same keys.
  const JoinConfirm confirm = ok(wait(iface::join_approve(core, session.qr)));
  const auto seen = ok(wait(iface::join_poll(fresh.core)));
  EXPECT_EQ(seen.code, confirm.code);
  EXPECT_FALSE(seen.setup.has_value());
  ok(wait(iface::join_send(core)));
  // An approval is good for one sending; the repeat fails without a request, as the log below
  // shows.
  EXPECT_EQ(fails(wait(iface::join_send(core))), "invalid input: no join to approve");
  const auto done = ok(wait(iface::join_poll(fresh.core)));
  EXPECT_EQ(done.code, confirm.code);
  ASSERT_TRUE(done.setup.has_value());
  EXPECT_EQ(done.setup->account_id, prepared.record.account_id.to_string());
  EXPECT_EQ(done.setup->secret_key, prepared.secret_key);
  // The setup is handed out once and the join is then over, so the caller has to keep it for the
  // login.
  EXPECT_EQ(fails(wait(iface::join_poll(fresh.core))), "invalid input: no join in progress");
  const auto requests = server.requests();
  // The approver's requests are signed. The polls are not, since the new device has no account yet
  // and shows its read token instead.
  ASSERT_EQ(
      lines(requests),
      (Lines{"POST /v1/join/" + rendezvous + "/hello (signed)", "GET /v1/join/" + rendezvous,
             "POST /v1/devices/tickets (signed)", "PUT /v1/join/" + rendezvous + "/bundle (signed)",
             "GET /v1/join/" + rendezvous}));
  const auto digest = nb_base::sha256(fresh.signer->public_key());
  // Index 2 is the ticket request. It carries the digest of the new device's public key, which
  // ties the ticket to the device whose code was approved.
  EXPECT_EQ(requests[2].body,
            R"({"device_key_sha256":")" + nb_base::base64url_encode(digest) + "\"}");

  EXPECT_EQ(ok(wait(iface::login_with_setup(fresh.core, *done.setup, prepared.password))),
            LoginResult::ok);
  EXPECT_TRUE(server.device(fresh.signer->id())->approved);
}

// One sealed reply taken in: the code, and a setup only from the bundle of the recorded key.
TEST(JoinReply, OnlyTheRecordedApproverOpens) {
  // Builds a fresh join with its own key pair each time. The join secret is 7 in the first byte
  // and zero in the rest.
  const auto make = [] {
    const std::array<std::uint8_t, 32> secret_bytes{7};
    return std::make_unique<Joining>("AAAAAAAAAAAAAAAAAAAAAA", secret("t"),
                                     nb_crypto::PairingKeypair::generate(),
                                     nb_base::SecretArray<32>(secret_bytes));
  };
  auto join = make();
  const auto approver = nb_crypto::PairingKeypair::generate();
  const auto intruder = nb_crypto::PairingKeypair::generate();
  const Bytes rendezvous(16, 0);
  const std::string code = "nimbrale://setup/v1?s=x";
  // Captures join by reference and seals to the keys of the join held at the time of the call, so
  // a bundle has to be made after make() and not before. The secret has the same layout as in
  // make(): 7 matches the join, 8 does not.
  const auto seal = [&](const nb_crypto::PairingKeypair& sender, std::uint8_t secret_byte) {
    std::array<std::uint8_t, 32> psk{secret_byte};
    return nb_crypto::pairing::seal(sender, join->keys.public_bytes(), psk, rendezvous,
                                    nb_base::as_bytes(code))
        .value();
  };
  nb_proto::JoinPoll reply;
  reply.state = nb_proto::JoinState::Sealed;
  // All three replies name the approver as sender, whoever really sealed the bundle.
  reply.sender_pub = Bytes(approver.public_bytes().begin(), approver.public_bytes().end());
  bool ended = false;

  // The secret is right but the sealing key is not the one the reply names, so the bundle must not
  // open.
  reply.bundle = seal(intruder, 7);
  EXPECT_EQ(fails(take_reply(*join, reply, ended)),
            "invalid input: the setup bundle could not be opened; start again");
  EXPECT_TRUE(ended);
  join = make();
  reply.bundle = seal(approver, 8);  // another join secret
  EXPECT_EQ(fails(take_reply(*join, reply, ended)),
            "invalid input: the setup bundle could not be opened; start again");
  join = make();
  // Sender and secret now both match. The refusal comes one step later, from reading the opened
  // text, which is no complete setup code.
  reply.bundle = seal(approver, 7);  // opens: the setup code reader refuses the text
  EXPECT_THAT(fails(take_reply(*join, reply, ended)), StartsWith("invalid input: "));
  // The key was recorded although the reply as a whole failed, so recording comes before the
  // bundle is read.
  EXPECT_EQ(join->approver_key, reply.sender_pub);
}

}  // namespace
}  // namespace nb_ffi::test
