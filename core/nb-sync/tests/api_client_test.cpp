// The sync client against the loopback test server: requests as sent, answers as read, the
// status mapping, signatures, the login exchange and the mends on hostile answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "h2_front.hpp"
#include "nb_base/codec.hpp"
#include "nb_base/hash.hpp"
#include "nb_base/random.hpp"
#include "nb_crypto/item.hpp"
#include "nb_sync/api_client.hpp"
#include "nb_sync/opaque.hpp"
#include "nb_test/freed_blocks.hpp"
#include "run.hpp"
#include "sync_server.hpp"
#include "test_signer.hpp"
#include "vectors.hpp"

namespace {

using namespace nb_sync;
using client::ApiClient;
using client::Method;
using nb_base::SecretBytes;
using nb_base::SecretString;
using nb_base::Uuid;
using nb_test::ForcedAnswer;
using nb_test::run;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The display text of a failed result, or "ok".
template <class T>
std::string text_of(const std::expected<T, SyncError>& result) {
  // Folding success into the string "ok" lets one comparison check both whether a call failed and
  // with which text.
  return result ? "ok" : result.error().to_string();
}

// The id is random, so two envelopes of the same fill are not equal. A test that compares what
// comes back must keep the envelope it sent.
nb_proto::Envelope envelope(std::uint8_t fill) {
  return {1,
          nb_proto::Alg::Xc20p,
          Uuid::v4(),
          std::vector<std::uint8_t>(24, fill),
          std::vector<std::uint8_t>(20, fill),
          {}};
}

// The order of the members matters: make_client reads the server's address and takes the signer,
// so both must be constructed before api. Destruction runs the other way, and the fixture's client
// handle goes before the server does.
struct ClientTest : ::testing::Test {
  nb_test::SyncServer server;
  std::shared_ptr<nb_test::TestDeviceSigner> signer = std::make_shared<nb_test::TestDeviceSigner>();
  std::shared_ptr<ApiClient> api = make_client(signer);
  Uuid account_id = Uuid::v4();
  // LoginWithTheRightAndTheWrongPassword flips one bit of this value to get a wrong password of
  // the same length.
  SecretBytes password = SecretBytes(32, 0x5a);

  // The slash added to the address must not show up in the requests: the tests compare targets
  // that start with a single "/v1". Pins and extra roots stay empty here; the HTTP/2 test at the
  // end fills in both.
  std::shared_ptr<ApiClient> make_client(std::shared_ptr<nb_test::TestDeviceSigner> s) {
    return ApiClient::create({server.base_url() + "/", {}, {}}, std::move(s)).value();
  }

  // The same signer gives an equal record each time, which is what lets the join test compare
  // hello->device with a freshly built one.
  static nb_proto::DeviceEnroll enroll(const DeviceSigner& s) {
    return {s.device_id(), "test device", nb_proto::Platform::Linux, s.public_key()};
  }

  // Registers the account with this device as its first, approved device.
  void register_account(const SecretBytes& pw) {
    // OPAQUE registration takes two rounds. The state in start belongs to the request it produced,
    // so the same object must finish the exchange with the server's answer and the same password.
    auto start = opaque::registration_start(pw).value();
    nb_proto::SetupStartRequest begin{SecretString(server.setup_token()),
                                      std::nullopt,
                                      account_id,
                                      {start.request.begin(), start.request.end()}};
    auto response = run(api->setup_start(begin));
    // An ASSERT in a helper leaves the helper alone: the calling test runs on, with the failure
    // recorded.
    ASSERT_TRUE(response) << response.error().to_string();
    // finish is called on an rvalue: the state is spent here and start must not be used again.
    auto upload = std::move(start).finish(pw, response->registration_response);
    ASSERT_TRUE(upload);
    // The key material is filler that the tests do not open. The 65536 KiB is read back later,
    // through prelogin, in the endpoint test.
    nb_proto::SetupFinishRequest finish{SecretString(server.setup_token()),
                                        std::nullopt,
                                        account_id,
                                        {"argon2id", 65536, 3, 4, std::vector<std::uint8_t>(16, 1)},
                                        {upload->begin(), upload->end()},
                                        std::vector<std::uint8_t>(32, 2),
                                        std::vector<std::uint8_t>(32, 3),
                                        envelope(4),
                                        enroll(*signer)};
    auto finished = run(api->setup_finish(finish));
    ASSERT_TRUE(finished) << finished.error().to_string();
  }

  // Afterwards api holds a session and the server has recorded four requests: setup start and
  // finish, then login start and finish. Tests that count requests clear them first or include
  // these four.
  void sign_in() {
    register_account(password);
    // The two empty arguments are the TOTP code and the device ticket. This device was approved on
    // registration, so the login yields a session without either.
    auto token = run(api->login(account_id, password, enroll(*signer), {}, {}));
    ASSERT_TRUE(token) << token.error().to_string();
    ASSERT_TRUE(token->has_value());
  }

