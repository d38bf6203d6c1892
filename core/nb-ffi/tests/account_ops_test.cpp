// Server information, account details, the device list with approval and revocation, e-mail,
// invitations and account deletion against the loopback test server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "network_fixture.hpp"

namespace nb_ffi::test {
namespace {

using Lines = std::vector<std::string>;
using testing::StartsWith;

// Flattens the record into one line, so that a table case can compare a whole reply with a single
// string. Flags print as 1 or 0, because std::to_string takes the bool as an int.
std::string shown(const ServerInfoDto& i) {
  return i.version + " " + std::to_string(i.api) + " setup_open=" + std::to_string(i.setup_open) +
         " " + i.min_client + " multi=" + std::to_string(i.multi_user) +
         " open=" + std::to_string(i.open_signup);
}

// Gives success and failure the same form, so that one table can hold both kinds of case: the
// shown value, or the text of the error.
template <class T, class Show>
std::string shown_or_error(const CoreResult<T>& r, Show show) {
  return r ? show(*r) : r.error().to_string();
}

TEST_F(NetworkTest, ServerInfo) {
  auto bare = CoreImpl::new_in_memory();
  ok(bare->set_device_signer(signer, "Test laptop", PlatformDto::linux));
  // A signer alone is not enough: without a server URL the call fails on this device, which the
  // empty request log confirms.
  EXPECT_EQ(fails(wait(iface::server_info(bare))), "sync server is not configured");
  EXPECT_TRUE(server.requests().empty());

  EXPECT_EQ(shown(ok(wait(iface::server_info(core)))), "test 1 setup_open=1 1.0.0 multi=1 open=0");
  // The entry lacks the "(signed)" mark that account calls carry, so this request also works
  // before there is an account.
  EXPECT_EQ(sent(), Lines{"GET /v1/server-info"});

  // Holds the required members without the braces, so that each case can append members or
  // trailing text. Repeating "version" after it makes a duplicate key.
  const std::string base =
      R"("version":"2.1","api":7,"single_tenant":false,"setup_open":false,"min_client":"1.0")";
  const std::string bad = "internal error: unexpected server response: /v1/server-info: ";
  const struct {
    std::string body;
    std::string expected;  // the record shown, or the error's text (a prefix of it)
  } cases[] = {
      {"{" + base + "}", "2.1 7 setup_open=0 1.0 multi=0 open=0"},
      {"{" + base + R"(,"registration":null})", "2.1 7 setup_open=0 1.0 multi=0 open=0"},
      {"{" + base + R"(,"registration":"invite"})", "2.1 7 setup_open=0 1.0 multi=1 open=0"},
      {"{" + base + R"(,"registration":"open","extra":[1]})",
       "2.1 7 setup_open=0 1.0 multi=1 open=1"},
      {R"({"version":"2.1","api":4294967295,"single_tenant":true,"setup_open":false,)"
       R"("min_client":"1.0","registration":"open"})",
       "2.1 4294967295 setup_open=0 1.0 multi=1 open=1"},
      {"{" + base + R"(,"registration":"closed"})", bad},
      {R"({"version":"2.1","api":7,"setup_open":false,"min_client":"1.0"})", bad},
      {R"({"version":"2.1","api":-1,"single_tenant":false,"setup_open":false,"min_client":"1"})",
       bad},
      {R"({"version":"2.1","api":4294967296,"single_tenant":false,"setup_open":false,)"
       R"("min_client":"1"})",
       bad},
      {"{" + base + R"(,"version":"2.2"})", bad},
      {"{" + base + "} x", bad},
  };
  // Multi-user follows from "registration" alone: absent or null gives multi=0, "invite" gives
  // multi=1 open=0 and "open" gives both, even with single_tenant true. Yet single_tenant must be
  // present. The api number must fit 32 unsigned bits: 4294967295 is read, while 4294967296 and -1
  // are refused. Unknown members are skipped, but a duplicate member, an unknown registration word
  // or text after the object fails the whole reply.
  for (const auto& c : cases) {
    server.force("GET", "/v1/server-info", {200, c.body});
    EXPECT_THAT(shown_or_error(wait(iface::server_info(core)), shown), StartsWith(c.expected))
        << c.body;
  }

  // Unsigned: a 401 is a plain server error, and a removed device keeps its identity here.
  sign_up();
  server.force("GET", "/v1/server-info", {401, R"({"code":"unauthorized","message":"no"})"});
  EXPECT_EQ(fails(wait(iface::server_info(core))), "server error 401: unauthorized: no");
  // The stored session survives the 401, since the refusal says nothing about a request that
  // carried no signature.
  EXPECT_TRUE(vault.meta(kMetaSession).has_value());
  // Taken before the device_revoked reply: the error text is the one a real removal gives, so only
  // an unchanged id shows that no reset took place.
  const Uuid id = core->device_id();
  server.force("GET", "/v1/server-info", {403, R"({"code":"device_revoked","message":"gone"})"});
  EXPECT_EQ(fails(wait(iface::server_info(core))), "this device was removed from your account");
  EXPECT_EQ(core->device_id(), id);
}

TEST_F(NetworkTest, AccountDetails) {
  sign_up();
  auto details = ok(wait(iface::account_details(core)));
  EXPECT_EQ(details, (AccountDetails{std::string(kEmail), true}));
  EXPECT_EQ(sent(), Lines{"GET /v1/account (signed)"});

  // Starts from a complete reply, lets the caller damage one member and runs the call on it, so
  // that each expectation below depends on that member alone.
  const auto with = [&](std::function<void(json&)> change) {
    json body = account_reply();
    change(body);
    server.force("GET", "/v1/account", {200, body.dump()});
    return wait(iface::account_details(core));
  };
  // A null e-mail and a missing one both read as no address, and a missing is_admin reads as
  // false, the lesser right. A missing wrapped_keyset is refused although the details returned do
  // not include it.
  EXPECT_EQ(ok(with([](json& b) { b["email"] = nullptr; })), (AccountDetails{{}, true}));
  EXPECT_EQ(ok(with([](json& b) { b.erase("email"); })), (AccountDetails{{}, true}));
  EXPECT_EQ(ok(with([](json& b) { b.erase("is_admin"); })),
            (AccountDetails{std::string(kEmail), false}));
  EXPECT_THAT(fails(with([](json& b) { b.erase("wrapped_keyset"); })),
              StartsWith("internal error: unexpected server response: /v1/account: "));

  // Only the device_revoked code resets the device. A 403 with another code must leave the id as
  // it was, or a plain refusal would cost the device its identity.
  const Uuid id = core->device_id();
  server.force("GET", "/v1/account", {403, R"({"code":"forbidden","message":"no"})"});
  EXPECT_EQ(fails(wait(iface::account_details(core))), "server error 403: forbidden: no");
  EXPECT_EQ(core->device_id(), id);
  server.revoke_device(id);
  EXPECT_EQ(fails(wait(iface::account_details(core))), "this device was removed from your account");
  // The removal gave the device a new id and ended its session, so the next call stops before it
  // sends anything.
  EXPECT_NE(core->device_id(), id);
  server.clear_requests();
  EXPECT_EQ(fails(wait(iface::account_details(core))), "not logged in to the sync server");
  EXPECT_TRUE(server.requests().empty());
}

// Writes each device as one entry ended by a semicolon, so that an empty list gives an empty
// string. The platform prints as its enum number (ios is 1, windows 4, linux 5), and the flags
// appear only when set, in a fixed order.
std::string shown(const std::vector<DeviceDto>& devices) {
  std::string out;
  for (const auto& d : devices) {
    out += d.device_id + " " + d.name + " " + std::to_string(static_cast<int>(d.platform)) +
           (d.approved ? " approved" : "") + (d.revoked ? " revoked" : "") +
           (d.current ? " current" : "") + " " + d.created_at + " " + d.key_fingerprint + ";";
  }
  return out;
}

TEST_F(NetworkTest, DeviceList) {
  sign_up();
  const auto listed = ok(wait(iface::list_devices(core)));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].device_id, signer->id().to_string());
  EXPECT_EQ(listed[0].name, "Test laptop");
  EXPECT_EQ(listed[0].platform, PlatformDto::linux);
  EXPECT_TRUE(listed[0].approved && listed[0].current && !listed[0].revoked);
  EXPECT_EQ(listed[0].key_fingerprint, nb_ffi::device_key_fingerprint(signer->public_key()));

  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // Builds one valid entry around the shared id. The extra members go in just before the closing
  // brace and so must start with a comma.
  const auto device = [&](std::string members) {
    return R"({"device_id":")" + id +
           R"(","name":"n","platform":"ios","p256_pk":"AQI","approved":true,)" +
           R"("created_at":"t","current":false)" + members + "}";
  };
  // The replies carry these two bytes as the text AQI, so this is the fingerprint that a correctly
  // decoded key must give.
  const std::string fp = nb_ffi::device_key_fingerprint(std::vector<std::uint8_t>{1, 2});
  // Expected for the entry whose p256_pk is empty: such a key is listed with a fingerprint of its
  // own and does not fail the reply.
  const std::string empty_fp = "e3b0c44298fc1c149afbf4c8996fb924";
  const std::string bad = "internal error: unexpected server response: /v1/devices: ";
  const struct {
    std::string body;
    std::string expected;
  } cases[] = {
      {"[]", ""},
      {"[" + device("") + "]", id + " n 1 approved t " + fp + ";"},
      {"[" + device(R"(,"revoked_at":null)") + "]", id + " n 1 approved t " + fp + ";"},
      {"[" + device(R"(,"revoked_at":"")") + "]", id + " n 1 approved revoked t " + fp + ";"},
      {R"([{"device_id":"{0F8FAD5B-D9CB-469F-A165-70867728950E}","name":"z","platform":"linux",)"
       R"("p256_pk":"","approved":false,"created_at":"2024","current":true},)"
       R"({"device_id":"0f8fad5bd9cb469fa16570867728950e","name":"a","platform":"windows",)"
       R"("p256_pk":"AQI","approved":true,"created_at":"1999","current":false}])",
       id + " z 5 current 2024 " + empty_fp + ";" + id + " a 4 approved 1999 " + fp + ";"},
      {"[" + device("") + R"(,{"device_id":"x"}])", bad},
      {R"([{"device_id":")" + id +
           R"(","name":"n","platform":"beos","p256_pk":"AQI","approved":true,)"
           R"("created_at":"t","current":false}])",
       bad},
      {R"([{"device_id":")" + id +
           R"(","name":"n","platform":"ios","p256_pk":"AQI=","approved":true,)"
           R"("created_at":"t","current":false}])",
       bad},
      {R"([{"device_id":")" + id +
           R"(","name":"n","platform":"ios","p256_pk":"+/8","approved":true,)"
           R"("created_at":"t","current":false}])",
       bad},
      {device(""), bad},
  };
  // A revoked_at string marks the device revoked even when empty; null or absence does not. Ids
  // are read with braces, in upper case or without dashes, and come out in the one usual form. The
  // server's order is kept: "z" of 2024 stays before "a" of 1999. One bad entry fails the whole
  // list, as do an unknown platform, a padded key, one with the characters + and /, and an object
  // in place of the array.
  for (const auto& c : cases) {
    server.force("GET", "/v1/devices", {200, c.body});
    // The lambda is needed here because shown now has two overloads, so its bare name would leave
    // the template parameter Show undeduced. Errors are matched by prefix, as their text goes on
    // after the path.
    EXPECT_THAT(
        shown_or_error(wait(iface::list_devices(core)), [](const auto& d) { return shown(d); }),
        StartsWith(c.expected))
        << c.body;
  }
}

