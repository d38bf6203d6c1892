// The bridge's outer protocol frame by frame: introduction, pairing and the pending pairing,
// opening sessions and sealed messages.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "bridge_fixture.hpp"
#include "nb_test/freed_blocks.hpp"

namespace nb_bridge::test {
namespace {

using FramesTest = BrokerTest;

// Each case gets a connection of its own, so no reply depends on an earlier frame. The table also
// fixes the order of the checks: a missing or wrongly sized member gives bad_request even though
// the pairing id is unknown too, and not_paired comes only once the frame is well formed. For the
// nonce, 20 base64 characters are 15 bytes and refused, while 22 with "==" are the 16 bytes that
// session_key() takes.
TEST_F(FramesTest, RepliesWithoutPairing) {
  const struct {
    const char* frame;
    const char* reply;  // exact bytes: compact, keys in ascending order
  } cases[] = {
      {R"({"t":"ping"})", R"({"t":"pong","version":"1.0.0"})"},
      {R"({})", R"({"code":"unknown_type","t":"error"})"},
      {R"([1,2])", R"({"code":"unknown_type","t":"error"})"},
      {R"(null)", R"({"code":"unknown_type","t":"error"})"},
      {R"({"t":5})", R"({"code":"unknown_type","t":"error"})"},
      {R"({"t":"PING"})", R"({"code":"unknown_type","t":"error"})"},
      {R"({"t":"nmh_hello"})", R"({"t":"ok"})"},
      {R"({"t":"pair_init","pub":"AAAA"})", R"({"code":"bad_request","t":"error"})"},
      {R"({"t":"pair_confirm","pairing_id":"x"})", R"({"code":"bad_request","t":"error"})"},
      {R"({"t":"pair_confirm","pairing_id":"x","proof":"AAAA"})",
       R"({"code":"not_paired","t":"error"})"},
      {R"({"t":"open","pairing_id":"x","nonce":"AAAAAAAAAAAAAAAAAAAA"})",
       R"({"code":"bad_request","t":"error"})"},  // 15 bytes
      {R"({"t":"open","pairing_id":"x","nonce":"AAAAAAAAAAAAAAAAAAAAAA=="})",
       R"({"code":"not_paired","t":"error"})"},
      {R"({"t":"msg"})", R"({"code":"bad_session","t":"error"})"},
  };
  for (const auto& c : cases) {
    ConnState state;
    EXPECT_EQ(frame_text(state, c.frame), c.reply) << c.frame;
  }
}

TEST_F(FramesTest, TheHostIntroducesTheCallerOnce) {
  ConnState state;
  // The caller is optional: without it the hello is still answered with ok, and the connection's
  // caller stays empty.
  EXPECT_EQ(frame(state, R"({"t":"nmh_hello"})"), Json({{"t", "ok"}}));
  EXPECT_EQ(state.caller, "");
  ConnState other;
  // A caller that is too long is cut to its first 200 characters, not refused.
  const std::string long_caller = std::string(299, 'a') + "\xc3\xa9";  // 300 characters
  frame(other, Json{{"t", "nmh_hello"}, {"caller", long_caller}}.dump());
  EXPECT_EQ(other.caller, std::string(200, 'a'));

  // The same introduction again is harmless; a frame renaming the caller comes from the
  // extension, not from the host, and changes nothing.
  ConnState host;
  frame(host, R"({"t":"nmh_hello","caller":"chrome-extension://abc/"})");
  EXPECT_EQ(frame(host, R"({"t":"nmh_hello","caller":"chrome-extension://abc/"})"),
            Json({{"t", "ok"}}));
  // The caller must stay fixed, because a pairing opens only for the caller it was made with; if a
  // later frame could rename it, one extension could pass for another.
  EXPECT_EQ(frame(host, R"({"t":"nmh_hello","caller":"chrome-extension://evil/"})"),
            Json({{"code", "bad_request"}, {"t", "error"}}));
  EXPECT_EQ(host.caller, "chrome-extension://abc/");
}

TEST_F(FramesTest, PairInitChecksTheKeyAndDefaultsTheName) {
  ConnState state;
  // The key must be exactly 32 bytes in padded base64. 32 bytes encode to 44 characters ending in
  // one "=", so cutting at 43 removes just the padding and leaves the key bytes whole.
  const std::string bad_keys[] = {b64(Raw(31, 9)), b64(Raw(33, 9)),
                                  b64(Raw(32, 9)).substr(0, 43)};  // unpadded
  for (const auto& key : bad_keys)
    EXPECT_EQ(frame(state, Json{{"t", "pair_init"}, {"pub", key}}.dump())["code"], "bad_request");
  // A low-order point gives no shared secret.
  EXPECT_EQ(frame(state, Json{{"t", "pair_init"}, {"pub", b64(Raw(32, 0))}}.dump())["code"],
            "bad_request");
  // A refused key never reaches the user: the checks come before any prompt.
  EXPECT_TRUE(ui->pairings.empty());

  // The hello has to come before pair_init, since the prompt shows the caller the connection has
  // at that time.
  frame(state, R"({"t":"nmh_hello","caller":"chrome-extension://abc/"})");
  Extension ext;
  const Json started = frame(state, ext.pair_init());
  EXPECT_EQ(started["t"], "pair_started");
  ext.started(started);
  ASSERT_EQ(ui->pairings.size(), 1u);
  EXPECT_EQ(ui->pairings[0].id, ext.pairing_id);
  EXPECT_EQ(ui->pairings[0].name, "Browser");
  EXPECT_EQ(ui->pairings[0].caller, "chrome-extension://abc/");
  // Both ends show the same six words.
  EXPECT_EQ(ui->pairings[0].words, ext.words);
  EXPECT_EQ(ui->pairings[0].words.size(), 6u);
  EXPECT_EQ(broker->pending_pairing(), ui->pairings[0]);

  Extension named;
  // This second prompt may be held back by the broker. The fixture's frame() then moves the clock
  // to the time it is due and delivers it, so it is already recorded when frame() returns. The
  // name is cut to 80 characters.
  frame(state, named.pair_init(std::string(100, 'n')));
  EXPECT_EQ(ui->pairings.back().name, std::string(80, 'n'));
}

TEST_F(FramesTest, ConfirmWaitsForTheUserThenIsDone) {
  ConnState state;
  Extension ext;
  ext.started(frame(state, ext.pair_init()));
  // The proof is right but the user hasn't decided yet, so the extension is told to wait and can
  // send the same confirm again later.
  EXPECT_EQ(frame(state, ext.pair_confirm()), Json({{"t", "pair_waiting"}}));

  // A proof under another key, or over another text, proves nothing.
  Extension stranger;
  // The stranger knows the pairing id but not the key. Its proof is refused with not_paired, the
  // same code an unknown id gets, both while the pairing is pending and after it is accepted.
  stranger.pairing_key = Raw(32, 7);
  stranger.pairing_id = ext.pairing_id;
  EXPECT_EQ(frame(state, stranger.pair_confirm())["code"], "not_paired");
  EXPECT_EQ(frame(state, Json{{"t", "pair_confirm"},
                              {"pairing_id", ext.pairing_id},
                              {"proof", ext.proof("another text")}}
                             .dump())["code"],
            "not_paired");

  ASSERT_TRUE(broker->resolve_pairing(ext.pairing_id, true).has_value());
  // Confirmed on another connection: pairings live in the broker, not the connection.
  ConnState later;
  EXPECT_EQ(frame(later, ext.pair_confirm()), Json({{"t", "pair_done"}}));
  EXPECT_EQ(frame(later, stranger.pair_confirm())["code"], "not_paired");
}

// The limit is exclusive: at 299 seconds the request is still pending, and at exactly 300 it is
// gone for the extension's confirm, for the pending list and for the user's answer alike.
TEST_F(FramesTest, ThePendingPairingLivesFiveMinutes) {
  ConnState state;
  Extension ext;
  ext.started(frame(state, ext.pair_init()));
  clock.advance(std::chrono::seconds(299));
  EXPECT_TRUE(broker->pending_pairing().has_value());
  EXPECT_EQ(frame(state, ext.pair_confirm())["t"], "pair_waiting");
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(frame(state, ext.pair_confirm())["code"], "not_paired");
  EXPECT_FALSE(broker->pending_pairing().has_value());
  EXPECT_EQ(broker->resolve_pairing(ext.pairing_id, true).error(), "This pairing request expired.");

  // Resolving at 300 seconds, before anything purged it, is refused too.
  Extension late;
  late.started(frame(state, late.pair_init()));
  clock.advance(std::chrono::seconds(300));
  EXPECT_EQ(broker->resolve_pairing(late.pairing_id, true).error(),
            "This pairing request expired.");
  // Neither late acceptance stored a pairing.
  EXPECT_TRUE(broker->pairings().empty());
}

TEST_F(FramesTest, ResolvingThePendingPairing) {
  ConnState state;
  Extension first, second;
  first.started(frame(state, first.pair_init()));
  // Only one pairing is pending at a time. The replaced one is refused with the same words as an
  // expired one, so the application needs no separate case for it.
  second.started(frame(state, second.pair_init()));
  // The second replaced the first, without a callback saying so.
  EXPECT_EQ(ui->pairings.size(), 2u);
  EXPECT_EQ(broker->resolve_pairing(first.pairing_id, true).error(),
            "This pairing request expired.");

  // Accepting needs an unlocked vault. The refusal must keep the request pending, so that the user
  // can unlock and answer the same prompt again.
  core->lock();
  EXPECT_EQ(broker->resolve_pairing(second.pairing_id, true).error(),
            "Unlock Nimbrale to pair a browser.");
  EXPECT_EQ(broker->pending_pairing()->id, second.pairing_id);
  ok(core->unlock_with_local_key(prepared.luk));

  EXPECT_TRUE(broker->resolve_pairing(second.pairing_id, false).has_value());
  EXPECT_FALSE(broker->pending_pairing().has_value());
  EXPECT_FALSE(std::filesystem::exists(pairings_file()));  // declining writes nothing

  Extension third;
  third.started(frame(state, third.pair_init()));
  // Sets only the wall clock, which dates the stored pairing. The clock that expires the pending
  // request stays where it is, so the request is still alive when it is accepted.
  clock.unix = 1'700'000'123;
  ASSERT_TRUE(broker->resolve_pairing(third.pairing_id, true).has_value());
  // The empty third field is the caller: this connection never sent a hello.
  EXPECT_EQ(
      broker->pairings(),
      (std::vector<BrowserPairing>{{third.pairing_id, "Browser", "", third.words, 1'700'000'123}}));
  EXPECT_FALSE(broker->pending_pairing().has_value());
}

TEST_F(FramesTest, OpenNeedsAStoredPairingOfTheSameCaller) {
  ConnState host;
  frame(host, R"({"t":"nmh_hello","caller":"chrome-extension://abc/"})");
  Extension ext;
  ext.started(frame(host, ext.pair_init()));
  EXPECT_EQ(frame(host, ext.open())["code"], "not_paired");  // only pending
  ASSERT_TRUE(broker->resolve_pairing(ext.pairing_id, true).has_value());

  // The same pairing id and key, from a connection that introduced another extension.
  ConnState other;
  frame(other, R"({"t":"nmh_hello","caller":"chrome-extension://evil/"})");
  EXPECT_EQ(frame(other, ext.open())["code"], "not_paired");
  ConnState anonymous;
  EXPECT_EQ(frame(anonymous, ext.open())["code"], "not_paired");
  EXPECT_FALSE(other.session || anonymous.session);

  const Json opened = frame(host, ext.open());
  EXPECT_EQ(opened["t"], "opened");
  // The reply carries the application's 16-byte nonce, the second half of the salt from which both
  // ends derive the session key.
  EXPECT_EQ(unb64(opened["nonce"].get<std::string>()).size(), 16u);
}

TEST_F(FramesTest, SealedMessagesInOrder) {
  ConnState state;
  Extension ext;
  open(state, ext);

  // Replies count from 0 on their own; each opens only with the application's direction byte.
  const Json first = frame(state, ext.request({{"type", "hello"}}, "a"));
  const Json second = frame(state, ext.request({{"type", "hello"}}, Json::array({1})));
  EXPECT_EQ(first["n"], 0);
  EXPECT_EQ(second["n"], 1);
  // The direction byte is the first byte of the nonce, so a reply sealed under 0x02 fails to
  // authenticate when opened under 0x01. That keeps a message from being turned back on its
  // sender, although both directions share one key.
  EXPECT_FALSE(ext.open_reply(first, 0x01).has_value());
  EXPECT_EQ(
      ext.open_reply(first),
      Json({{"body", {{"paired", true}, {"type", "hello"}, {"version", "1.0.0"}}}, {"rid", "a"}}));
  EXPECT_EQ(ext.open_reply(second)->at("rid"), Json::array({1}));

  // Not JSON inside: rid null and the reply to a null body.
  EXPECT_EQ(ext.open_reply(frame(state, ext.seal("not json"))),
            Json({{"body", {{"code", "bad_request"}, {"type", "error"}}}, {"rid", nullptr}}));
  // A bad counter member is refused and keeps the session.
  for (const char* n : {"-1", "1.5", "\"3\""})
    EXPECT_EQ(frame(state, std::string(R"({"t":"msg","c":"AAAA","n":)") + n + "}")["code"],
              "bad_request");
  // The two hellos and the unparsable message took replies 0, 1 and 2. The frames with a bad
  // counter were refused outside the session and used up no number, so this reply is 3.
  EXPECT_EQ(frame(state, ext.request({{"type", "hello"}}))["n"], 3);
}

// Each case opens a fresh session, sends the correct messages it asks for and then one bad frame.
// With one message served the bridge expects counter 1, so a frame with 0 is a replay; with none
// served, a frame with 1 means that one went missing. The last two cases carry the right counter
// and fail only in authentication.
TEST_F(FramesTest, AMessageOutOfTurnEndsTheSession) {
  const struct {
    const char* what;
    int served;  // correct messages sent first
    std::function<std::string(Extension&)> bad;
  } cases[] = {
      {"a counter ahead", 0, [](Extension& e) { return e.seal("{}", 1); }},
      {"a counter used before", 1, [](Extension& e) { return e.seal("{}", 0); }},
      {"an earlier counter", 2, [](Extension& e) { return e.seal("{}", 0); }},
      {"the application's direction byte", 0, [](Extension& e) { return e.seal("{}", {}, 0x02); }},
      {"a flipped bit", 0,
       [](Extension& e) {
         Json m = Json::parse(e.seal("{}"));
         Raw c = unb64(m["c"].get<std::string>());
         // The ciphertext is followed by its tag, so the last byte belongs to the tag: one changed
         // bit there is enough to refuse the message.
         c.back() ^= 1;
         m["c"] = b64(c);
         return m.dump();
       }},
  };
  for (const auto& c : cases) {
    ConnState state;
    Extension ext;
    open(state, ext);
    for (int i = 0; i < c.served; ++i)
      EXPECT_EQ(frame(state, ext.request({{"type", "hello"}}))["t"], "msg") << c.what;
    EXPECT_EQ(frame(state, c.bad(ext))["code"], "bad_session") << c.what;
    EXPECT_FALSE(state.session) << c.what;
    // Even a correct next message fails until a new "open".
    EXPECT_EQ(frame(state, ext.request({{"type", "hello"}}))["code"], "bad_session") << c.what;
    // Only the session was lost, not the pairing: a new open works without asking the user, and
    // both directions count from 0 again.
    ext.opened(frame(state, ext.open()));
    EXPECT_EQ(frame(state, ext.request({{"type", "hello"}}))["n"], 0) << c.what;
  }
}

// The fresh nonces give each session its own key, even under the same pairing key. Both
// connections still expect counter 0, so the message for b has the right number on a as well, and
// a refuses it for its key alone. That failure ends nothing on b, which then takes the same frame.
TEST_F(FramesTest, TwoSessionsOfOnePairingHaveTheirOwnKeys) {
  ConnState a, b;
  Extension ext;
  open(a, ext);
  const Raw key_a = ext.session_key;
  ext.opened(frame(b, ext.open()));
  EXPECT_NE(ext.session_key, key_a);
  const std::string for_b = ext.request({{"type", "hello"}});
  EXPECT_EQ(frame(a, for_b)["code"], "bad_session");
  EXPECT_EQ(frame(b, for_b)["t"], "msg");
}

// Revoking reaches connections that are already open: the next message finds no usable session.
// Opening again and confirming fail as well, since the pairing itself is gone.
TEST_F(FramesTest, RevokingEndsItsSessions) {
  ConnState state;
  Extension ext;
  open(state, ext);
  ASSERT_TRUE(broker->revoke_pairing(ext.pairing_id).has_value());
  EXPECT_EQ(frame(state, ext.request({{"type", "hello"}}))["code"], "bad_session");
  EXPECT_EQ(frame(state, ext.open())["code"], "not_paired");
  EXPECT_EQ(frame(state, ext.pair_confirm())["code"], "not_paired");
  EXPECT_TRUE(broker->pairings().empty());
  // An unknown id is no error.
  EXPECT_TRUE(broker->revoke_pairing("nothing-like-it").has_value());
}

TEST_F(FramesTest, SecretsLeaveNoCopyInFreedMemory) {
  const std::string id = add_login("Bank", "https://bank.example.com", "alice", "pw-MARKER-fill");
  // Only the bridge's steps are recorded; the extension's side runs between them.
  ConnState state;
  Extension ext;
  nb_test::FreedBlockRecorder pairing;
  const Json started = frame(state, ext.pair_init());
  // Takes the id from the reply, because the extension hasn't processed it yet: its own derivation
  // of the pairing key would free blocks of its own and must stay outside the recording.
  ASSERT_TRUE(broker->resolve_pairing(started["pairing_id"].get<std::string>(), true));
  pairing.stop();
  ext.started(started);
  nb_test::FreedBlockRecorder opening;
  const Json opened = frame(state, ext.open());
  opening.stop();
  ext.opened(opened);
  // Built before the next recorder starts, for the same reason: sealing is the extension's work.
  const std::string request =
      ext.request({{"type", "fill"}, {"origin", "https://bank.example.com"}, {"itemId", id}});
  nb_test::FreedBlockRecorder filling;
  const Json reply = frame(state, request);
  // Ending the session and revoking the pairing while still recording makes the bridge release the
  // memory that held their keys, so those blocks are searched too.
  state.session.reset();
  ASSERT_TRUE(broker->revoke_pairing(ext.pairing_id));
  filling.stop();
  ASSERT_EQ(reply["t"], "msg");

  const auto text = [](const Raw& r) { return std::string(r.begin(), r.end()); };
  for (const auto* r : {&pairing, &opening, &filling}) {
    // Guards the checks below: if no freed block had been recorded, finding no secret in them
    // would prove nothing.
    EXPECT_GT(r->freed(), 0);
    EXPECT_EQ(r->count(text(ext.pairing_key)), 0);
    EXPECT_EQ(r->count(text(ext.session_key)), 0);
    EXPECT_EQ(r->count("pw-MARKER-fill"), 0);
  }
}

// Each callback comes while the broker holds none of its locks: the application's own threads
// may read the pending requests meanwhile, and a slow callback never stalls them.
class ProbingUi : public RecordingUi {
 public:
  // Each override probes first and records afterwards. The order matters for the mutex: probe()
  // takes and releases it, then the base method takes it again, so probing with it held would
  // deadlock.
  void pairing_requested(BrowserPairingRequest request) override {
    probe("pairing_requested");
    RecordingUi::pairing_requested(std::move(request));
  }
  void save_requested(BrowserSaveRequest request) override {
    probe("save_requested");
    RecordingUi::save_requested(std::move(request));
  }
  void passkey_requested(BrowserPasskeyRequest request) override {
    probe("passkey_requested");
    RecordingUi::passkey_requested(std::move(request));
  }
  void passkey_settled(std::string id) override {
    probe("passkey_settled");
    RecordingUi::passkey_settled(std::move(id));
  }
  void activity() override {
    probe("activity");
    RecordingUi::activity();
  }

  // Reads every pending list on another thread and waits for it a while; a read still blocked
  // finishes once the callback has returned, before the test ends.
  void probe(const char* callback) {
    // The thread is detached and may outlive this call when the broker blocks it. It therefore
    // shares ownership of the promise and copies the broker pointer instead of reaching through
    // this object.
    auto done = std::make_shared<std::promise<void>>();
    auto read = done->get_future().share();
    std::thread([b = broker, done] {
      b->pending_pairing();
      b->pending_saves();
      b->pending_passkeys();
      done->set_value();
    }).detach();
    // If the broker called back with a lock held that these reads need, the reader would wait for
    // the callback and the callback for the reader. The time limit breaks that circle, so the test
    // reports the callback's name instead of hanging.
    const bool free = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    std::lock_guard lock(mutex);
    reads.push_back(read);
    if (!free) blocked.push_back(callback);
  }
  // Call it before the broker goes: the detached readers use it through a plain pointer, and a
  // late one might still be inside it.
  void finish() {
    for (const auto& r : reads)
      r.wait();
  }

  // Not owned. Must be set before the first callback, since the probes read through it.
  Broker* broker = nullptr;
  std::vector<std::shared_future<void>> reads;
  std::vector<std::string> blocked;
};

TEST_F(FramesTest, CallbacksComeWithNoBrokerLockHeld) {
  auto probing = std::make_shared<ProbingUi>();
  // SetUp() has already made a broker around the plain recording UI. The UI is replaced first and
  // the broker made anew, because make_broker() wraps whatever ui holds at that moment.
  ui = probing;
  broker = make_broker();
  probing->broker = broker.get();
  ConnState state;
  Extension ext;
  open(state, ext);  // a pairing
  const std::string id = add_login("Bank", "https://bank.example.com", "alice");
  inner({{"type", "fill"}, {"origin", "https://bank.example.com"}, {"itemId", id}});
  inner({{"type", "save"},
         {"origin", "https://a.example.com"},
         {"username", "u"},
         {"password", "p"}});
  const Json prompted = inner({{"type", "passkey_create"},
                               {"origin", "https://a.example.com"},
                               {"rpId", "a.example.com"},
                               {"clientDataHash", web64(Raw(32, 1))},
                               {"userHandle", web64(Raw{1, 2, 3})},
                               {"algorithms", {-7}}});
  // Stops here if no prompt came, as the cancel below needs its request id to bring about
  // passkey_settled.
  ASSERT_EQ(prompted["type"], "passkey_prompted") << prompted;
  inner({{"type", "passkey_cancel"},
         {"origin", "https://a.example.com"},
         {"requestId", prompted["requestId"]}});
  probing->finish();
  // The counts show that every kind of callback really ran; without them an empty blocked list
  // could just mean that nothing was probed.
  EXPECT_EQ(probing->pairings.size(), 1u);
  EXPECT_EQ(probing->saves.size(), 1u);
  EXPECT_EQ(probing->passkeys.size(), 1u);
  EXPECT_EQ(probing->settled.size(), 1u);
  EXPECT_GE(probing->activities, 2);
  EXPECT_EQ(probing->blocked, std::vector<std::string>{});
}

// The exception must not travel back into the broker's code, so the adapter ends the process with
// a message naming the cause. EXPECT_DEATH runs the call in a child process and matches that
// message in its error output, so the other tests go on.
TEST(UiAdapterDeathTest, ACallbackThatThrowsStopsTheProcess) {
  struct Throwing : RecordingUi {
    void activity() override { throw std::runtime_error("boom"); }
  };
  bridge::UiAdapter adapter(std::make_shared<Throwing>());
  EXPECT_DEATH(adapter.activity(), "Callback interface failure: boom");
}

}  // namespace
}  // namespace nb_bridge::test
