// Registration, sign-in and logout against the loopback test server: what goes over the wire,
// what is stored, and each failure's CoreError.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "network_fixture.hpp"

namespace nb_ffi::test {
namespace {

using nb_test::ForcedAnswer;

// Drives registration, sign-in and logout to completion against a loopback server and compares
// three things: the requests it recorded, what the vault holds, and the core's lock and session
// state. A test starts from a signed-up device or seeds the vault and configures server and signer
// itself, since the calls need both. Request lists are compared whole and in order, so an extra or
// missing request fails as surely as a wrong one. Forced replies for a path let a test play a
// server that answers badly, and the error is then checked by its text.
TEST_F(NetworkTest, RegistrationUploadsTheAccountAsStoredAndSignsIn) {
  server.set_registration("open");  // any token: the one sent shows whether it went unchanged
  prepared.seed(vault);
  core = prepared.unlocked(vault);
  ok(core->configure_server(server.base_url(), {}));
  ok(core->set_device_signer(signer, "Test laptop", PlatformDto::linux));
  // The token goes out with its spaces, while an e-mail of only spaces counts as none and is sent
  // as null.
  ok(wait(iface::register_account(core, secret("  token "), "   ")));

  // Registration carries straight on into a login, which is what produces the session checked at
  // the end.
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"POST /v1/setup/start", "POST /v1/setup/finish",
                                      "POST /v1/auth/login/start", "POST /v1/auth/login/finish"}));
  const auto requests = server.requests();
  const json start = json::parse(requests[0].body);
  const json finish = json::parse(requests[1].body);
  // The stored form of the record is the reference: its members must reach the server with the
  // same values. Parsed JSON is compared, so the member order does not matter.
  const json stored = json::parse(write_account(prepared.record));
  EXPECT_EQ(start["setup_token"], "  token ");
  EXPECT_TRUE(start["email"].is_null());
  EXPECT_EQ(start["account_id"], stored["account_id"]);
  EXPECT_EQ(finish["setup_token"], "  token ");
  EXPECT_TRUE(finish["email"].is_null());
  for (const char* member : {"account_id", "kdf", "enc_pk", "sig_pk", "wrapped_keyset"})
    EXPECT_EQ(finish[member], stored[member]) << member;
  EXPECT_EQ(finish["device"]["device_id"], signer->id().to_string());
  EXPECT_EQ(finish["device"]["name"], "Test laptop");
  EXPECT_TRUE(vault.meta(kMetaSession).has_value());
  EXPECT_EQ(vault.account(), prepared.record);  // registration changes no record
  EXPECT_EQ(server.session_count(), 1u);
}

TEST_F(NetworkTest, RegistrationRefusals) {
  // Locked: nothing is sent.
  prepared.seed(vault);
  // Opened without unlocking, this core has the account but not the keys registration needs.
  core = vault.open();
  ok(core->configure_server(server.base_url(), {}));
  ok(core->set_device_signer(signer, "Test laptop", PlatformDto::linux));
  EXPECT_EQ(fails(wait(iface::register_account(core, secret("t"), {}))), "vault is locked");

  // Unlocked by a local key that carries no login secret.
  AccountRecord record = prepared.record;
  // The local key still opens the vault without this member, but the unlocked core then has no
  // login secret, and registration needs one.
  record.local_unlock->auth_input.reset();
  prepared.seed(vault, record);
  core = prepared.unlocked(vault);
  ok(core->configure_server(server.base_url(), {}));
  ok(core->set_device_signer(signer, "Test laptop", PlatformDto::linux));
  EXPECT_EQ(fails(wait(iface::register_account(core, secret("t"), {}))),
            "not logged in to the sync server");
  // Covers both cases above: each was refused before the first request.
  EXPECT_TRUE(server.requests().empty());

  // A token the server refuses.
  prepared.seed(vault);
  core = prepared.unlocked(vault);
  ok(core->configure_server(server.base_url(), {}));
  ok(core->set_device_signer(signer, "Test laptop", PlatformDto::linux));
  // The text is built from the HTTP status, the server's code and its message, in that order.
  EXPECT_EQ(fails(wait(iface::register_account(core, secret("wrong"), kEmail))),
            "server error 403: bad_setup_token: setup token not accepted");
  EXPECT_FALSE(vault.meta(kMetaSession).has_value());
}