  // Needs at least one recorded request, since back() of an empty list is undefined. The result is
  // a copy and stays as it was when later requests arrive.
  nb_test::RecordedRequest last() { return server.requests().back(); }
};

// --- the status mapping ---

TEST_F(ClientTest, MapsStatusesToErrors) {
  // A session must exist beforehand: the signed calls need one to be sent at all, and the cases
  // that clear it could not be told from the others without it.
  sign_in();
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool is_signed;
    std::string error;
    bool clears_session;
  };
  // A 401 ends the session when the request was signed; on an unsigned one it is an ordinary
  // refusal whose code and message are shown. A 403 with device_revoked ends the session either
  // way. Code and message appear as a pair or not at all: with the message missing, or with text
  // after the JSON, both stay empty.
  const Case cases[] = {
      {"401 signed", 401, R"({"code":"x","message":"y"})", true, "not logged in", true},
      {"401 unsigned", 401, R"({"code":"x","message":"y"})", false, "server returned 401 x: y",
       false},
      {"403 revoked, signed", 403, R"({"code":"device_revoked","message":"m"})", true,
       "this device was removed from the account", true},
      {"403 revoked, unsigned", 403, R"({"code":"device_revoked","message":"m"})", false,
       "this device was removed from the account", true},
      {"403 other code", 403, R"({"code":"forbidden","message":"no"})", true,
       "server returned 403 forbidden: no", false},
      {"403 unreadable", 403, "<html>no</html>", true, "server returned 403 : ", false},
      {"404", 404, "", true, "not found", false},
      {"409", 409, "{}", true, "version conflict", false},
      {"412", 412, "{}", true, "revision conflict", false},
      {"500 html", 500, "<html>oops</html>", true, "server returned 500 : ", false},
      {"500 array form", 500, R"(["busy","try later"])", false,
       "server returned 500 busy: try later", false},
      {"code without message", 503, R"({"code":"busy"})", false, "server returned 503 : ", false},
      {"trailing text", 502, R"({"code":"a","message":"b"} x)", false,
       "server returned 502 : ", false},
      {"3xx is no success", 302, "", false, "server returned 302 : ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept so that the end of the loop can put it back: a case that clears the session would
    // otherwise make the next signed call stop at "not logged in" before it reaches the server.
    auto token = api->session();
    ASSERT_TRUE(token);
    // /v1/account stands for the signed calls and /v1/server-info for the unsigned ones; the
    // forced path must match the call made below.
    std::string path = c.is_signed ? "/v1/account" : "/v1/server-info";
    server.force("GET", path, {c.status, c.body});
    auto text = c.is_signed ? text_of(run(api->account())) : text_of(run(api->server_info()));
    EXPECT_EQ(text, c.error);
    EXPECT_EQ(api->session().has_value(), !c.clears_session);
    ASSERT_TRUE(api->set_session(token));
  }
}

TEST_F(ClientTest, EmptyAnswersAndUnreadableRecords) {
  sign_in();
  // A 2xx status alone is not enough for a call that returns a record: the empty body fails to
  // parse and the error names the path. What follows the path is the parser's wording, hence the
  // prefix match.
  server.force("GET", "/v1/server-info", {204, ""});
  EXPECT_THAT(text_of(run(api->server_info())),
              StartsWith("unexpected server response: /v1/server-info: "));
  server.force("POST", "/v1/auth/logout", {200, "not json at all"});
  EXPECT_TRUE(run(api->logout()));  // send_empty never reads the answer

  // A list wrapped in an object is refused as a whole rather than taken for an empty list.
  server.force("GET", "/v1/devices", {200, R"({"devices":[]})"});
  EXPECT_THAT(text_of(run(api->devices())),
              StartsWith("unexpected server response: /v1/devices: "));
}

// --- signed requests ---

TEST_F(ClientTest, SignedRequestWithoutSessionSendsNothing) {
  // The missing session is noticed before the signer is asked, so the device key is not used for a
  // request that cannot go out.
  EXPECT_EQ(text_of(run(api->account())), "not logged in");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(signer->sign_calls(), 0);
}

TEST_F(ClientTest, SignerFailuresSendNothing) {
  sign_in();
  // Drops the four requests of sign_in, so that the empty list at the end speaks for the two
  // failed calls.
  server.clear_requests();
  // A P-256 signature in DER form can be 70 bytes long; the client wants the raw form, r and s of
  // 32 bytes each. A wrong length is caught locally instead of being sent for the server to
  // refuse.
  signer->set_signature_size(70);
  EXPECT_EQ(text_of(run(api->account())),
            "device signer: device signature must be 64 bytes (r||s), got 70");
  // The size goes back to normal first, so that the second error can come from nothing but the
  // signer's own failure. Its text is passed on unchanged.
  signer->set_signature_size(std::nullopt);
  signer->fail_with(SyncError::DeviceSigner{"key unavailable"});
  EXPECT_EQ(text_of(run(api->account())), "device signer: key unavailable");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientTest, SignedGetCarriesTheSignatureHeaders) {
  sign_in();
  ASSERT_TRUE(run(api->account()));
  // The same call is made twice because one request alone cannot show that the nonce changes.
  auto first = last();
  ASSERT_TRUE(run(api->account()));
  auto second = last();
  EXPECT_EQ(first.status, 200) << first.rejection;
  EXPECT_FALSE(first.has("content-type"));
  // This is the SHA-256 of an empty input. A request without a body carries the digest too, so the
  // signature also covers the fact that there was none.
  EXPECT_EQ(first.header("content-digest"),
            "sha-256=:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=:");
  EXPECT_EQ(first.header("nb-session"), api->session()->view());
  auto input = first.header("signature-input");
  // The order of the quoted components is part of what is signed, and created must repeat the
  // nb-ts header. The comparison ends just before the nonce, the part that differs from request to
  // request.
  EXPECT_TRUE(input.starts_with(
      R"(nb=("@method" "@target-uri" "content-digest" "nb-session" "nb-ts");created=)" +
      first.header("nb-ts") + ";keyid=\"" + signer->device_id().to_string() +
      "\";alg=\"ecdsa-p256-sha256\";nonce=\""))
      << input;
  // Seven characters are skipped: the six of "nonce=" and the opening quote. The 22 that follow
  // are what 16 bytes take in base64 without padding.
  auto nonce_of = [](const std::string& text) { return text.substr(text.find("nonce=") + 7, 22); };
  EXPECT_NE(nonce_of(input), nonce_of(second.header("signature-input")));
  // The 64 signature bytes take 88 characters in padded base64; with "nb=:" in front and ":"
  // behind that makes 4 + 88 + 1 = 93.
  EXPECT_EQ(first.header("signature").size(), 93u);
}

TEST_F(ClientTest, ServerRefusesTamperedSignedRequests) {
  sign_in();
  auto vault_id = Uuid::v4();
  ASSERT_TRUE(run(api->create_vault({vault_id, 0, envelope(1), envelope(2)})));
  auto item_id = Uuid::v4();
  // The base revision 0 means that the item does not exist yet. The request must succeed, as the
  // status check below insists: the reasons in the table are meaningful only against a request
  // that was valid once.
  ASSERT_TRUE(run(api->send_item(Method::Put, vault_id, item_id, 0, {envelope(3), envelope(4)})));
  auto original = last();
  ASSERT_EQ(original.status, 200) << original.rejection;

  struct Case {
    const char* name;
    // A plain function pointer is enough, as none of the lambdas captures anything.
    void (*tamper)(nb_test::RecordedRequest&);
    const char* reason;
  };
  // The reasons also show the order of the server's checks. The untouched copy gets as far as the
  // nonce, while copies with the same used nonce and an altered part are stopped earlier, at the
  // digest, the timestamp or the signature.
  const Case cases[] = {
      {"unchanged (replayed)", [](auto&) {}, "nonce was used before"},
      {"method", [](auto& r) { r.method = "DELETE"; }, "signature does not verify"},
      {"target", [](auto& r) { r.target += "?x=1"; }, "signature does not verify"},
      {"body", [](auto& r) { r.body[r.body.size() / 2] ^= 1; },
       "content-digest does not match the body"},
      {"body and digest",
       [](auto& r) {
         // With the digest recomputed the body matches its header again, so what refuses the
         // request is the signature over that header.
         r.body = R"({"a":1})";
         r.headers["content-digest"] =
             "sha-256=:" + nb_base::base64_encode(nb_base::sha256(nb_base::as_bytes(r.body))) + ":";
       },
       "signature does not verify"},
      {"timestamp", [](auto& r) { r.headers["nb-ts"] = "1"; }, "created differs from nb-ts"},
      {"created and timestamp",
       [](auto& r) {
         // "created=" has 8 characters and at + 9 is the last of the ten digits. A time ending in
         // 7 ends in 0 afterwards, 7 seconds earlier, and one ending in 0 ends in 1: it stays
         // close to the present. nb-ts is set to the same value, so the check that compares the
         // two passes and the signature decides.
         auto& input = r.headers["signature-input"];
         auto at = input.find("created=") + 8;
         input[at + 9] = input[at + 9] == '0' ? '1' : '0';
         r.headers["nb-ts"] = input.substr(at, input.find(';', at) - at);
       },
       "signature does not verify"},
      {"signature",
       [](auto& r) {
         // Index 10 lies past the 4 characters of "nb=:", inside the base64 text. Swapping one
         // letter for another keeps it decodable, so the failure is in the verification and not in
         // the parsing.
         auto& c = r.headers["signature"][10];
         c = c == 'A' ? 'B' : 'A';
       },
       "signature does not verify"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so an alteration does not carry over into the next one.
    auto altered = original;
    c.tamper(altered);
    auto answer = server.replay(altered);
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.rejection, c.reason);
  }
  // The item is still at the revision of the first write: none of the replays was stored.
  EXPECT_EQ(server.item_revision(vault_id, item_id), 1u);

  // Another device's session under this device's signature.
  auto other_signer = std::make_shared<nb_test::TestDeviceSigner>();
  // A new device would have to wait for approval; the ticket gives it a session at once, and the
  // value() call below makes sure that the login did not fail.
  auto other = make_client(other_signer);
  auto ticket = server.issue_ticket(account_id);
  ASSERT_TRUE(
      run(other->login(account_id, password, enroll(*other_signer), {}, SecretString(ticket)))
          .value());
  // The new token breaks the signature as well, because nb-session is a signed component. The
  // reason shows that the server compares the key id with the session's device before that.
  auto altered = original;
  altered.headers["nb-session"] = std::string(other->session()->view());
  EXPECT_EQ(server.replay(altered).rejection, "keyid is not the session's device");
}

// One client, many signed requests in flight at once: each carries its own nonce and verifies.
TEST_F(ClientTest, ConcurrentSignedRequestsOnOneClient) {
  sign_in();
  server.clear_requests();
  // The calls are spawned before the first result is awaited; waiting inside the first loop would
  // run them one after another.
  std::vector<nb_sync::Future<nb_proto::AccountInfo, SyncError>> pending;
  for (int n = 0; n < 6; ++n) {  // within the test server's thread pool
    pending.push_back(nb_sync::Runtime::shared().spawn(
        api->account(), SyncError(SyncError::Network{"operation lost"})));
  }
  for (auto& f : pending)
    EXPECT_EQ(text_of(f.get()), "ok");
  // Requests made within the same second agree in everything but the nonce, so six different
  // signature-input values are what distinct nonces look like from outside.
  std::set<std::string> inputs;
  for (const auto& r : server.requests()) {
    // A status of 200 means that the server accepted the signature and had not seen the nonce
    // before.
    EXPECT_EQ(r.status, 200) << r.rejection;
    inputs.insert(r.header("signature-input"));
  }
  EXPECT_EQ(inputs.size(), 6u);
}

// The vault core drops its client whenever the server or the device changes, possibly while a
// call runs: each call keeps the client alive until it ends, from the moment it is made.
TEST_F(ClientTest, DroppingTheClientMidCallIsSafe) {
  sign_in();
  const Uuid vault_id = Uuid::v4();
  const ForcedAnswer refused{401, R"({"code":"x","message":"y"})"};
  using Outcome = std::expected<std::monostate, SyncError>;
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    std::optional<ForcedAnswer> answer;  // none: the endpoint's own
    // The call takes the client by reference and returns an awaitable, so the test holds no handle
    // to the client on the call's behalf. If the awaitable did not keep the client alive itself,
    // nothing else would.
    std::function<asio::awaitable<Outcome>(ApiClient&)> call;
    std::string result;
  };
  // The call, with its answer dropped: only whether it failed, and how, is looked at.
  auto outcome = [](auto op) -> asio::awaitable<Outcome> {
    // The operation is a by-value parameter and so lives in this coroutine's frame until the
    // outcome is known.
    auto r = co_await std::move(op);
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return std::monostate{};
  };
  // In each case the call has work left after the answer arrives: clearing a session, turning a
  // 404 into an empty result, or installing a new session. That is where a client already
  // destroyed would be touched.
  const Case cases[] = {
      {"401 clears the session", "GET", "/v1/account", refused,
       [&](ApiClient& c) { return outcome(c.account()); }, "not logged in"},
      {"401 to a call without an answer", "POST", "/v1/auth/logout", refused,
       [&](ApiClient& c) { return outcome(c.logout()); }, "not logged in"},
      {"404 read after the request", "GET", "/v1/vaults/" + vault_id.to_string() + "/manifest",
       ForcedAnswer{404, "{}"}, [&](ApiClient& c) { return outcome(c.manifest(vault_id)); }, "ok"},
      {"login installs its session", "POST", "/v1/auth/login/finish", std::nullopt,
       [&](ApiClient& c) {
         return outcome(c.login(account_id, password, enroll(*signer), {}, {}));
       },
       "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = make_client(signer);
    // Borrows the session of api, so a signed call can go out without a login of its own being
    // recorded or held.
    ASSERT_TRUE(client->set_session(api->session()));
    if (c.answer) server.force(c.method, c.path, *c.answer);
    // Two signals order the threads: arrived tells the test that the request is at the server, and
    // release lets the server answer. A promise can be set once, so the held endpoint must be hit
    // once per case.
    std::promise<void> arrived, release;
    std::shared_future<void> released = release.get_future().share();
    // The hold has to be in place before the call is spawned, or the request could pass before the
    // handler is held. released is captured by copy, while arrived stays a reference and is valid
    // because the loop body waits for the result before it ends.
    server.hold(c.method, c.path, [&arrived, released] {
      arrived.set_value();
      released.wait();
    });
    auto pending =
        Runtime::shared().spawn(c.call(*client), SyncError(SyncError::Network{"operation lost"}));
    // Waiting here makes the drop happen mid-call for certain, without relying on timing.
    arrived.get_future().wait();
    client.reset();  // the last outside handle goes while the request is at the server
    release.set_value();
    // The expected text shows that the rest of the call ran to its end: the 401 became "not logged
    // in" and was not lost with the client.
    EXPECT_EQ(text_of(pending.get()), c.result);
  }

  // Made, then dropped before it starts.
  auto client = make_client(signer);
  ASSERT_TRUE(client->set_session(api->session()));
  // An asio::awaitable runs nothing until it is awaited, so the request has not been sent when the
  // handle goes in the next line. run starts the call only after that.
  auto made = client->account();
  client.reset();
  EXPECT_EQ(text_of(run(std::move(made))), "ok");
}

// --- the endpoints ---

TEST_F(ClientTest, EveryEndpointSendsItsRequestAndReadsItsAnswer) {
  // Asked before the account exists, while the setup is still open. From here on the order of the
  // calls matters: the table at the end lists the requests in exactly this order, so a call added
  // in between needs a row in the same place.
  auto info = run(api->server_info());
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->setup_open);
  EXPECT_EQ(info->registration, nb_proto::Registration::Invite);
  sign_in();
  const auto device_id = signer->device_id().to_string();
  auto token = std::string(api->session()->view());