TEST_F(NetworkTest, ApprovalAndRevocationById) {
  auto bare = CoreImpl::new_in_memory();
  ok(bare->set_device_signer(signer, "Test laptop", PlatformDto::linux));
  // The missing server is reported before the id is looked at: "x" is no UUID, yet the error does
  // not mention it.
  EXPECT_EQ(fails(wait(iface::approve_device(bare, "x"))), "sync server is not configured");
  EXPECT_EQ(fails(wait(iface::revoke_device(bare, "x"))), "sync server is not configured");
  EXPECT_EQ(fails(wait(iface::revoke_enrollment_ticket(bare, "x"))),
            "sync server is not configured");

  sign_up();
  // The three calls share one signature, so a single loop covers them. With a server set up the id
  // is checked next, before any request is sent.
  for (auto* call :
       {&iface::approve_device, &iface::revoke_device, &iface::revoke_enrollment_ticket})
    EXPECT_EQ(fails(wait((*call)(core, "x"))), "invalid input: id must be a UUID");
  EXPECT_TRUE(server.requests().empty());

  // A second device waits for approval until this one gives it.
  Device device(server);
  auto& other_core = device.core;
  auto& other = device.signer;
  ASSERT_EQ(ok(wait(iface::login(other_core, prepared.password, prepared.secret_key, {}, {}))),
            LoginResult::pendingApproval);
  // The id goes in with braces and capitals, while the paths expected below hold the plain form.
  // The id is thus parsed and written anew, never pasted into the URL as given.
  std::string upper = "{" + other->id().to_string() + "}";
  // The cast to unsigned char matters: std::toupper is undefined for negative values other than
  // EOF, which a signed char can hold.
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  server.clear_requests();
  ok(wait(iface::approve_device(core, upper)));
  EXPECT_TRUE(server.device(other->id())->approved);
  ok(wait(iface::revoke_device(core, upper)));
  EXPECT_TRUE(server.device(other->id())->revoked);
  const std::string path = "/v1/devices/" + other->id().to_string();
  EXPECT_EQ(sent(), (Lines{"POST " + path + "/approve (signed)", "DELETE " + path + " (signed)"}));

  // Revoking this very device sends the same request; the next call finds it removed.
  const Uuid id = core->device_id();
  ok(wait(iface::revoke_device(core, id.to_string())));
  // The revocation itself returned success and the reset comes only with this later refusal, after
  // which the device has a new id.
  EXPECT_EQ(fails(wait(iface::approve_device(core, other->id().to_string()))),
            "this device was removed from your account");
  EXPECT_NE(core->device_id(), id);
}