// A second device of the account: prelogin by e-mail, approval, the account fetched once.
TEST_F(NetworkTest, NewDeviceSignsInByEmailOnceApproved) {
  // The first device registers the account. The second has its own core and signer and starts with
  // no account at all.
  sign_up();
  Device device(server);
  auto& fresh = device.core;
  auto& other = device.signer;

  // The white space around the e-mail is trimmed: the recorded query holds only the address, with
  // @ written as %40.
  EXPECT_EQ(ok(wait(iface::login(fresh, prepared.password, prepared.secret_key, {},
                                 " me@example.org\n"))),
            LoginResult::pendingApproval);
  // While approval is pending nothing is kept, not even the account's id, so the second attempt
  // has to ask for the prelogin again.
  EXPECT_FALSE(fresh->has_account());
  EXPECT_TRUE(fresh->is_locked());
  EXPECT_FALSE(fresh->is_logged_in());
  server.approve_device(other->id());
  EXPECT_EQ(ok(wait(iface::login(fresh, prepared.password, prepared.secret_key, {}, kEmail))),
            LoginResult::ok);
  // The first three requests belong to the pending attempt and the other four to the approved one.
  // The account is fetched only after the login is accepted, in a signed request.
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET /v1/auth/prelogin?email=me%40example.org", "POST /v1/auth/login/start",
                        "POST /v1/auth/login/finish",
                        "GET /v1/auth/prelogin?email=me%40example.org", "POST /v1/auth/login/start",
                        "POST /v1/auth/login/finish", "GET /v1/account (signed)"}));
  EXPECT_FALSE(fresh->is_locked());
  EXPECT_TRUE(fresh->is_logged_in());
  const auto record = ok(fresh->unlocked_snapshot()).account;
  // The fetched record names no primary vault, but it does hold the wrapped Secret Key, which the
  // setup payload below depends on.
  EXPECT_TRUE(record.primary_vault.is_nil());
  ASSERT_TRUE(record.secret_key.has_value());
  EXPECT_EQ(record.wrapped_keyset, prepared.record.wrapped_keyset);
  // The prefix is 17 characters long: 8 for the name, 3 for "://" and 6 for "setup/".
  EXPECT_EQ(ok(iface::setup_payload_for_kit(fresh).value()).view().substr(0, 17),
            "nimbrale://setup/");

  // With its record the device asks no prelogin, whatever e-mail it is given.
  server.clear_requests();
  EXPECT_EQ(ok(wait(iface::login(fresh, prepared.password, prepared.secret_key, {}, "x@y.z"))),
            LoginResult::ok);
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"POST /v1/auth/login/start", "POST /v1/auth/login/finish"}));
  // A repeated sign-in must not rewrite the record it already has.
  EXPECT_EQ(ok(fresh->unlocked_snapshot()).account, record);
}