  // Prelogin can be asked by account id, with nothing, or by e-mail address. The last one is
  // stripped and form-encoded, which the table shows as "a+b%40example.org", and fails because no
  // account has that address.
  EXPECT_EQ(run(api->prelogin(account_id))->account_id, account_id);
  EXPECT_EQ(run(api->prelogin(std::monostate{}))->kdf.m_kib, 65536u);
  EXPECT_EQ(text_of(run(api->prelogin(std::string("  a b@example.org ")))), "not found");

  auto account = run(api->account());
  ASSERT_TRUE(account);
  EXPECT_EQ(account->account_id, account_id);
  EXPECT_TRUE(account->is_admin);
  // No address was given at registration. Once it is set, the account returns the stripped form
  // without the spaces and the tab.
  EXPECT_FALSE(account->email);
  ASSERT_TRUE(run(api->set_email("  me@example.org\t")));
  EXPECT_EQ(run(api->account())->email, "me@example.org");

  // A ticket can be open or bound to the hash of one device key. Unset fields are left out of the
  // JSON rather than sent as null: this call sends {} and the invite below sends nothing but its
  // days.
  auto ticket = run(api->create_ticket(std::nullopt));
  ASSERT_TRUE(ticket);
  std::vector<std::uint8_t> digest(32, 9);
  ASSERT_TRUE(run(api->create_ticket(digest)));
  ASSERT_TRUE(run(api->revoke_ticket(ticket->ticket_id)));
  auto invite = run(api->create_invite(std::nullopt, 7u));
  ASSERT_TRUE(invite);
  EXPECT_FALSE(invite->code.empty());

