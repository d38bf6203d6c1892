// The whole way a browser request travels: the test is the browser extension, writing
// native-messaging frames to a real nimbrale-nmh process, which reaches the bridge in this test
// over the real per-user socket in a private temporary directory.
#include <gtest/gtest.h>

#include "bridge_fixture.hpp"
#include "host_process.hpp"
#include "host_requests.hpp"
#include "hub.hpp"

namespace nb_bridge::test {
namespace {

namespace fs = std::filesystem;
using nb_test::ask;
using nb_test::sealed;

// The tests compare this reply as exact text, so its member order (code before t) and the absence
// of spaces are part of what is checked.
const std::string kUnavailable = R"({"code":"unavailable","t":"error"})";

// The fixture supplies the vault, the recording interface and the private directory. This class
// adds the host process and the two handshakes a test needs before sealed messages work: pair
// once, then open a session. Both helpers return void because a gtest ASSERT leaves just the
// function it stands in. After a failed ASSERT in a helper, the calling test still runs on.
class HostTest : public BridgeTest {
 protected:
  // The arguments stand for what a browser puts on the host's command line, and the host takes the
  // caller's identity from them. The environment variable directs it to this test's socket
  // directory.
  nb_test::HostProcess host(std::vector<std::string> args) {
    return nb_test::HostProcess(
        {.args = std::move(args), .env = {"NIMBRALE_IPC_DIR=" + ipc().string()}});
  }
  // Pairing as the extension and the user do it: pair_init, the words compared, accept, confirm.
  void pair(BrowserBridge& bridge, nb_test::HostProcess& h, Extension& ext) {
    const Json started = ask(h, ext.pair_init("Test extension"));
    ASSERT_EQ(started.value("t", ""), "pair_started") << started;
    // The extension must take in this reply before it builds pair_confirm, since the pairing id
    // and the words come from it.
    ext.started(started);
    // The same question is asked before and after the user's decision. It answers pair_waiting
    // until resolve_pairing accepts the request, then pair_done.
    EXPECT_EQ(ask(h, ext.pair_confirm()), Json({{"t", "pair_waiting"}}));
    const auto pending = bridge.pending_pairing();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->words, ext.words);
    ASSERT_TRUE(bridge.resolve_pairing(pending->id, true).has_value());
    EXPECT_EQ(ask(h, ext.pair_confirm()), Json({{"t", "pair_done"}}));
  }
  void open(nb_test::HostProcess& h, Extension& ext) {
    const Json opened = ask(h, ext.open());
    ASSERT_EQ(opened.value("t", ""), "opened") << opened;
    // Sealed messages belong to the session this reply sets up, so open has to finish before the
    // first of them.
    ext.opened(opened);
  }
};

TEST_F(HostTest, AnExtensionPairsAndWorksWithTheVault) {
  ItemDto login;
  login.title = "Shop";
  login.urls = {"https://shop.example.com"};
  login.username = "alice";
  login.password = SecretString("correct-pw");
  login.totp = SecretString("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
  const std::string id = ok(core->save_item(login));
  // With an empty id the object is saved as a second item. It differs from the first just in its
  // URL, so the refused fill further down can only be due to the origin.
  login.id.clear();
  login.urls = {"https://elsewhere.example.org"};
  const std::string elsewhere = ok(core->save_item(login));

  auto bridge = started();
  auto h = host({"chrome-extension://abcdef/"});
  // A ping is answered before any pairing exists.
  EXPECT_EQ(h.ask(R"({"t":"ping"})"), R"({"t":"pong","version":"1.0.0"})");
  Extension ext;
  pair(*bridge, h, ext);
  // The caller comes from the host's first argument, while the name is what the extension called
  // itself in pair_init.
  EXPECT_EQ(bridge->pairings().at(0).caller, "chrome-extension://abcdef/");
  EXPECT_EQ(bridge->pairings().at(0).name, "Test extension");
  open(h, ext);

  const std::string o = "https://shop.example.com";
  EXPECT_EQ(sealed(h, ext, {{"type", "hello"}})["paired"], true);
  // The vault holds two items by now, but the query returns just the one whose URL fits the
  // origin.
  const Json items = sealed(h, ext, {{"type", "query"}, {"origin", o}})["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["id"], id);
  EXPECT_EQ(sealed(h, ext, {{"type", "fill"}, {"origin", o}, {"itemId", id}}),
            Json({{"password", "correct-pw"}, {"type", "credential"}, {"username", "alice"}}));
  // Knowing an item's id is not enough: the fill checks the item's URLs against the origin again.
  EXPECT_EQ(sealed(h, ext, {{"type", "fill"}, {"origin", o}, {"itemId", elsewhere}}),
            Json({{"code", "origin_mismatch"}, {"type", "error"}}));
  const Json code = sealed(h, ext, {{"type", "totp"}, {"origin", o}, {"itemId", id}});
  EXPECT_EQ(code["type"], "totp");
  // The code changes with the time, so the test looks at its length and not its digits.
  EXPECT_EQ(code["code"].get<std::string>().size(), 6u);

  // A save waits for the user.
  EXPECT_EQ(
      sealed(h, ext, {{"type", "save"}, {"origin", o}, {"username", "bob"}, {"password", "b"}}),
      Json({{"type", "save_prompted"}}));
  const auto saves = bridge->pending_saves();
  ASSERT_EQ(saves.size(), 1u);
  // The outer value is the outcome of the call, the inner one the id of the item that accepting
  // created.
  const auto saved = bridge->resolve_save(saves[0].id, true).value();
  EXPECT_EQ(ok(core->get_item(saved.value())).username, "bob");

  // A passkey is registered, then used to sign in.
  const Raw hash(32, 0x42);
  const Json created = sealed(h, ext,
                              {{"type", "passkey_create"},
                               {"origin", o},
                               {"rpId", "shop.example.com"},
                               {"clientDataHash", web64(hash)},
                               {"userHandle", web64({5, 6})},
                               {"userName", "alice"},
                               {"algorithms", {-7}}});
  ASSERT_EQ(created["type"], "passkey_prompted") << created;
  // The poll is sent twice unchanged: pending before the user's decision, the registration after
  // it.
  const Json poll = {
      {"type", "passkey_result"}, {"origin", o}, {"requestId", created["requestId"]}};
  EXPECT_EQ(sealed(h, ext, poll), Json({{"type", "passkey_pending"}}));
  // A registration has no existing passkey to choose, hence no credential id. The sign-in below
  // names one.
  ASSERT_TRUE(bridge->resolve_passkey(created["requestId"].get<std::string>(), true, std::nullopt)
                  .has_value());
  const Json registration = sealed(h, ext, poll);
  EXPECT_EQ(registration["type"], "passkey_registration");

  const Json get = sealed(h, ext,
                          {{"type", "passkey_get"},
                           {"origin", o},
                           {"rpId", "shop.example.com"},
                           {"clientDataHash", web64(hash)}});
  ASSERT_EQ(get["type"], "passkey_prompted") << get;
  const auto pending = bridge->pending_passkeys();
  // The settled registration has left the queue, so the sign-in is the sole entry.
  ASSERT_EQ(pending.size(), 1u);
  ASSERT_TRUE(bridge->resolve_passkey(pending[0].id, true, pending[0].choices.at(0).credential_id)
                  .has_value());
  const Json assertion =
      sealed(h, ext, {{"type", "passkey_result"}, {"origin", o}, {"requestId", get["requestId"]}});
  EXPECT_EQ(assertion["type"], "passkey_assertion");
  EXPECT_EQ(assertion["credentialId"], registration["credentialId"]);
  EXPECT_EQ(assertion["userHandle"], web64({5, 6}));

  // A message replayed through the host ends the session.
  const std::string replay = ext.request({{"type", "hello"}});
  // The identical text passes the first time. The second time it gets an outer error, marked by t
  // instead of type, because the session is over.
  EXPECT_EQ(ask(h, replay)["t"], "msg");
  EXPECT_EQ(ask(h, replay), Json({{"code", "bad_session"}, {"t", "error"}}));

  // The end of its input is the host's signal to leave, and it must do so with status 0.
  h.close_stdin();
  EXPECT_EQ(h.wait(), 0);
}

TEST_F(HostTest, APairingWorksOnlyForItsExtension) {
  auto bridge = started();
  auto chrome = host({"chrome-extension://abcdef/"});
  Extension ext;
  pair(*bridge, chrome, ext);

  // Firefox names its extension in the second argument. Another extension holding the same
  // pairing id and key (stolen, say) cannot open a session, nor pass itself off as the first by
  // introducing itself again through its host.
  auto firefox = host({"/usr/lib/mozilla/manifest.json", "thief@example.org"});
  EXPECT_EQ(ask(firefox, ext.open()), Json({{"code", "not_paired"}, {"t", "error"}}));
  // The introduction belongs to the host itself. Coming from the browser's side it is refused, and
  // the open that follows shows that the attempt changed nothing.
  EXPECT_EQ(ask(firefox, R"({"t":"nmh_hello","caller":"chrome-extension://abcdef/"})"),
            Json({{"code", "bad_request"}, {"t", "error"}}));
  EXPECT_EQ(ask(firefox, ext.open()), Json({{"code", "not_paired"}, {"t", "error"}}));

  Extension thief;
  // Starting a pairing of its own is open to the second extension. The prompt then shows the
  // caller from its own host's arguments.
  thief.started(ask(firefox, thief.pair_init()));
  // Made on the bridge's thread, and within a quarter second of the first held back a moment.
  EXPECT_EQ(ui->pairing_prompt(2).caller, "thief@example.org");

  // The refused attempts leave the first pairing intact.
  open(chrome, ext);
  EXPECT_EQ(sealed(chrome, ext, {{"type", "hello"}})["type"], "hello");
}

TEST_F(HostTest, TheHostFallsBackUntilTheApplicationComesAndAfterItGoes) {
  auto h = host({"chrome-extension://abcdef/"});
  // No bridge has been started yet. Asking twice shows that the host survives a failed attempt and
  // answers the next request too.
  EXPECT_EQ(h.ask(R"({"t":"ping"})"), kUnavailable);
  EXPECT_EQ(h.ask(R"({"t":"ping"})"), kUnavailable);

  // The host process from above is kept, so it has to find the bridge on a later request by
  // itself.
  auto bridge = started();
  EXPECT_EQ(h.ask(R"({"t":"ping"})"), R"({"t":"pong","version":"1.0.0"})");
  Extension ext;
  ext.started(ask(h, ext.pair_init()));
  {
    std::lock_guard lock(ui->mutex);
    EXPECT_EQ(ui->pairings.back().caller, "chrome-extension://abcdef/");  // introduced on connect
  }

  // The hub is fetched while the bridge still exists, and this reference keeps it alive past the
  // reset. Waiting until it is idle makes sure that no old connection can answer the next ping.
  const auto hub = bridge::Access::hub(*bridge);
  bridge.reset();
  ASSERT_TRUE(hub->wait_idle(std::chrono::seconds(10)));
  EXPECT_EQ(h.ask(R"({"t":"ping"})"), kUnavailable);

  bridge = started();
  EXPECT_EQ(h.ask(R"({"t":"ping"})"), R"({"t":"pong","version":"1.0.0"})");
  h.close_stdin();
  EXPECT_EQ(h.wait(), 0);
}

}  // namespace
}  // namespace nb_bridge::test