// Each failure of a new device's sign-in, and what it sent before it.
TEST_F(NetworkTest, SignInFailures) {
  sign_up();
  Device device(server);
  auto& fresh = device.core;
  auto& other = device.signer;
  // The device is made known and approved first, so that the cases below can get past the login
  // and as far as the account request.
  ASSERT_EQ(ok(wait(iface::login(fresh, prepared.password, prepared.secret_key, {}, kEmail))),
            LoginResult::pendingApproval);
  server.approve_device(other->id());

  const json reply = account_reply();
  const std::string id = reply["account_id"];
  // Lays the given members over the account's real parameters, so each case breaks one bound only:
  // {"t": 11} changes the passes and leaves memory, lanes and salt valid.
  const auto prelogin_with = [&](json kdf) {
    json merged = reply["kdf"];
    merged.update(kdf);
    return ForcedAnswer{200, json{{"account_id", id}, {"kdf", merged}}.dump()};
  };
  // The true argument merges nested objects. {"kdf": {"t": 2}} then replaces t alone; without it
  // the whole kdf object would be replaced, and the case would fail for its missing members.
  const auto account_with = [&](json changes) {
    json merged = reply;
    merged.update(changes, true);
    return ForcedAnswer{200, merged.dump()};
  };
  const std::string salt65 = nb_base::base64url_encode(std::vector<std::uint8_t>(65, 1));
  // How far a sign-in got shows in its list: a fault in the account reply is noticed only after
  // all four requests, one in the prelogin reply after the first.
  const std::vector<std::string> signed_in = {"GET /v1/auth/prelogin", "POST /v1/auth/login/start",
                                              "POST /v1/auth/login/finish",
                                              "GET /v1/account (signed)"};
  const std::vector<std::string> before_login = {"GET /v1/auth/prelogin"};
  // An empty path forces no reply, and a null password or Secret Key stands for the right one. Two
  // limits are tested a single step outside a power of two: 1048577 KiB is 2^20 + 1 and 65535 KiB
  // is 2^16 - 1.
  const struct {
    const char* name;
    std::string path;
    ForcedAnswer answer;
    const char* password;
    const char* secret_key;  // null: the account's
    std::string error;
    std::vector<std::string> sent;
  } cases[] = {
      {"malformed Secret Key", "", {}, nullptr, "N1-123", "invalid input: Secret Key", {}},
      // OPAQUE finds the wrong password on the client: nothing is sent after the start.
      {"wrong password",
       "",
       {},
       "not the password",
       nullptr,
       "wrong master password or Secret Key",
       {"GET /v1/auth/prelogin", "POST /v1/auth/login/start"}},
      {"prelogin refused",
       "/v1/auth/prelogin",
       {500, R"({"code":"boom","message":"down"})"},
       nullptr,
       nullptr,
       "server error 500: boom: down",
       before_login},
      {"memory above the bound", "/v1/auth/prelogin", prelogin_with({{"m_kib", 1048577}}), nullptr,
       nullptr, "internal error: KDF parameters above the allowed maximum", before_login},
      {"passes above the bound", "/v1/auth/prelogin", prelogin_with({{"t", 11}}), nullptr, nullptr,
       "internal error: KDF parameters above the allowed maximum", before_login},
      {"lanes above the bound", "/v1/auth/prelogin", prelogin_with({{"p", 17}}), nullptr, nullptr,
       "internal error: KDF parameters above the allowed maximum", before_login},
      {"salt above the bound", "/v1/auth/prelogin", prelogin_with({{"salt", salt65}}), nullptr,
       nullptr, "internal error: KDF parameters above the allowed maximum", before_login},
      {"memory below the minimum", "/v1/auth/prelogin", prelogin_with({{"m_kib", 65535}}), nullptr,
       nullptr, "internal error: KDF parameters below the allowed minimum", before_login},
      {"account of another id", "/v1/account",
       account_with({{"account_id", Uuid::v4().to_string()}}), nullptr, nullptr,
       "internal error: server returned a different account", signed_in},
      {"account with a 31-byte signing key", "/v1/account",
       account_with({{"sig_pk", nb_base::base64url_encode(std::vector<std::uint8_t>(31, 0))}}),
       nullptr, nullptr, "internal error: server account keys do not match the keyset", signed_in},
      {"account with costly parameters", "/v1/account",
       account_with({{"kdf", {{"m_kib", 2097152}}}}), nullptr, nullptr,
       "internal error: KDF parameters above the allowed maximum", signed_in},
      {"account with weak parameters", "/v1/account", account_with({{"kdf", {{"t", 2}}}}), nullptr,
       nullptr, "internal error: KDF parameters below the allowed minimum", signed_in},
  };
  // The cases share one device, so each must leave it as it found it. If a failure kept the
  // account, the next case would skip the prelogin and its request list would no longer match.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_requests();
    if (!c.path.empty()) server.force("GET", c.path, c.answer);
    const auto result =
        wait(iface::login(fresh, secret(c.password ? c.password : "correct horse battery"),
                          c.secret_key ? secret(c.secret_key) : prepared.secret_key, {}, {}));
    EXPECT_EQ(fails(result), c.error);
    auto requests = sent();
    EXPECT_EQ(requests, c.sent);
    EXPECT_FALSE(fresh->has_account());
    EXPECT_TRUE(fresh->is_locked());
    // The forced reply is removed so that it cannot answer for the next case.
    server.clear_forced();
  }

  // A reply that does not read names the request.
  server.force("GET", "/v1/auth/prelogin", {200, "[]"});
  EXPECT_THAT(fails(wait(iface::login(fresh, prepared.password, prepared.secret_key, {},
                                      "a b@example.org"))),
              testing::StartsWith("internal error: unexpected server response: "
                                  "/v1/auth/prelogin?email=a+b%40example.org: "));
}