  auto devices = run(api->devices());
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_TRUE((*devices)[0].current);
  EXPECT_EQ((*devices)[0].p256_pk, signer->public_key());

  auto vault_id = Uuid::v4();
  auto item_id = Uuid::v4();
  // Kept in a variable because the envelopes have random ids: the list read back is compared with
  // this very record.
  nb_proto::Vault vault{vault_id, 0, envelope(1), envelope(2)};
  ASSERT_TRUE(run(api->create_vault(vault)));
  auto vaults = run(api->vaults());
  ASSERT_TRUE(vaults);
  ASSERT_EQ(vaults->size(), 1u);
  EXPECT_EQ((*vaults)[0], vault);
  // The number is the revision that the write is based on. The first PUT on 0 creates revision 1,
  // and the same PUT again conflicts, as the item is no longer at 0. The DELETE on 1 then makes
  // revision 2, which becomes the head revision.
  auto stored = run(api->send_item(Method::Put, vault_id, item_id, 0, {envelope(5), envelope(6)}));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->revision, 1u);
  EXPECT_EQ(stored->updated_by, signer->device_id());
  EXPECT_EQ(
      text_of(run(api->send_item(Method::Put, vault_id, item_id, 0, {envelope(5), envelope(6)}))),
      "revision conflict");
  auto deleted =
      run(api->send_item(Method::Delete, vault_id, item_id, 1, {envelope(7), envelope(8)}));
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(deleted->deleted);
  // An item appears once, in its latest state: the PUT and the DELETE together give one record,
  // the deleted one, although the head revision is 2.
  auto changes = run(api->changes(vault_id, 0));
  ASSERT_TRUE(changes);
  EXPECT_EQ(changes->head_revision, 2u);
  ASSERT_EQ(changes->items.size(), 1u);
  EXPECT_EQ(changes->items[0], *deleted);

  // A vault without a manifest is a normal state: the 404 becomes an empty value and not an error.
  // The forced 410 further down shows that other refusals are still reported.
  EXPECT_EQ(run(api->manifest(vault_id)).value(), std::nullopt);
  nb_proto::Manifest manifest{1, {1, 2, 3}, std::vector<std::uint8_t>(64, 7)};
  ASSERT_TRUE(run(api->put_manifest(vault_id, manifest)));
  EXPECT_EQ(run(api->manifest(vault_id)).value(), manifest);
  // The stored manifest already has version 1, so sending version 1 again is refused. Manifests
  // report a version conflict, items a revision conflict, matching the 409 and the 412 of the
  // status table.
  EXPECT_EQ(text_of(run(api->put_manifest(vault_id, manifest))), "version conflict");
  server.force("GET", "/v1/vaults/" + vault_id.to_string() + "/manifest", {410, "{}"});
  EXPECT_EQ(text_of(run(api->manifest(vault_id))), "server returned 410 : ");

  // The join rendezvous, both sides on one client.
  auto joiner = std::make_shared<nb_test::TestDeviceSigner>();
  // The new device starts the join and polls with its read token, both without a signature, as it
  // has no session yet. The approved device sends the hello and the bundle signed. The state goes
  // from Waiting to Sealed once the bundle is there, and the second poll delivers the sender's key
  // together with it.
  auto created = run(api->join_start(enroll(*joiner)));
  ASSERT_TRUE(created);
  EXPECT_EQ(created->rendezvous_id.size(), 22u);
  auto polled = run(api->join_poll(created->rendezvous_id, created->read_token));
  ASSERT_TRUE(polled);
  EXPECT_EQ(polled->state, nb_proto::JoinState::Waiting);
  std::vector<std::uint8_t> pairing_key(32, 0x11);
  auto hello = run(api->join_hello(created->rendezvous_id, pairing_key));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->device, enroll(*joiner));
  auto bundle = envelope(9);
  ASSERT_TRUE(run(api->join_bundle(created->rendezvous_id, bundle)));
  polled = run(api->join_poll(created->rendezvous_id, created->read_token));
  ASSERT_TRUE(polled);
  EXPECT_EQ(polled->state, nb_proto::JoinState::Sealed);
  EXPECT_EQ(polled->sender_pub, pairing_key);
  EXPECT_EQ(polled->bundle, bundle);

  auto second = std::make_shared<nb_test::TestDeviceSigner>();
  auto other = make_client(second);
  // The password is right but the device is unknown, so the login succeeds without a session. It
  // also puts the device on the server's list, where the next call approves it.
  EXPECT_FALSE(run(other->login(account_id, password, enroll(*second), {}, {})).value());
  ASSERT_TRUE(run(api->approve_device(second->device_id())));
  EXPECT_TRUE(server.device(second->device_id())->approved);
  ASSERT_TRUE(run(api->revoke_device(second->device_id())));
  EXPECT_TRUE(server.device(second->device_id())->revoked);

  ASSERT_TRUE(run(api->logout()));
  EXPECT_EQ(server.session_count(), 0u);
  // Logging out ended the session, and deleting the account is a signed request, so a new login
  // has to come in between.
  ASSERT_TRUE(run(api->login(account_id, password, enroll(*signer), {}, {})).value());
  ASSERT_TRUE(run(api->delete_account()));
  // The same question was answered at the start of the test; now that the account is deleted it is
  // not found.
  EXPECT_EQ(text_of(run(api->prelogin(account_id))), "not found");

  // What went over the wire, in order: method, target, signed, body.
  struct Expected {
    const char* method;
    std::string target;
    bool is_signed;
    std::string body;  // empty: no body and no content-type; "*": any body
  };
  const auto v = vault_id.to_string();
  const auto i = item_id.to_string();
  // One row for each request of the test, sign_in included. Calls that were refused or got a
  // forced answer have a row too, since the request itself did go out.
  const std::vector<Expected> expected = {
      {"GET", "/v1/server-info", false, ""},
      {"POST", "/v1/setup/start", false, "*"},
      {"POST", "/v1/setup/finish", false, "*"},
      {"POST", "/v1/auth/login/start", false, "*"},
      {"POST", "/v1/auth/login/finish", false, "*"},
      {"GET", "/v1/auth/prelogin?account_id=" + account_id.to_string(), false, ""},
      {"GET", "/v1/auth/prelogin", false, ""},
      {"GET", "/v1/auth/prelogin?email=a+b%40example.org", false, ""},
      {"GET", "/v1/account", true, ""},
      {"PUT", "/v1/account/email", true, R"({"email":"me@example.org"})"},
      {"GET", "/v1/account", true, ""},
      {"POST", "/v1/devices/tickets", true, "{}"},
      {"POST", "/v1/devices/tickets", true,
       R"({"device_key_sha256":")" + nb_base::base64url_encode(digest) + "\"}"},
      {"DELETE", "/v1/devices/tickets/" + ticket->ticket_id.to_string(), true, ""},
      {"POST", "/v1/admin/invites", true, R"({"days":7})"},
      {"GET", "/v1/devices", true, ""},
      {"POST", "/v1/vaults", true, nb_base::json::to_string(vault)},
      {"GET", "/v1/vaults", true, ""},
      {"PUT", "/v1/vaults/" + v + "/items/" + i, true, "*"},
      {"PUT", "/v1/vaults/" + v + "/items/" + i, true, "*"},
      {"DELETE", "/v1/vaults/" + v + "/items/" + i, true, "*"},
      {"GET", "/v1/vaults/" + v + "/changes?since=0&limit=500", true, ""},
      {"GET", "/v1/vaults/" + v + "/manifest", true, ""},
      {"PUT", "/v1/vaults/" + v + "/manifest", true, nb_base::json::to_string(manifest)},
      {"GET", "/v1/vaults/" + v + "/manifest", true, ""},
      {"PUT", "/v1/vaults/" + v + "/manifest", true, "*"},
      {"GET", "/v1/vaults/" + v + "/manifest", true, ""},
      {"POST", "/v1/join", false, "*"},
      {"GET", "/v1/join/" + created->rendezvous_id, false, ""},
      {"POST", "/v1/join/" + created->rendezvous_id + "/hello", true,
       R"({"sender_pub":")" + nb_base::base64url_encode(pairing_key) + "\"}"},
      {"PUT", "/v1/join/" + created->rendezvous_id + "/bundle", true,
       R"({"bundle":)" + nb_base::json::to_string(bundle) + "}"},
      {"GET", "/v1/join/" + created->rendezvous_id, false, ""},
      {"POST", "/v1/auth/login/start", false, "*"},
      {"POST", "/v1/auth/login/finish", false, "*"},
      {"POST", "/v1/devices/" + second->device_id().to_string() + "/approve", true, ""},
      {"DELETE", "/v1/devices/" + second->device_id().to_string(), true, ""},
      {"POST", "/v1/auth/logout", true, ""},
      {"POST", "/v1/auth/login/start", false, "*"},
      {"POST", "/v1/auth/login/finish", false, "*"},
      {"DELETE", "/v1/account", true, ""},
      {"GET", "/v1/auth/prelogin?account_id=" + account_id.to_string(), false, ""},
  };
  auto sent = server.requests();
  // Must stop the test on a mismatch: the loop below indexes sent by the length of expected.
  ASSERT_EQ(sent.size(), expected.size());
  for (std::size_t n = 0; n < expected.size(); ++n) {
    const auto& e = expected[n];
    const auto& r = sent[n];
    SCOPED_TRACE(std::to_string(n) + ": " + e.method + " " + e.target);
    EXPECT_EQ(r.method, e.method);
    EXPECT_EQ(r.target, e.target);
    EXPECT_EQ(r.has("signature"), e.is_signed);
    EXPECT_EQ(r.has("nb-session"), e.is_signed);
    EXPECT_EQ(r.has("signature-input"), e.is_signed);
    // Limited to successful requests, because the list contains intended refusals such as the
    // second PUT on revision 0 and the repeated manifest.
    if (e.is_signed && r.status < 300) {
      EXPECT_EQ(r.rejection, "");
    }
    if (e.body.empty()) {
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(r.has("content-type"));
    } else {
      EXPECT_EQ(r.header("content-type"), "application/json");
      if (e.body != "*") {
        EXPECT_EQ(r.body, e.body);
      }
    }
    // The base revision travels as if-match on item writes, both PUT and DELETE; manifests carry
    // their version in the body and do without it.
    EXPECT_EQ(r.has("if-match"), r.target.find("/items/") != std::string::npos);
    // The read token belongs to polling alone: the hello and the bundle use the same path prefix
    // but go out under the session of the approved device.
    EXPECT_EQ(r.has("nb-join-token"), r.method == "GET" && r.target.starts_with("/v1/join/"));
    EXPECT_EQ(r.header("user-agent"), "nimbrale-core/1.0.0");
  }
  // Positions count from 0 in the table above: 18 is the first item PUT, 20 the DELETE and 28 the
  // first poll. A row inserted before them shifts these numbers. The revision is written as an
  // HTTP entity tag, hence the quotes inside the value.
  EXPECT_EQ(sent[18].header("if-match"), "\"0\"");
  EXPECT_EQ(sent[20].header("if-match"), "\"1\"");
  EXPECT_EQ(sent[28].header("nb-join-token"), std::string(created->read_token.view()));
}

