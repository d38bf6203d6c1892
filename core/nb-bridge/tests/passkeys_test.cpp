// Passkey requests from the browser and their settling by the application.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "bridge_fixture.hpp"

namespace nb_bridge::test {
namespace {

// 32 bytes is the length a request must have here; the table below has 31 and 33 refused.
const Raw kHash(32, 0xab);

// Talks to the broker directly, without a socket or host, and moves time by the test clock. The
// usual path is get or create to queue a request, resolve_passkey on the broker for the user's
// decision, and result for the extension's poll.
class PasskeysTest : public BrokerTest {
 protected:
  Json get(std::string origin, std::string rp_id, Json extra = Json::object()) {
    Json r = {{"type", "passkey_get"},
              {"origin", std::move(origin)},
              {"rpId", std::move(rp_id)},
              {"clientDataHash", web64(kHash)}};
    // Members in extra replace those of the same name and add the rest, so a row can spoil one
    // member of a valid request. A null stays in the message as null; it does not remove the
    // member.
    r.update(extra);
    return inner(r);
  }
  // The defaults make a registration that succeeds, and ARegistration relies on them: the handle
  // 1, 2, 3 and the names Example and alice come back there.
  Json create(std::string origin, std::string rp_id, Json extra = Json::object()) {
    Json r = {{"type", "passkey_create"},
              {"origin", std::move(origin)},
              {"rpId", std::move(rp_id)},
              {"clientDataHash", web64(kHash)},
              {"userHandle", web64({1, 2, 3})},
              {"algorithms", {-7}},
              {"rpName", "Example"},
              {"userName", "alice"}};
    r.update(extra);
    return inner(r);
  }
  // The id is passed on as the JSON value from the earlier reply.
  Json result(std::string origin, const Json& id) {
    return inner({{"type", "passkey_result"}, {"origin", std::move(origin)}, {"requestId", id}});
  }
  // Puts a passkey straight into the vault, so no request is queued and the interface records no
  // prompt.
  PasskeyRegistration made(std::string rp, std::string user) {
    // The user handle is the user name's bytes: one passkey per user of a relying party.
    const Bytes handle(user.begin(), user.end());
    return ok(core->create_passkey(std::move(rp), handle, std::move(user), kHash, std::nullopt));
  }
  // The whole reply is compared with this, so an error may carry nothing beyond its code and type.
  static Json code(const char* c) { return {{"code", c}, {"type", "error"}}; }
};

TEST_F(PasskeysTest, TheRequestsMembers) {
  const auto key = made("a.example.com", "alice");
  // The origin is a subdomain of the relying party, which is allowed, so a refused row owes it to
  // its own change.
  const std::string o = "https://login.a.example.com";
  // The list limit lies between 64 and 65 entries, and a null list counts as absent. When both are
  // given, credentialId must also be in allowCredentials. For this origin the parent example.com
  // passes the origin check and fails just for want of a passkey, while the bare suffix com and
  // the sibling b.example.com fail the check itself.
  const struct {
    Json extra;
    Json reply;  // null: queued
  } gets[] = {
      {{{"clientDataHash", web64(Raw(31, 1))}}, code("bad_request")},
      {{{"clientDataHash", web64(Raw(33, 1))}}, code("bad_request")},
      {{{"clientDataHash", 5}}, code("bad_request")},
      {{{"clientDataHash", web64(kHash) + "=="}}, nullptr},  // padding accepted
      {{{"clientDataHash", "ab+c"}}, code("bad_request")},
      {{{"allowCredentials", Json::array({5})}}, code("bad_request")},
      {{{"allowCredentials", Json(std::vector<std::string>(65, "AA"))}}, code("bad_request")},
      {{{"allowCredentials", Json(std::vector<std::string>(64, web64(key.credential_id)))}},
       nullptr},
      {{{"allowCredentials", nullptr}}, nullptr},
      {{{"allowCredentials", "x"}}, code("bad_request")},
      {{{"allowCredentials", {web64({1})}}, {"credentialId", web64(key.credential_id)}},
       code("not_found")},
      {{{"credentialId", web64({1, 2})}}, code("not_found")},  // not in the vault
      {{{"rpId", "A.EXAMPLE.com"}}, nullptr},
      {{{"rpId", "example.com"}}, code("not_found")},  // allowed, but holds no passkey
      {{{"rpId", "com"}}, code("origin_mismatch")},
      {{{"rpId", "b.example.com"}}, code("origin_mismatch")},
  };
  // The rows share one origin, and a new sign-in replaces the waiting one, so accepted rows do not
  // pile up in the queue.
  for (const auto& c : gets) {
    const Json reply = get(o, "a.example.com", c.extra);
    if (c.reply.is_null())
      EXPECT_EQ(reply["type"], "passkey_prompted") << c.extra << reply;
    else
      EXPECT_EQ(reply, c.reply) << c.extra;
  }
  // The list of algorithms must contain the integer -7, in any position: -7.0 and the string "-7"
  // do not count. A user handle has 1 to 64 bytes. The last row cuts one character off the encoded
  // hash, which leaves too few for 32 bytes.
  const struct {
    Json extra;
    Json reply;
  } creates[] = {
      {{{"algorithms", {-257}}}, code("unsupported")},
      {{{"algorithms", Json::parse("[-7.0]")}}, code("unsupported")},
      {{{"algorithms", "-7"}}, code("unsupported")},
      {{{"algorithms", {-8, -7}}}, nullptr},
      {{{"userHandle", web64(Raw(65, 1))}}, code("bad_request")},
      {{{"userHandle", ""}}, code("bad_request")},
      {{{"userHandle", web64(Raw(64, 1))}}, nullptr},
      {{{"excludeCredentials", {web64(key.credential_id)}}}, code("excluded")},
      {{{"excludeCredentials", {web64({7})}}}, nullptr},
      {{{"clientDataHash", web64(Raw(32, 1)).substr(1)}}, code("bad_request")},
  };
  for (const auto& c : creates) {
    const Json reply = create(o, "a.example.com", c.extra);
    if (c.reply.is_null())
      EXPECT_EQ(reply["type"], "passkey_prompted") << c.extra << reply;
    else
      EXPECT_EQ(reply, c.reply) << c.extra;
  }
  // http only for local hosts.
  EXPECT_EQ(get("http://a.example.com", "a.example.com"), code("origin_mismatch"));
  // The port does not matter for the match with the relying party.
  EXPECT_EQ(create("http://localhost:3000", "localhost")["type"], "passkey_prompted");
}

TEST_F(PasskeysTest, ASignIn) {
  const auto first = made("a.example.com", "alice");
  const auto second = made("a.example.com", "bob");
  // Taken after the passkeys are made, so the difference of one below belongs to the request
  // alone.
  const int activity = ui->activities;
  const Json prompted = get("https://a.example.com", "a.example.com");
  EXPECT_EQ(ui->activities, activity + 1);
  const Json id = prompted["requestId"];
  ASSERT_EQ(ui->passkeys.size(), 1u);
  // This refers into the recording vector, which may move its elements when it grows. Do not use
  // it after the next get in this test.
  const BrowserPasskeyRequest& request = ui->passkeys[0];
  EXPECT_EQ(request.id, id.get<std::string>());
  EXPECT_FALSE(request.create || request.locked);
  EXPECT_EQ(request.origin, "https://a.example.com");
  ASSERT_EQ(request.choices.size(), 2u);
  // The order counts: alice, made first, is also the one who signs when no choice is given,
  // further down.
  EXPECT_EQ(request.choices[0],
            (BrowserPasskeyChoice{web64(first.credential_id), "alice", "a.example.com"}));
  EXPECT_EQ(broker->pending_passkeys(), std::vector{request});

  // The extension polls; another origin cannot see the request.
  EXPECT_EQ(result("https://a.example.com", id), Json({{"type", "passkey_pending"}}));
  // The answer is the same as for a request that is gone, so the other origin cannot tell that one
  // is waiting.
  EXPECT_EQ(result("https://b.example.com", id), code("cancelled"));

  // A wrong pick is refused without settling the request, so the user can choose again.
  EXPECT_EQ(broker->resolve_passkey(request.id, true, "nope").error(),
            "Pick one of the passkeys shown.");
  EXPECT_EQ(broker->pending_passkeys().size(), 1u);
  // Picking the second passkey rules out that the result merely reflects the default.
  ASSERT_TRUE(broker->resolve_passkey(request.id, true, web64(second.credential_id)).has_value());
  EXPECT_TRUE(broker->pending_passkeys().empty());
  const Json assertion = result("https://a.example.com", id);
  EXPECT_EQ(assertion["type"], "passkey_assertion");
  EXPECT_EQ(assertion["credentialId"], web64(second.credential_id));
  // The handle is the name's bytes because made stored it that way.
  EXPECT_EQ(assertion["userHandle"], web64(raw("bob")));
  // In WebAuthn's layout this is 32 bytes of relying party hash, 1 of flags and 4 of counter, with
  // no credential data appended.
  EXPECT_EQ(unweb64(assertion["authenticatorData"]).size(), 37u);
  EXPECT_EQ(result("https://a.example.com", id), code("cancelled"));  // delivered once

  // Without a credential id the first choice signs.
  const Json again = get("https://a.example.com", "a.example.com")["requestId"];
  ASSERT_TRUE(broker->resolve_passkey(again.get<std::string>(), true, std::nullopt).has_value());
  EXPECT_EQ(result("https://a.example.com", again)["credentialId"], web64(first.credential_id));
  EXPECT_TRUE(ui->settled.empty());  // resolving tells nobody
}

TEST_F(PasskeysTest, ARegistration) {
  const Json id = create("https://a.example.com", "a.example.com")["requestId"];
  EXPECT_EQ(ui->passkeys.back().rp_name, "Example");
  EXPECT_EQ(ui->passkeys.back().user_name, "alice");
  EXPECT_TRUE(ui->passkeys.back().create);
  ASSERT_TRUE(broker->resolve_passkey(id.get<std::string>(), true, std::nullopt).has_value());
  const Json reg = result("https://a.example.com", id);
  EXPECT_EQ(reg["type"], "passkey_registration");
  EXPECT_EQ(reg["publicKeyAlgorithm"], -7);
  const Raw spki = unweb64(reg["publicKey"]);
  // d2i_PUBKEY moves the pointer it is given past the bytes it read, so it gets a separate one.
  const unsigned char* p = spki.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
  // Stops the test before a null key reaches the calls below. Otherwise the test owns the key and
  // has to free it.
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 256);
  EVP_PKEY_free(key);
  // The passkey must be in the vault under the id that the browser was told, or no later sign-in
  // could find it.
  const auto stored = ok(core->passkeys_for_rp("a.example.com", {}));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(web64(stored[0].credential_id), reg["credentialId"]);
  EXPECT_EQ(stored[0].user_handle, (Bytes{1, 2, 3}));
}

TEST_F(PasskeysTest, DecliningExpiringAndCancelling) {
  made("a.example.com", "alice");
  const Json id = get("https://a.example.com", "a.example.com")["requestId"];
  const std::string sid = id.get<std::string>();
  ASSERT_TRUE(broker->resolve_passkey(sid, false, std::nullopt).has_value());
  // A request can be settled once. After that its id is treated like one that ran out of time.
  EXPECT_EQ(broker->resolve_passkey(sid, false, std::nullopt).error(),
            "This passkey request expired.");
  // The first poll collects the refusal, and the second finds nothing left. Both read the same to
  // the page.
  EXPECT_EQ(result("https://a.example.com", id), code("cancelled"));
  EXPECT_EQ(result("https://a.example.com", id), code("cancelled"));

  const Json late = get("https://a.example.com", "a.example.com")["requestId"];
  // A request lives less than 180 seconds: at 179 it is still listed, and one second later it can
  // be neither resolved nor seen.
  clock.advance(std::chrono::seconds(179));
  EXPECT_EQ(broker->pending_passkeys().size(), 1u);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(broker->resolve_passkey(late.get<std::string>(), true, std::nullopt).error(),
            "This passkey request expired.");
  EXPECT_TRUE(broker->pending_passkeys().empty());

  // A settled result waits less than 60 seconds.
  const Json slow = get("https://a.example.com", "a.example.com")["requestId"];
  ASSERT_TRUE(broker->resolve_passkey(slow.get<std::string>(), false, std::nullopt).has_value());
  clock.advance(std::chrono::seconds(60));
  EXPECT_EQ(result("https://a.example.com", slow), code("cancelled"));

  const Json withdrawn = get("https://a.example.com", "a.example.com")["requestId"];
  EXPECT_EQ(inner({{"type", "passkey_cancel"},
                   {"origin", "https://a.example.com"},
                   {"requestId", withdrawn}}),
            Json({{"type", "passkey_cancelled"}}));
  // A cancel without a request id gets the same reply and is announced with an empty id.
  EXPECT_EQ(inner({{"type", "passkey_cancel"}, {"origin", "https://a.example.com"}}),
            Json({{"type", "passkey_cancelled"}}));
  // A withdrawal by the browser is announced so that the application can take down its prompt. The
  // requests resolved or expired above added nothing to this list.
  EXPECT_EQ(ui->settled, (std::vector<std::string>{withdrawn.get<std::string>(), ""}));
  EXPECT_TRUE(broker->pending_passkeys().empty());
}

TEST_F(PasskeysTest, OneRequestPerOriginAndFourInAll) {
  // Each relying party needs a passkey, or its sign-in would be answered not_found and never reach
  // the queue.
  for (const char* rp :
       {"a.example.com", "b.example.com", "c.example.com", "d.example.com", "e.example.com"})
    made(rp, "u");
  const Json first = get("https://a.example.com", "a.example.com")["requestId"];
  // A second request from the same origin takes the place of the first, whose poll then reads
  // cancelled.
  const Json replacing = get("https://a.example.com", "a.example.com")["requestId"];
  EXPECT_EQ(result("https://a.example.com", first), code("cancelled"));
  // With the request from a these make four, the most that may wait. The one from e is the fifth
  // and costs the oldest its place.
  for (const char* o : {"b", "c", "d"})
    get(std::string("https://") + o + ".example.com", std::string(o) + ".example.com");
  get("https://e.example.com", "e.example.com");  // pushes out a's
  const auto pending = broker->pending_passkeys();
  ASSERT_EQ(pending.size(), 4u);
  // The list runs from oldest to newest, so b leads once a's request is out.
  EXPECT_EQ(pending.front().origin, "https://b.example.com");
  EXPECT_EQ(result("https://a.example.com", replacing), code("cancelled"));
}

TEST_F(PasskeysTest, RequestsMadeWhileLocked) {
  const auto key = made("a.example.com", "alice");
  made("b.example.com", "bob");
  // The vault is locked after the passkeys are made, since making them needs it open.
  core->lock();
  // A query wants its answer at once and is refused, whereas the sign-ins and the registration
  // below are queued until the vault can be read.
  EXPECT_EQ(inner({{"type", "passkey_query"},
                   {"origin", "https://a.example.com"},
                   {"rpId", "a.example.com"}}),
            code("locked"));
  const Json sign_in = get("https://a.example.com", "a.example.com")["requestId"];
  // While locked, the broker cannot tell that c has no passkey, so this request is prompted like
  // the others.
  const Json nothing = get("https://c.example.com", "c.example.com")["requestId"];
  // The excluded credential is not in the vault, so this registration is still valid after the
  // unlock.
  create("https://b.example.com", "b.example.com", {{"excludeCredentials", {web64({7})}}});
  ASSERT_EQ(ui->passkeys.size(), 3u);
  EXPECT_TRUE(ui->passkeys[0].locked && ui->passkeys[0].choices.empty());
  EXPECT_EQ(broker->pending_passkeys().size(), 3u);
  // Accepting has to wait for the unlock. The refusal leaves the request in the queue.
  EXPECT_EQ(broker->resolve_passkey(sign_in.get<std::string>(), true, std::nullopt).error(),
            "Unlock Nimbrale first.");
  ok(core->unlock_with_local_key(prepared.luk));

  // Of the three requests, those from a and b remain now that they can be checked against the
  // vault, and a's has gained its choices.
  const auto pending = broker->pending_passkeys();
  // c holds no passkey: settled with not_found and announced, while the others wait.
  EXPECT_EQ(ui->settled, std::vector{nothing.get<std::string>()});
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_FALSE(pending[0].locked);
  EXPECT_EQ(pending[0].choices.at(0).credential_id, web64(key.credential_id));
  // The reason is kept for the page's next poll, although the user never decided on this request.
  EXPECT_EQ(result("https://c.example.com", nothing), code("not_found"));
}

TEST_F(PasskeysTest, ALockedRegistrationOfAnExcludedCredential) {
  const auto key = made("b.example.com", "bob");
  core->lock();
  // The match with the excluded credential cannot be seen while the vault is locked, so the reply
  // is a prompt with an id and not the error excluded.
  const Json id = create("https://b.example.com", "b.example.com",
                         {{"excludeCredentials", {web64(key.credential_id)}}})["requestId"];
  ok(core->unlock_with_local_key(prepared.luk));
  // Resolving refreshes first: the request turns out unusable and is settled, without error.
  EXPECT_TRUE(broker->resolve_passkey(id.get<std::string>(), true, std::nullopt).has_value());
  EXPECT_EQ(ui->settled, std::vector{id.get<std::string>()});
  EXPECT_EQ(result("https://b.example.com", id), code("excluded"));
  // The user's yes has created nothing: the passkey from the start is still the single one.
  EXPECT_EQ(ok(core->passkeys_for_rp("b.example.com", {})).size(), 1u);
}

TEST_F(PasskeysTest, AQuery) {
  const auto key = made("a.example.com", "alice");
  made("a.example.com", "bob");
  // Two passkeys fit the relying party, and the allow list reduces them to alice's. The second
  // query has no list and gets both.
  EXPECT_EQ(inner({{"type", "passkey_query"},
                   {"origin", "https://a.example.com"},
                   {"rpId", "a.example.com"},
                   {"allowCredentials", {web64(key.credential_id)}}}),
            Json({{"type", "passkeys"},
                  {"items",
                   {{{"credentialId", web64(key.credential_id)},
                     {"title", "a.example.com"},
                     {"userName", "alice"}}}}}));
  EXPECT_EQ(inner({{"type", "passkey_query"},
                   {"origin", "https://a.example.com"},
                   {"rpId", "a.example.com"}})["items"]
                .size(),
            2u);
  // A query just reports what is there, so the user is not prompted.
  EXPECT_TRUE(ui->passkeys.empty());
}

}  // namespace
}  // namespace nb_bridge::test