// A stored account's parameters are bounded as a server's are: sign-in of a device that holds
// the account refuses them before it derives or sends anything.
TEST_F(NetworkTest, SignInRefusesStoredParametersAboveTheBounds) {
  AccountRecord record = prepared.record;
  // This is the largest 32-bit value. Deriving with that many passes would not end in any useful
  // time, so the test can finish only if the check comes first.
  record.kdf.t = 4294967295;
  prepared.seed(vault, record);
  core = vault.open();
  ok(core->configure_server(server.base_url(), {}));
  ok(core->set_device_signer(signer, "Test laptop", PlatformDto::linux));
  EXPECT_EQ(fails(wait(iface::login(core, prepared.password, prepared.secret_key, {}, {}))),
            "internal error: KDF parameters above the allowed maximum");
  EXPECT_EQ(sent(), std::vector<std::string>{});
}

TEST_F(NetworkTest, RemovedDeviceGetsANewIdentityAtSignIn) {
  sign_up();
  const Uuid old_id = signer->id();
  server.revoke_device(old_id);
  // The failing call itself replaces the identity: it returns the error for the removed device,
  // and afterwards the core and the signer agree on a new id.
  EXPECT_EQ(fails(wait(iface::login(core, prepared.password, prepared.secret_key, {}, {}))),
            "this device was removed from your account");
  EXPECT_NE(core->device_id(), old_id);
  EXPECT_EQ(core->device_id(), signer->id());
  EXPECT_FALSE(vault.meta(kMetaSession).has_value());
  // The core does not try again by itself with the new identity; signing in once more is left to
  // the caller.
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"POST /v1/auth/login/start", "POST /v1/auth/login/finish"}));
}

TEST_F(NetworkTest, LogoutForgetsTheSessionWhateverTheServerSays) {
  sign_up();
  ok(wait(iface::logout(core)));
  EXPECT_FALSE(vault.meta(kMetaSession).has_value());
  EXPECT_EQ(server.session_count(), 0u);
  // Logging out twice is allowed: the second call succeeds, and the list below still shows a
  // single request.
  ok(wait(iface::logout(core)));  // without a session the request never leaves
  EXPECT_EQ(sent(), std::vector<std::string>{"POST /v1/auth/logout (signed)"});
  // Logout ends only the server session. The vault stays unlocked and items can still be saved;
  // the 36 characters are the length of the new item's id as UUID text.
  EXPECT_FALSE(core->is_locked());
  EXPECT_TRUE(ok(core->save_item(titled("still usable"))).size() == 36);

  // A removed device's logout reports it, without a new identity: the session goes all the same.
  sign_in_again();
  const Uuid id = core->device_id();
  // The server's code device_revoked is what selects the error text below; its own message does
  // not appear.
  server.force("POST", "/v1/auth/logout", {403, R"({"code":"device_revoked","message":"gone"})"});
  EXPECT_EQ(fails(wait(iface::logout(core))), "this device was removed from your account");
  EXPECT_EQ(core->device_id(), id);
  EXPECT_FALSE(vault.meta(kMetaSession).has_value());
}

TEST_F(NetworkTest, LogoutOfflineStillForgetsTheSession) {
  sign_up();
  // Changing the server keeps the session, so there is still one to forget when the request cannot
  // be delivered.
  ok(core->configure_server("http://127.0.0.1:1", {}));
  // What follows the prefix depends on the platform's network error, so only the start is
  // compared.
  EXPECT_THAT(fails(wait(iface::logout(core))), testing::StartsWith("network error: "));
  EXPECT_FALSE(vault.meta(kMetaSession).has_value());
  // The session must be gone from the client too, or later requests would still carry it.
  EXPECT_FALSE(ok(core->api())->session().has_value());

  // Without a server, logout is an error and not a silent success.
  auto unconfigured = CoreImpl::new_in_memory();
  EXPECT_EQ(fails(wait(iface::logout(unconfigured))), "sync server is not configured");
}

}  // namespace
}  // namespace nb_ffi::test