// The address is stripped before it is sent, and prelogin's query survives form decoding.
// The test server's paging and the switches with which it plays a hostile server.
TEST_F(ClientTest, TestServerPagesAndHostileSwitches) {
  sign_in();
  const Uuid vault_id = Uuid::v4();
  ASSERT_TRUE(run(api->create_vault({vault_id, 0, envelope(1), envelope(2)})));
  std::vector<Uuid> items = {Uuid::v4(), Uuid::v4(), Uuid::v4()};
  // Each write takes the next revision of the vault, so the three new items get 1, 2 and 3.
  for (const auto& item : items)
    ASSERT_TRUE(run(api->send_item(Method::Put, vault_id, item, 0, {envelope(3), envelope(4)})));
  auto revisions = [&](std::uint64_t since) {
    auto page = run(api->changes(vault_id, since)).value();
    std::vector<std::uint64_t> out;
    for (const auto& r : page.items)
      out.push_back(r.revision);
    out.push_back(page.head_revision);
    out.push_back(page.more ? 1 : 0);
    return out;  // the items' revisions, then the head revision and "more"
  };
  server.set_page_size(2);
  // With pages of two, the first one holds revisions 1 and 2, reports head 3 and says that more
  // follows. Asking again from 2 gives revision 3, head 3 and no more.
  EXPECT_EQ(revisions(0), (std::vector<std::uint64_t>{1, 2, 3, 1}));
  EXPECT_EQ(revisions(2), (std::vector<std::uint64_t>{3, 3, 0}));
  server.set_page_size(500);

  nb_test::Hostile hostile;
  hostile.reverse_changes = true;
  // The withheld item has revision 2. Reversed, the remaining two arrive as 3 and 1, while the
  // head revision still says 3.
  hostile.withheld = {items[1]};
  server.set_hostile(vault_id, hostile);
  EXPECT_EQ(revisions(0), (std::vector<std::uint64_t>{3, 1, 3, 0}));
  // set_hostile takes the whole set of switches, so they are reset first; otherwise the earlier
  // ones would still be on in the next case.
  hostile = {};
  // The server acts as if history ended at revision 2: the head is lowered to match and nothing in
  // the answer hints at the third item.
  hostile.changes_until = 2;
  server.set_hostile(vault_id, hostile);
  EXPECT_EQ(revisions(0), (std::vector<std::uint64_t>{1, 2, 2, 0}));
  hostile = {};
  // The head lies below the revision asked from. The client hands such an answer on as it is,
  // without items and with head 1; noticing the step back is left to its caller.
  hostile.head_revision = 1;
  server.set_hostile(vault_id, hostile);
  EXPECT_EQ(revisions(3), (std::vector<std::uint64_t>{1, 0}));

  const nb_proto::Manifest first{1, {1}, std::vector<std::uint8_t>(64, 1)};
  const nb_proto::Manifest second{2, {2}, std::vector<std::uint8_t>(64, 2)};
  ASSERT_TRUE(run(api->put_manifest(vault_id, first)));
  ASSERT_TRUE(run(api->put_manifest(vault_id, second)));
  // The server keeps the superseded manifest as well, which is what makes serving an old one
  // possible.
  EXPECT_EQ(server.manifests(vault_id), (std::vector<nb_proto::Manifest>{first, second}));
  hostile = {};
  hostile.manifest = first;  // a rollback
  server.set_hostile(vault_id, hostile);
  EXPECT_EQ(run(api->manifest(vault_id)).value(), first);
  hostile = {};
  hostile.hide_manifest = true;
  server.set_hostile(vault_id, hostile);
  // A hidden manifest looks to the client exactly like a vault that has none.
  EXPECT_EQ(run(api->manifest(vault_id)).value(), std::nullopt);
  server.set_hostile(vault_id, {});
  EXPECT_EQ(run(api->manifest(vault_id)).value(), second);

  // An older copy served again as the newest, under a new revision.
  auto replayed = server.records(vault_id).at(0);
  // The three writes used revisions 1 to 3, so the replayed copy is stored as 4. The local copy
  // gets the same number before the comparison, as its content is otherwise unchanged.
  EXPECT_EQ(server.tamper_item(vault_id, replayed), 4u);
  replayed.revision = 4;
  EXPECT_EQ(run(api->changes(vault_id, 3)).value().items,
            std::vector<nb_proto::ItemRecord>{replayed});
  // The replay is added to the history and does not replace the record that it was copied from.
  EXPECT_EQ(server.records(vault_id).size(), 4u);

  const nb_proto::Vault invented{Uuid::v4(), 0, envelope(8), envelope(9)};
  server.invent_vault(account_id, invented);
  // The invented vault is listed beside the real one although no client created it; the list call
  // does not tell them apart.
  const auto listed = run(api->vaults()).value();
  EXPECT_NE(std::find(listed.begin(), listed.end(), invented), listed.end());
}