TEST_F(NetworkTest, EmailAndInvitations) {
  sign_up();
  // The surrounding blanks and the newline are trimmed before sending, as the first request body
  // shows. The address of an invitation below is sent untrimmed.
  ok(wait(iface::set_account_email(core, "  new@example.org \n")));
  EXPECT_EQ(ok(wait(iface::account_details(core))).email, "new@example.org");

  ok(wait(iface::admin_create_invite(core, {}, {})));
  ok(wait(iface::admin_create_invite(core, {}, 7u)));
  const InviteCode invite = ok(wait(iface::admin_create_invite(core, " x@y ", {})));
  const auto requests = server.requests();
  // Counts the e-mail change, the account query and three invitations, so index 1 is the query and
  // the invitations start at 2. Values not given are left out of the body, which makes the first
  // invitation an empty object and not one with nulls.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].body, R"({"email":"new@example.org"})");
  EXPECT_EQ(requests[2].body, "{}");
  EXPECT_EQ(requests[3].body, R"({"days":7})");
  EXPECT_EQ(requests[4].body, R"({"email":" x@y "})");
  EXPECT_FALSE(invite.code.empty());
  EXPECT_GT(invite.expires_at, 0);

  // A 200 whose body does not read as an invitation is an internal error that names the path, not
  // a half-filled result.
  server.force("POST", "/v1/admin/invites", {200, R"({"code":"c","expires_at":5})"});
  EXPECT_THAT(fails(wait(iface::admin_create_invite(core, {}, {}))),
              StartsWith("internal error: unexpected server response: /v1/admin/invites: "));
  // Takes the admin right away on the server only. The core still sends the request and passes the
  // server's refusal on.
  server.set_admin(ok(core->unlocked_snapshot()).account.account_id, false);
  EXPECT_EQ(fails(wait(iface::admin_create_invite(core, {}, {}))),
            "server error 403: forbidden: admins only");
}