TEST_F(ClientTest, EmailIsStrippedAndFormEncoded) {
  sign_in();
  ASSERT_TRUE(run(api->set_email("\t a+b c@example.org \n")));
  EXPECT_EQ(last().body, R"({"email":"a+b c@example.org"})");
  // In form encoding a plus sign stands for a space, so a literal plus has to go out as %2B: "a+b
  // c@" becomes "a%2Bb+c%40". Left as it was, the server would read "a b c" and not find the
  // account.
  auto found = run(api->prelogin(std::string("  a+b c@example.org ")));
  ASSERT_TRUE(found) << text_of(found);
  EXPECT_EQ(found->account_id, account_id);
  EXPECT_EQ(last().target, "/v1/auth/prelogin?email=a%2Bb+c%40example.org");
  // White space alone strips down to an empty address, which is sent as an empty string and not
  // left out.
  ASSERT_TRUE(run(api->set_email("   ")));
  EXPECT_EQ(last().body, R"({"email":""})");
}

// --- the login exchange ---

TEST_F(ClientTest, LoginWithTheRightAndTheWrongPassword) {
  // Registers without logging in, so that the login below is the first one and installs the first
  // session.
  register_account(password);
  server.clear_requests();
  auto token = run(api->login(account_id, password, enroll(*signer), {}, {}));
  ASSERT_TRUE(token && *token);
  // login both returns the token and installs it in the client.
  EXPECT_EQ(api->session(), **token);
  auto finish = server.requests_to("/v1/auth/login/finish");
  ASSERT_EQ(finish.size(), 1u);
  auto body = nlohmann::json::parse(finish[0].body);
  EXPECT_EQ(body.size(), 2u);  // login_id and ke3; no null totp or ticket
  EXPECT_TRUE(body.contains("login_id") && body.contains("ke3"));

  server.clear_requests();
  // One flipped bit is enough. The client finds out from the server's first answer, which it
  // cannot open with the wrong password, so there is a start request but no finish request.
  SecretBytes wrong = password;
  wrong[0] ^= 1;
  auto refused = run(api->login(account_id, wrong, enroll(*signer), {}, {}));
  EXPECT_EQ(text_of(refused), "wrong master password or Secret Key");
  EXPECT_EQ(server.requests_to("/v1/auth/login/start").size(), 1u);
  EXPECT_TRUE(server.requests_to("/v1/auth/login/finish").empty());
}

TEST_F(ClientTest, LoginOfANewDeviceWaitsForApproval) {
  sign_in();
  auto second = std::make_shared<nb_test::TestDeviceSigner>();
  auto other = make_client(second);
  // An earlier session makes it visible that a pending login leaves the installed one alone.
  ASSERT_TRUE(other->set_session(SecretString("earlier")));
  // The status decides: a session that comes along with pending_approval is neither returned nor
  // installed.
  server.force("POST", "/v1/auth/login/finish",
               {200, R"({"status":"pending_approval","session":"ignored"})"});
  auto pending = run(other->login(account_id, password, enroll(*second), {}, {}));
  ASSERT_TRUE(pending);
  EXPECT_FALSE(*pending);
  EXPECT_EQ(other->session(), SecretString("earlier"));

  // Through the server: pending until another device approves, then a session.
  EXPECT_FALSE(run(other->login(account_id, password, enroll(*second), {}, {})).value());
  server.approve_device(second->device_id());
  EXPECT_TRUE(run(other->login(account_id, password, enroll(*second), {}, {})).value());

  // With a ticket bound to its key, a third device is admitted at once; the ticket goes out.
  auto third = std::make_shared<nb_test::TestDeviceSigner>();
  // The ticket is bound to the SHA-256 of the device's public key, the same device that logs in
  // below.
  auto digest = nb_base::sha256(third->public_key());
  auto ticket =
      server.issue_ticket(account_id, std::vector<std::uint8_t>(digest.begin(), digest.end()));
  auto with_ticket = run(make_client(third)->login(account_id, password, enroll(*third),
                                                   SecretString("123456"), SecretString(ticket)));
  EXPECT_TRUE(with_ticket.value());
  // Both optional values must reach the finish request; without them the two members are absent,
  // as the login test above checks.
  auto body = nlohmann::json::parse(server.requests_to("/v1/auth/login/finish").back().body);
  EXPECT_EQ(body["ticket"], ticket);
  EXPECT_EQ(body["totp"], "123456");
}

TEST_F(ClientTest, LoginAnswersThatAreRefused) {
  register_account(password);
  const std::string valid_kdf = R"("kdf":{"alg":"argon2id","m_kib":8,"t":1,"p":1,"salt":"AAAA"})";
  struct Case {
    const char* name;
    const char* path;
    ForcedAnswer answer;
    std::string error;  // a prefix of the error's display text
    bool finish_sent;
  };
  const std::string protocol = "unexpected server response: ";
  // The same 401 reads differently by step: at the finish it means a wrong password, at the start
  // it is a plain refusal with its code. "AAAA" is valid base64url for 3 bytes and so fails on its
  // length, while "AAAA=" already fails to decode. A line break in the token would otherwise end
  // up in a request header.
  const Case cases[] = {
      {"finish 401",
       "/v1/auth/login/finish",
       {401, R"({"code":"nope","message":"x"})"},
       "wrong master password or Secret Key",
       true},
      {"start 401",
       "/v1/auth/login/start",
       {401, R"({"code":"nope","message":"x"})"},
       "server returned 401 nope: x",
       false},
      {"start without kdf",
       "/v1/auth/login/start",
       {200, R"({"login_id":"l","ke2":"AAAA"})"},
       protocol + "/v1/auth/login/start: missing field `kdf`",
       false},
      {"ke2 with padding",
       "/v1/auth/login/start",
       {200, R"({"login_id":"l","ke2":"AAAA=",)" + valid_kdf + "}"},
       protocol + "/v1/auth/login/start: ",
       false},
      {"ke2 of 3 bytes",
       "/v1/auth/login/start",
       {200, R"({"login_id":"l","ke2":"AAAA",)" + valid_kdf + "}"},
       "authentication failed: OPAQUE: credential response: expected 320 bytes, got 3",
       false},
      {"ok without session",
       "/v1/auth/login/finish",
       {200, R"({"status":"ok"})"},
       protocol + "login ok without a session",
       true},
      {"ok with null session",
       "/v1/auth/login/finish",
       {200, R"({"status":"ok","session":null,"expires_at":null})"},
       protocol + "login ok without a session",
       true},
      {"finish without status",
       "/v1/auth/login/finish",
       {200, R"({"session":"s"})"},
       protocol + "/v1/auth/login/finish: missing field `status`",
       true},
      {"session token with a line break",
       "/v1/auth/login/finish",
       {200, R"({"status":"ok","session":"abc\r\nx-evil: 1"})"},
       protocol + "session token is not visible ASCII",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_requests();
    // The forced answer has to be used up by this one login: the finish cases rely on a genuine
    // start answer, even right after a case that forced the start.
    server.force("POST", c.path, c.answer);
    auto result = run(api->login(account_id, password, enroll(*signer), {}, {}));
    EXPECT_THAT(text_of(result), StartsWith(c.error));
    // Shows at which step the login ended: what is wrong in the start answer must stop it before
    // the finish request goes out.
    EXPECT_EQ(server.requests_to("/v1/auth/login/finish").size(), c.finish_sent ? 1u : 0u);
    // The test begins without a session, so one found here would have been installed by a failed
    // login.
    EXPECT_FALSE(api->session());
  }
  // Extra members in the finish answer are fine.
  server.force("POST", "/v1/auth/login/finish",
               {200, R"({"status":"ok","session":"tok","expires_at":"soon","extra":[1]})"});
  EXPECT_EQ(run(api->login(account_id, password, enroll(*signer), {}, {})).value(),
            SecretString("tok"));
}

// A genuine KE2 (another exchange's), cut, lengthened or altered: the login ends before KE3.
TEST_F(ClientTest, Ke2RefusalsSendNoFinishRequest) {
  register_account(password);
  auto vectors = nb_test::load_json("rfc9807_opaque_3dh_ristretto255_sha512.json");
  // The message comes from the published test vectors of RFC 9807. It is well-formed, which lets
  // each case below fail for the one thing that was changed in it.
  auto ke2 =
      nb_base::hex_decode(vectors["vectors"][0]["outputs"]["KE2"].get<std::string>()).value();
  // Only ke2 varies between the cases; the login id and the kdf are valid, so the answer as a
  // record can be read.
  auto answer = [](std::vector<std::uint8_t> bytes) {
    return ForcedAnswer{200,
                        R"({"login_id":"l","ke2":")" + nb_base::base64url_encode(bytes) +
                            R"(","kdf":{"alg":"argon2id","m_kib":8,"t":1,"p":1,"salt":"AAAA"}})"};
  };
  auto shorter = ke2, longer = ke2, identity = ke2;
  shorter.pop_back();
  longer.push_back(0);
  // 32 zero bytes encode the identity element of ristretto255, which an OPRF must not accept.
  std::fill_n(identity.begin(), 32, 0);
  // This makes the message 321 bytes long, the same as the longer case, yet the expected error
  // names the element: an unreadable element is reported ahead of a wrong length.
  identity.push_back(0);
  const std::string auth = "authentication failed: OPAQUE: ";
  const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
      {shorter, auth + "credential response: expected 320 bytes, got 319"},
      {longer, auth + "credential response: expected 320 bytes, got 321"},
      {identity, auth + "OPRF element cannot be read"},
      {ke2, "wrong master password or Secret Key"},  // made for another password and server
  };
  for (const auto& [bytes, error] : cases) {
    SCOPED_TRACE(error);
    server.clear_requests();
    server.force("POST", "/v1/auth/login/start", answer(bytes));
    EXPECT_EQ(text_of(run(api->login(account_id, password, enroll(*signer), {}, {}))), error);
    EXPECT_TRUE(server.requests_to("/v1/auth/login/finish").empty());
  }
}

// --- answers from a hostile server ---

TEST_F(ClientTest, RefusesAnswersAboveTheSizeCap) {
  // No session is needed, as server_info is unsigned. One byte above the cap is enough, and the
  // refusal surfaces as an unexpected answer, not as a network failure.
  server.force("GET", "/v1/server-info", {200, std::string(client::kMaxResponseBody + 1, ' ')});
  EXPECT_THAT(text_of(run(api->server_info())), StartsWith("unexpected server response: "));
}

// The limits fit together: a full page of changes of items at the size limit is an answer the
// client reads. Under the former 16 MiB cap such a vault could no longer be pulled.
TEST_F(ClientTest, AFullPageOfTheLargestItemsFitsOneAnswer) {
  sign_in();
  const Uuid vault_id = Uuid::v4();
  ASSERT_TRUE(run(api->create_vault({vault_id, 0, envelope(1), envelope(2)})));
  // The largest plaintext that check_item_size admits, so that the sealed item is as large as the
  // limits allow.
  std::vector<std::uint8_t> plaintext(nb_proto::kMaxItemPlaintext);
  nb_base::random_bytes(plaintext);
  ASSERT_TRUE(nb_proto::check_item_size(plaintext.size()));
  const Uuid item_id = Uuid::v4();
  auto sealed =
      nb_crypto::seal_item(account_id, vault_id, item_id, nb_crypto::SymKey::generate(), plaintext);
  ASSERT_TRUE(sealed);
  auto stored = run(api->send_item(Method::Put, vault_id, item_id, 0,
                                   {sealed->wrapped_item_key, sealed->payload}));
  ASSERT_TRUE(stored) << text_of(stored);
  nb_proto::ItemRecord largest = *stored;  // as the server would write it at its last revision
  // The largest 64-bit number has 20 digits where the stored revision has one, which gives the
  // longest form that the field can take in JSON.
  largest.revision = std::numeric_limits<std::uint64_t>::max();
  const std::size_t record_size = nb_base::json::to_string(largest).size();
  EXPECT_LE(record_size, nb_proto::kMaxItemRecord);
  // The rest of the page: the same record under other items (uploading each costs time only).
  server.fill_vault(vault_id, *stored, nb_proto::kChangesPageSize - 1);
  auto page = run(api->changes(vault_id, 0));
  ASSERT_TRUE(page) << text_of(page);
  EXPECT_EQ(page->items.size(), nb_proto::kChangesPageSize);
  // A page that is exactly full has nothing after it, so more must stay false.
  EXPECT_FALSE(page->more);
  // The uploaded item has the lowest revision and comes first.
  EXPECT_EQ(page->items.front(), *stored);
  // Proves that the test covers what it is meant to: if the limits shrank until a full page fitted
  // into 16 MiB, the checks above would say nothing about the larger cap.
  EXPECT_GT(nb_proto::kChangesPageSize * record_size, 16u << 20);
}