TEST_F(NetworkTest, DeletingTheAccount) {
  sign_up();
  const std::string item = ok(core->save_item(titled("Keep")));
  // The password is checked on this device first, so a wrong one never reaches the server.
  EXPECT_EQ(fails(wait(iface::delete_account(core, secret("wrong password")))),
            "wrong master password or Secret Key");
  EXPECT_TRUE(server.requests().empty());

  const Uuid id = core->device_id();
  server.force("DELETE", "/v1/account", {403, R"({"code":"device_revoked","message":"gone"})"});
  EXPECT_EQ(fails(wait(iface::delete_account(core, prepared.password))),
            "this device was removed from your account");
  // A removed device gets a new id, but its vault stays and is still unlocked: the item saved
  // above can be read.
  EXPECT_NE(core->device_id(), id);
  EXPECT_EQ(ok(core->get_item(item)).title, "Keep");
  // The reset deleted the session: nothing is sent and nothing wiped.
  server.clear_requests();
  EXPECT_EQ(fails(wait(iface::delete_account(core, prepared.password))),
            "not logged in to the sync server");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(ok(core->get_item(item)).title, "Keep");
}

TEST_F(NetworkTest, DeletedAccountLeavesAFreshDevice) {
  sign_up();
  const Uuid id = core->device_id();
  ok(wait(iface::delete_account(core, prepared.password)));
  EXPECT_EQ(sent(), Lines{"DELETE /v1/account (signed)"});
  EXPECT_FALSE(core->has_account());
  EXPECT_TRUE(core->is_locked());
  // Deletion keeps the device id, unlike a removal by the server, while the account, the server
  // address and the stored record go.
  EXPECT_EQ(core->device_id(), id);
  EXPECT_FALSE(core->server_url().has_value());
  EXPECT_FALSE(vault.meta(kMetaAccount).has_value());

  // A vault never connected to a server is only wiped.
  prepared.seed(vault);
  auto local = prepared.unlocked(vault);
  server.clear_requests();
  ok(wait(iface::delete_account(local, prepared.password)));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(local->has_account());
}

}  // namespace
}  // namespace nb_ffi::test