TEST_F(ClientTest, RefusesTokensAndRendezvousIdsThatCouldEscape) {
  // The token is sent as a header value, where a line break could start another header. A refused
  // token is not installed, and a space is refused as well.
  EXPECT_FALSE(api->set_session(SecretString("a\r\nb")));
  EXPECT_FALSE(api->session());
  EXPECT_FALSE(api->set_session(SecretString("with space")));
  EXPECT_TRUE(api->set_session(SecretString("Zm9v-_.~!")));

  auto joiner = std::make_shared<nb_test::TestDeviceSigner>();
  // The id becomes part of later request paths: "../account" appended to "/v1/join/" would lead to
  // "/v1/account". It is therefore refused when it arrives, before anything is built from it.
  server.force("POST", "/v1/join",
               {200, R"({"rendezvous_id":"../account","read_token":"t","expires_at":1})"});
  EXPECT_EQ(text_of(run(api->join_start(enroll(*joiner)))),
            "unexpected server response: /v1/join: rendezvous id is not 22 base64url characters");
  // The id is valid this time, so the check of the read token is reached.
  server.force(
      "POST", "/v1/join",
      {200, R"({"rendezvous_id":"AAAAAAAAAAAAAAAAAAAAAA","read_token":"t\n","expires_at":1})"});
  EXPECT_EQ(text_of(run(api->join_start(enroll(*joiner)))),
            "unexpected server response: /v1/join: read token is not visible ASCII");

  server.clear_requests();
  // Values passed in by a caller get the same checks as those from an answer. The error names no
  // path, since no request was made.
  EXPECT_EQ(text_of(run(api->join_poll("AAAAAAAAAAAAAAAAAAAAAA", SecretString("x\r\ny")))),
            "unexpected server response: read token is not visible ASCII");
  const std::string bad_id =
      "unexpected server response: rendezvous id is not 22 base64url characters";
  // The length is right but "/" is not in the base64url alphabet; the next id has valid characters
  // but one too many. The read token is valid in both, so the refusal concerns the id.
  EXPECT_EQ(text_of(run(api->join_poll("AAAAAAAAAAAAAAAAAAAAA/", SecretString("x")))), bad_id);
  EXPECT_EQ(text_of(run(api->join_poll("AAAAAAAAAAAAAAAAAAAAAAA", SecretString("x")))), bad_id);
  EXPECT_EQ(text_of(run(api->join_hello("short", std::vector<std::uint8_t>(32)))), bad_id);
  // The dots would climb out of the join path, and the "?" would turn the "/bundle" that follows
  // into a query.
  EXPECT_EQ(text_of(run(api->join_bundle("../../v1/account?", envelope(1)))), bad_id);
  EXPECT_TRUE(server.requests().empty());
}

// --- what the client leaves in freed memory ---

std::string_view chars_of(const SecretBytes& bytes) {
  // A view and not a copy, because a string made from the secret would be one more block holding
  // it. It is valid as long as the bytes are.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The password input never leaves the device: no block freed on the client's side holds it,
// whoever frees it. The session token and a ticket are in no block that the client's code frees
// (operator delete), whatever the length of the URL; the libraries' copies (libcurl's buffers,
// OpenSSL's) come out of the wipe empty, as every block does.
TEST_F(ClientTest, LoginAndSignedRequestsLeaveNoSecretInFreedMemory) {
  // The 32 bytes all differ, as 41 is odd: 0xC3, then 0xC3 ^ 0x29 = 0xEA, and so on. The repeated
  // byte of the fixture's password could turn up in freed memory by chance; this sequence hardly
  // can.
  SecretBytes marked(32);
  for (std::size_t i = 0; i < marked.size(); ++i)
    marked[i] = static_cast<std::uint8_t>(0xC3 ^ (i * 41));
  // One recorder for each phase, so that a count above zero points to the step that left the
  // secret behind. Each is stopped before the checks, whose own strings would otherwise be
  // recorded.
  nb_test::FreedBlockRecorder registration;
  register_account(marked);
  registration.stop();
  nb_test::FreedBlockRecorder login;
  auto token = run(api->login(account_id, marked, enroll(*signer), {}, {}));
  login.stop();
  ASSERT_TRUE(token && *token) << text_of(token);

  nb_test::FreedBlockRecorder requests;
  // Ten URL lengths from 1 to 181 characters of padding shift the sizes of the buffers built
  // around the token, so a copy left by a buffer that grows would show at one of them.
  for (std::size_t pad = 1; pad <= 181; pad += 20) {
    auto answer = run(api->send(Method::Get, "/v1/account?pad=" + std::string(pad, 'p'),
                                std::nullopt, std::nullopt, std::nullopt, true));
    ASSERT_TRUE(answer) << text_of(answer);
  }
  // The ticket travels the other way, from the server's answer into the client, so this covers the
  // reading side.
  auto ticket = run(api->create_ticket(std::nullopt));
  requests.stop();
  ASSERT_TRUE(ticket) << text_of(ticket);

  const auto program = nb_test::kByProgram;
  // The password is counted in blocks freed by anyone; the token and the ticket below are narrowed
  // to the program's own frees.
  EXPECT_EQ(registration.count(chars_of(marked)), 0);
  EXPECT_EQ(login.count(chars_of(marked)), 0);
  EXPECT_EQ(login.count((*token)->view(), program), 0);
  EXPECT_EQ(requests.count((*token)->view(), program), 0);
  EXPECT_EQ(requests.count(ticket->ticket.view(), program), 0);
  for (const auto* r : {&registration, &login, &requests}) {
    // A recorder that saw no block at all would report zero secrets too, so the counts above mean
    // something only together with this check.
    EXPECT_GT(r->freed(), 0);
    EXPECT_EQ(r->left_unwiped(), 0);
  }
}

// Over HTTP/2 (a TLS front on loopback), nghttp2 keeps each request's headers in its tables, the
// session token among them, and frees them itself as newer headers push them out: those blocks
// pass the wall too and come out of it wiped, as every block does.
TEST_F(ClientTest, Http2LoginLeavesNoSecretInFreedMemory) {
  static const nb_test::Pki pki;
  // Takes what follows the last colon: of an address ending in ":8080" that is "8080". The front
  // needs it to reach the test server behind it.
  const std::string port = server.base_url().substr(server.base_url().rfind(':') + 1);
  nb_test::H2Front front(pki, static_cast<std::uint16_t>(std::stoi(port)));
  ASSERT_TRUE(front.ready()) << "nghttpx (Debian package nghttp2-proxy) did not start";
  // The signature covers the target URI, and the client signs the address of the front. The server
  // has to check against that address, or it would refuse the signed requests.
  server.set_public_url(front.base_url());
  const auto leaf = nb_test::der(pki.leaf.cert.get());
  // Replaces the fixture's client by one that trusts the test root and pins the key of the leaf.
  // Both are needed: the chain must lead to a known root before the pins are looked at.
  api = ApiClient::create({front.base_url() + "/",
                           {transport::spki_pin_of(leaf).value()},
                           {nb_test::der(pki.root.cert.get())}},
                          signer)
            .value();
  SecretBytes marked(32);
  for (std::size_t i = 0; i < marked.size(); ++i)
    marked[i] = static_cast<std::uint8_t>(0x3C ^ (i * 29));

  nb_test::FreedBlockRecorder freed;
  register_account(marked);
  auto token = run(api->login(account_id, marked, enroll(*signer), {}, {}));
  ASSERT_TRUE(token && *token) << text_of(token);
  // This copy is freed at the end of the test, after the recording has stopped, and so cannot be
  // counted itself.
  const std::string session((*token)->view());
  // Enough signed requests that the token's entry leaves nghttp2's header table.
  for (int i = 0; i < 40; ++i) {
    auto answer = run(api->send(Method::Get, "/v1/account?n=" + std::to_string(i), std::nullopt,
                                std::nullopt, std::nullopt, true));
    ASSERT_TRUE(answer) << text_of(answer);
  }
  // Dropped before the recorder stops, so that what the client frees on its way out is recorded as
  // well.
  api.reset();
  freed.stop();
  // Confirms that the requests went out under this very token; a search for any other value would
  // prove nothing.
  ASSERT_EQ(server.requests().back().header("nb-session"), session);

  EXPECT_EQ(freed.count(chars_of(marked)), 0);
  // Here the token must be found, unlike the password: at least one block that held it was freed,
  // which shows that the recorder sees the library's memory. That no block was left unwiped,
  // checked last, then covers these blocks too.
  if (nb_test::kOwnMalloc)
    EXPECT_GE(freed.count(session, nb_test::FreedBy{"libnghttp2"}), 1);
  else
    EXPECT_GE(freed.count(session), 1);
  EXPECT_EQ(freed.left_unwiped(), 0);
}

}  // namespace
