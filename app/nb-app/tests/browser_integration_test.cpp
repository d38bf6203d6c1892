// The browser integration with the real bridge over a real vault, reached through the real
// nimbrale-nmh by the extension's side of the protocol; prompts answered by a script that runs
// queued main-thread work while "modal".
#include "nb_app/browser_integration.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include <QPointer>

#include "host_process.hpp"
#include "host_requests.hpp"
#include "nb_app/browser_settings.hpp"
#include "nb_app_test/scripted_prompter.hpp"
#include "nb_kit_core/core_vault_service.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_test/browser_extension.hpp"
#include "nb_test/ok.hpp"
#include "nb_test/temp_dir.hpp"

namespace nb_app {
namespace {

namespace fs = std::filesystem;
using namespace nb_test::extension;
using nb_test::ask;
using nb_test::ok;
using nb_test::sealed;
using test::ScriptedPrompter;
using test::waitFor;

// The same 32 bytes serve as the hash given to the core when a passkey is made and, encoded, as
// clientDataHash in the requests, so both sides use a hash of valid SHA-256 length.
const Raw kHash(32, 0xab);

// Holds one in-memory vault, a BrowserIntegration over it and the folder where its channel lives.
// A test scripts the prompts, sends requests through a host process, then waits for the
// main-thread work those requests queue.
class Browser : public testing::Test {
 protected:
  Browser() {
    ok(core->create_account(nb_base::SecretString("correct horse battery")));
    // The key is kept so that a test can call core->lock() and later unlock the same vault without
    // the password.
    luk = ok(core->enable_local_unlock());
    // This is the one browser folder that exists at first, which is why registration is expected
    // to report Chromium and nothing else.
    fs::create_directories(dir / "home/.config/chromium");
    // A stub with just a shebang stands in for the installed host that the options name. The
    // temporary stream closes at the end of the statement, so the file exists before its
    // permissions are set.
    std::ofstream(dir / "nimbrale-nmh") << "#!/bin/sh\n";
    fs::permissions(dir / "nimbrale-nmh", fs::perms::owner_all);
  }

  // Every call points to the same folders, so two integrations built from these options compete
  // for one channel. ASecondInstanceShowsWhyItCannotConnect relies on that.
  BrowserIntegration::Options options() {
    BrowserIntegration::Options o;
    o.hosts = {dir / "nimbrale-nmh", dir / "home", {"aaaa", "bbbb"}, "browser@nimbrale.org"};
    // Must stay the same folder as NIMBRALE_IPC_DIR in host(), or the host process would look for
    // the bridge elsewhere.
    o.socketDir = (dir / "ipc").string();
    o.pairingsFile = dir / "browser-pairings.json";
    o.pairingKeys = keys;
    // The reason is recorded before the answer is given, so a test can see that the owner was
    // asked even when ownerAuthenticates is false. The flag is read at that moment and can be
    // flipped between two requests.
    o.authenticate = [this](std::string reason) -> nb_kit::Task<bool> {
      reasons.push_back(reason);
      co_return ownerAuthenticates;
    };
    return o;
  }
  // Builds the integration without starting it, so there is no bridge until start() is called. The
  // callbacks capture this and read or count in the fixture's fields, which must therefore outlive
  // the integration.
  std::unique_ptr<BrowserIntegration> make() {
    return std::make_unique<BrowserIntegration>([this] { return core->is_locked(); },
                                                [this] { ++activities; },
                                                [this]() -> nb_kit::Task<void> {
                                                  ++saves;
                                                  co_return;
                                                },
                                                prompter, options());
  }
  // The integration stays in the browser field and the caller gets a reference, which dangles once
  // that field is reset or replaced.
  BrowserIntegration& started() {
    browser = make();
    browser->start(core);
    EXPECT_TRUE(browser->bridge()) << browser->problem().value_or("");
    return *browser;
  }
  // Each call starts another host process, which is how a test plays a second browser. The
  // extension id in the argument, aaaa, is one of the two ids listed in options().
  nb_test::HostProcess host() {
    return nb_test::HostProcess({.args = {"chrome-extension://aaaa/"},
                                 .env = {"NIMBRALE_IPC_DIR=" + (dir / "ipc").string()}});
  }
  // Pairs the extension, the user comparing the words and choosing Connect, and opens a session.
  void pairAndOpen(nb_test::HostProcess& h, Extension& ext) {
    // The answer is scripted before the request is sent, since the prompt opens while waitFor runs
    // below. The lambda reads ext.words at that time, after ext.started has taken in the reply.
    prompter.then([&](const Prompt& p) {
      EXPECT_NE(p.informative.find(ext.words[0] + "  " + ext.words[1]), std::string::npos);
      return PromptAnswer{kFirstButton, 0};
    });
    ext.started(ask(h, ext.pair_init("Test extension")));
    // The pairing is stored after the user's answer on the main thread, so pair_confirm has to
    // wait for it.
    ASSERT_TRUE(waitFor([&] { return browser->pairings().size() == 1; }));
    ASSERT_EQ(ask(h, ext.pair_confirm()), Json({{"t", "pair_done"}}));
    const Json opened = ask(h, ext.open());
    ASSERT_EQ(opened.value("t", ""), "opened") << opened;
    ext.opened(opened);
    // Forgets the pairing prompt, so tests that call this count prompts from zero.
    prompter.shown.clear();
  }
  // Puts a passkey straight into the core, past the bridge, so no prompt is shown and saves stays
  // unchanged. The user name's bytes double as the user handle.
  void passkey(std::string rp, std::string user) {
    ok(core->create_passkey(rp, nb_ffi::Bytes(user.begin(), user.end()), user, kHash,
                            std::nullopt));
  }
  static Json passkeyGet(const std::string& site) {
    return {{"type", "passkey_get"},
            {"origin", "https://" + site},
            {"rpId", site},
            {"clientDataHash", web64(kHash)}};
  }
  static Json passkeyCreate(const std::string& site, const std::string& user) {
    return {{"type", "passkey_create"},
            {"origin", "https://" + site},
            {"rpId", site},
            {"clientDataHash", web64(kHash)},
            {"userHandle", web64({9})},
            {"algorithms", {-7}},
            {"rpName", "Example"},
            {"userName", user}};
  }
  // A passkey request is first answered with passkey_prompted and a requestId. This message asks
  // for the outcome under that id once the prompt has been settled.
  static Json result(const std::string& site, const Json& id) {
    return {{"type", "passkey_result"}, {"origin", "https://" + site}, {"requestId", id}};
  }

  // Members are destroyed in reverse order: browser, declared last, goes first, while the
  // prompter, the counters and the core that its callbacks use still exist. The folder goes last.
  // Keep this order when adding fields.
  nb_test::TempDir dir;
  std::shared_ptr<nb_ffi::VaultCore> core = nb_ffi::VaultCore::new_in_memory();
  nb_base::SecretBytes luk;
  std::shared_ptr<nb_bridge::PairingKeyStore> keys =
      std::make_shared<nb_bridge::MemoryPairingKeyStore>();
  ScriptedPrompter prompter;
  bool ownerAuthenticates = true;
  std::vector<std::string> reasons;
  int activities = 0;
  int saves = 0;
  std::unique_ptr<BrowserIntegration> browser;
};

TEST_F(Browser, StartsTheBridgeOnceAndWritesTheManifests) {
  auto& b = started();
  EXPECT_EQ(b.registeredBrowsers(), std::vector<std::string>{"Chromium"});
  EXPECT_TRUE(fs::exists(dir / "home/.config/chromium/NativeMessagingHosts/org.nimbrale.nmh.json"));
  EXPECT_FALSE(b.problem());
  const auto first = b.bridge();
  // A second start keeps the running bridge, even when it is handed another vault.
  b.start(nb_ffi::VaultCore::new_in_memory());
  EXPECT_EQ(b.bridge(), first);

  // The ping travels through the host process and the channel to the bridge and back, so it shows
  // that the whole path works, not just that a bridge object exists.
  auto h = host();
  EXPECT_EQ(h.ask(R"({"t":"ping"})"), R"({"t":"pong","version":"1.0.0"})");
}

TEST_F(Browser, ASecondInstanceShowsWhyItCannotConnect) {
  started();
  // Created after the first instance has registered its browsers, so a manifest folder found here
  // later could only come from the second instance.
  fs::create_directories(dir / "home/.mozilla");
  BrowserIntegration second([] { return false; }, [] {}, nullptr, prompter, options());
  second.start(core);
  EXPECT_FALSE(second.bridge());
  EXPECT_EQ(second.problem(),
            "The browser extension can't connect: could not open the browser channel: Nimbrale is "
            "already running");
  // An instance that fails to open the channel must leave the manifests alone, although a Firefox
  // folder is now there to register.
  EXPECT_TRUE(second.registeredBrowsers().empty());
  EXPECT_FALSE(fs::exists(dir / "home/.mozilla/native-messaging-hosts"));
  EXPECT_TRUE(second.pairings().empty());
}

TEST_F(Browser, AnExtensionPairsAfterTheUserComparedTheWords) {
  auto& b = started();
  auto h = host();
  Extension ext;
  prompter.then(kFirstButton);
  ext.started(ask(h, ext.pair_init("Test extension")));
  ASSERT_TRUE(waitFor([&] { return b.pairings().size() == 1; }));
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].message, "Connect Test extension to Nimbrale?");
  // Joins the words with two spaces and puts none before the first: "a", "b", "c" become "a  b
  // c".
  std::string words;
  for (const auto& w : ext.words)
    words += (words.empty() ? "" : "  ") + w;
  EXPECT_EQ(prompter.shown[0].informative,
            "Check that the browser extension shows these same six words:\n\n" + words +
                "\n\nIf they differ, or you didn't just start this, choose Don't Connect.");
  EXPECT_EQ(prompter.shown[0].buttons, (std::vector<std::string>{"Connect", "Don't Connect"}));
  EXPECT_EQ(prompter.activations, 1);
  EXPECT_FALSE(b.pendingPairing());
  EXPECT_EQ(b.pairings()[0].name, "Test extension");
  EXPECT_EQ(b.pairings()[0].words, ext.words);
  EXPECT_EQ(ask(h, ext.pair_confirm()), Json({{"t", "pair_done"}}));

  b.disconnect(b.pairings()[0]);
  EXPECT_TRUE(b.pairings().empty());
}

TEST_F(Browser, ConnectWhileLockedWaitsForReviewDontConnectDeclinesAtOnce) {
  auto& b = started();
  core->lock();
  auto h = host();
  Extension ext;
  prompter.then(kFirstButton);
  prompter.then(kFirstButton);  // the notice
  ext.started(ask(h, ext.pair_init("Test extension")));
  // A prompt counts as shown while it is still open, so the wait also requires that none is open.
  // Otherwise the checks could run before the notice was answered.
  ASSERT_TRUE(waitFor([&] { return prompter.shown.size() == 2 && !prompter.open(); }));
  EXPECT_EQ(prompter.shown[1], (Prompt{"Unlock Nimbrale first",
                                       "Then open Settings > Browsers and choose Review to finish "
                                       "connecting Test extension.",
                                       {},
                                       {}}));
  // Choosing Connect while locked stores no pairing. The request stays pending under its id, so it
  // can be finished after the unlock.
  ASSERT_TRUE(b.pendingPairing());
  EXPECT_EQ(b.pendingPairing()->id, ext.pairing_id);
  EXPECT_TRUE(b.pairings().empty());

  ok(core->unlock_with_local_key(luk));
  BrowserSettingsSection section(b);
  prompter.then(kFirstButton);
  // Review shows the pairing prompt again and returns after it is answered, so the results can be
  // checked without a wait.
  section.review();
  EXPECT_EQ(b.pairings().size(), 1u);
  EXPECT_FALSE(b.pendingPairing());

  // Declining needs no unlocked vault.
  core->lock();
  Extension other;
  prompter.then(kSecondButton);
  other.started(ask(h, other.pair_init("Other")));
  // Four prompts in all: Connect and the unlock notice, the review, and this declined one. A
  // decline adds no unlock notice.
  ASSERT_TRUE(waitFor([&] { return prompter.shown.size() == 4 && !prompter.open(); }));
  EXPECT_FALSE(b.pendingPairing());
  // The star unwraps the result of the call. What is checked is the pairing inside, which the
  // bridge must have dropped as well.
  EXPECT_FALSE(*nb_bridge::exported::pending_pairing(b.bridge()));
  // Review with nothing pending in the bridge does nothing.
  section.review();
  EXPECT_EQ(prompter.shown.size(), 4u);
}

TEST_F(Browser, APairingDuringASavePromptWaitsForReview) {
  auto& b = started();
  auto h = host();
  Extension ext;
  pairAndOpen(h, ext);

  auto h2 = host();
  Extension second;
  prompter.then([&](const Prompt& p) -> std::optional<PromptAnswer> {
    EXPECT_EQ(p.message, "Save this login for shop.example.com?");
    // While the save prompt is open, another browser asks to pair.
    second.started(ask(h2, second.pair_init("Second")));
    // Waiting inside the prompt lets queued main-thread work run while it is open. The pairing
    // must become pending there without a second prompt on top of the first.
    EXPECT_TRUE(waitFor([&] { return b.pendingPairing().has_value(); }));
    return PromptAnswer{kFirstButton, 0};
  });
  EXPECT_EQ(sealed(h, ext,
                   {{"type", "save"},
                    {"origin", "https://shop.example.com"},
                    {"username", "alice"},
                    {"password", "pw-1"}}),
            Json({{"type", "save_prompted"}}));
  ASSERT_TRUE(waitFor([&] { return saves == 1; }));
  // The pairing prompt does not follow by itself when the save prompt closes either; it waits for
  // Review.
  EXPECT_EQ(prompter.messages(), std::vector<std::string>{"Save this login for shop.example.com?"});
  ASSERT_TRUE(b.pendingPairing());
  EXPECT_EQ(b.pendingPairing()->name, "Second");
  EXPECT_EQ(ok(core->list_items()).size(), 1u);

  prompter.then(kFirstButton);
  BrowserSettingsSection(b).review();
  EXPECT_EQ(prompter.shown.back().message, "Connect Second to Nimbrale?");
  EXPECT_EQ(b.pairings().size(), 2u);
}

TEST_F(Browser, SavePromptsNameTheSiteAndTheAccount) {
  browser = make();  // no bridge: the prompt is shown, nothing is resolved
  // The boolean chooses between Save and Update for a password. With a provider such as GitHub the
  // wording is Remember for both values, as cases 3 and 4 show. An origin without a readable host,
  // "not a url", is shown whole.
  const struct {
    BrowserSaveRequest request;
    Prompt prompt;
  } cases[] = {
      {{"1", "https://shop.example.com:8443/login", "alice", false, std::nullopt},
       {"Save this login for shop.example.com?", "Username: alice", {"Save", "Not Now"}, {}}},
      {{"2", "https://Shop.Example.com", "", true, std::nullopt},
       {"Update the password for Shop.Example.com?", "No username.", {"Update", "Not Now"}, {}}},
      {{"3", "https://a%41.example", "bob", true, "GitHub"},
       {"Remember that you sign in to a%41.example with GitHub?",
        "Account: bob\n\nNimbrale will offer \"Continue with GitHub\" next time.",
        {"Remember", "Not Now"},
        {}}},
      {{"4", "not a url", "", false, "Google"},
       {"Remember that you sign in to not a url with Google?",
        "Nimbrale will offer \"Continue with Google\" next time.",
        {"Remember", "Not Now"},
        {}}},
  };
  for (const auto& c : cases) {
    prompter.then(kFirstButton);
    browser->promptSave(c.request);
    EXPECT_EQ(prompter.shown.back(), c.prompt);
  }
  // The first button was chosen each time, yet without a bridge no accepted prompt leads to a
  // save.
  EXPECT_EQ(saves, 0);
}

TEST_F(Browser, SitesAreTheHostAsWritten) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://a.example.com", "a.example.com"},
      {"https://user:pw@A.Example.com:443/path?q#f", "A.Example.com"},
      {"http://[::1]:8080/", "[::1]"},
      {"https://xn--bcher-kva.example", "xn--bcher-kva.example"},
      {"https://", std::nullopt},
      {"example.com", std::nullopt},
      {"://example.com", std::nullopt},
      {"1http://example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [origin, site] : cases)
    EXPECT_EQ(siteOf(origin), site) << origin;
}

TEST_F(Browser, APasskeySettledWhileShownEndsThePromptAndTheNextIsOffered) {
  auto& b = started();
  passkey("a.example.com", "alice");
  passkey("a.example.com", "bob");
  auto h = host();
  Extension ext;
  pairAndOpen(h, ext);

  // Declared ahead of the script because the lambda captures it by reference. It is filled by the
  // reply below before the prompt opens.
  Json first;
  prompter.then([&](const Prompt& p) -> std::optional<PromptAnswer> {
    EXPECT_EQ(p.message, "Sign in to a.example.com with a passkey?");
    EXPECT_EQ(p.informative, "Choose the account:");
    EXPECT_EQ(p.choices,
              (std::vector<std::string>{"alice \u00b7 a.example.com", "bob \u00b7 a.example.com"}));
    EXPECT_EQ(b.shownPasskey(), first["requestId"].get<std::string>());
    // A second request queues behind it, then the browser withdraws the first.
    EXPECT_EQ(sealed(h, ext, passkeyCreate("b.example.com", "carol"))["type"], "passkey_prompted");
    EXPECT_EQ(sealed(h, ext,
                     {{"type", "passkey_cancel"},
                      {"origin", "https://a.example.com"},
                      {"requestId", first["requestId"]}})["type"],
              "passkey_cancelled");
    return std::nullopt;  // stays open until the bridge's news ends it
  });
  prompter.then(kSecondButton);  // "Use Another Device"
  first = sealed(h, ext, passkeyGet("a.example.com"));
  ASSERT_EQ(first["type"], "passkey_prompted");
  ASSERT_TRUE(waitFor([&] { return prompter.shown.size() == 2 && !prompter.open(); }));
  EXPECT_EQ(prompter.aborts, 1);
  EXPECT_EQ(prompter.shown[1].message, "Save a passkey for b.example.com?");
  EXPECT_EQ(prompter.shown[1].informative,
            "Nimbrale keeps it with your logins and syncs it to your devices.\n\nAccount: carol");
  // The decline reaches the bridge after the prompt has closed, so an empty list has to be waited
  // for.
  ASSERT_TRUE(waitFor([&] { return nb_bridge::exported::pending_passkeys(b.bridge())->empty(); }));
  EXPECT_TRUE(reasons.empty());  // a decline asks for no authentication
  EXPECT_EQ(saves, 0);
  EXPECT_FALSE(b.alertShowing());
  EXPECT_FALSE(b.shownPasskey());
  // A lower bound, since the exact number of activity reports is not part of what is tested.
  EXPECT_GE(activities, 2);
}

TEST_F(Browser, AcceptingAsksTheOwnerFirst) {
  auto& b = started();
  passkey("a.example.com", "alice");
  auto h = host();
  Extension ext;
  pairAndOpen(h, ext);

  // Accepted, but the owner fails to authenticate: declined, nothing saved.
  ownerAuthenticates = false;
  prompter.then(kFirstButton);
  const Json create = sealed(h, ext, passkeyCreate("b.example.com", ""));
  ASSERT_TRUE(waitFor([&] { return nb_bridge::exported::pending_passkeys(b.bridge())->empty(); }));
  EXPECT_EQ(prompter.shown.back().informative,
            "Nimbrale keeps it with your logins and syncs it to your devices.\n\nAccount: this "
            "account");
  EXPECT_EQ(reasons, std::vector<std::string>{"save a passkey for b.example.com"});
  // A failed authentication ends the request like a refusal: the extension gets the code
  // cancelled, and no passkey is saved.
  EXPECT_EQ(sealed(h, ext, result("b.example.com", create["requestId"])),
            Json({{"code", "cancelled"}, {"type", "error"}}));
  EXPECT_EQ(saves, 0);

  // One choice: its user name, no credential id passed; the owner says yes.
  ownerAuthenticates = true;
  prompter.then(kFirstButton);
  const Json get = sealed(h, ext, passkeyGet("a.example.com"));
  ASSERT_TRUE(waitFor([&] { return nb_bridge::exported::pending_passkeys(b.bridge())->empty(); }));
  EXPECT_EQ(prompter.shown.back().informative, "Account: alice");
  EXPECT_TRUE(prompter.shown.back().choices.empty());
  EXPECT_EQ(reasons.back(), "sign in to a.example.com");
  EXPECT_EQ(sealed(h, ext, result("a.example.com", get["requestId"]))["type"], "passkey_assertion");

  prompter.then(kFirstButton);
  sealed(h, ext, passkeyCreate("c.example.com", "dave"));
  ASSERT_TRUE(waitFor([&] { return saves == 1; }));
}

TEST_F(Browser, TwoLockedRequestsGetOneUnlockNoticeEach) {
  auto& b = started();
  passkey("a.example.com", "alice");
  auto h = host();
  Extension ext;
  pairAndOpen(h, ext);
  // Locked after pairing, so the extension's session is already open and its sealed requests still
  // get through.
  core->lock();

  prompter.then(kFirstButton);
  prompter.then(kFirstButton);
  sealed(h, ext, passkeyGet("a.example.com"));
  sealed(h, ext, passkeyCreate("b.example.com", "bob"));
  ASSERT_TRUE(waitFor([&] { return prompter.shown.size() == 2 && !prompter.open(); }));
  EXPECT_EQ(prompter.shown[0],
            (Prompt{"a.example.com asks for a passkey", "Unlock Nimbrale to continue.", {}, {}}));
  EXPECT_EQ(prompter.shown[1].message, "b.example.com asks for a passkey");
  // Both requests are remembered as already announced, so asking for the next passkey while still
  // locked must not repeat a notice.
  EXPECT_EQ(b.askedToUnlock().size(), 2u);
  b.promptNextPasskey();
  EXPECT_EQ(prompter.shown.size(), 2u);

  // After the unlock the first is offered, prepared by the bridge.
  ok(core->unlock_with_local_key(luk));
  prompter.then(kSecondButton);
  prompter.then(kSecondButton);
  // One call is enough for both prompts: when the first is declined, the second request is offered
  // in turn.
  b.promptNextPasskey();
  ASSERT_TRUE(waitFor([&] { return prompter.shown.size() == 4 && !prompter.open(); }));
  EXPECT_EQ(prompter.shown[2].message, "Sign in to a.example.com with a passkey?");
  EXPECT_EQ(prompter.shown[3].message, "Save a passkey for b.example.com?");
}

TEST_F(Browser, ACallbackAfterTheIntegrationIsGoneDoesNothing) {
  // Keeps a share of the bridge, so it goes on answering the host after browser.reset().
  const auto bridge = started().bridge();
  auto h = host();
  EXPECT_EQ(h.ask(R"({"t":"ping"})"), R"({"t":"pong","version":"1.0.0"})");
  browser.reset();
  Extension ext;
  // The bridge outlives the integration; its callback finds no one to tell.
  EXPECT_EQ(ask(h, ext.pair_init("Late"))["t"], "pair_started");
  // Runs whatever the bridge queued for the main thread. Without this the check below would pass
  // simply because nothing had been delivered yet.
  QCoreApplication::processEvents();
  EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(Browser, TheBridgeAnswersFromTheCoreOfTheService) {
  browser = make();
  nb_kit_core::CoreVaultService service(core, std::make_shared<nb_kit::InMemoryLocalKeyStore>(),
                                        false);
  // This overload takes a vault service and uses the core inside it, so the bridge works on the
  // vault the service already holds.
  browser->start(service);
  ASSERT_TRUE(browser->bridge());
  auto h = host();
  EXPECT_EQ(h.ask(R"({"t":"ping"})"), R"({"t":"pong","version":"1.0.0"})");
}

TEST(BrowserIntegration, WithoutACoreServiceNothingStarts) {
  ScriptedPrompter prompter;
  BrowserIntegration b([] { return true; }, [] {}, nullptr, prompter, {});
  // A service with no core behind it. Starting with it is no error: there is no bridge and no
  // problem to show, and the other calls must cope with that state.
  nb_kit_memory::MockVaultService mock(true, std::make_shared<nb_kit::InMemoryLocalKeyStore>(),
                                       nullptr);
  b.start(mock);
  b.disconnect({});
  EXPECT_TRUE(b.pairings().empty());
  b.promptNextPasskey();
  EXPECT_FALSE(b.bridge());
  EXPECT_FALSE(b.problem());
  EXPECT_TRUE(prompter.shown.empty());
}

TEST(BrowserIntegration, CoreErrorsShowTheirUserText) {
  using E = nb_ffi::CoreError;
  // Text from invalid() is meant for the user and passes unchanged, while internal details such as
  // the sqlite message are replaced. Network and server errors lose their detail too, but the
  // status stays: 503 with "busy" becomes "The server returned an error (503)."
  const std::pair<E, std::string> cases[] = {
      {E::invalid("This pairing request expired."), "This pairing request expired."},
      {E::internal("sqlite: database is locked"), "Internal error."},
      {E(E::Locked{}), "The vault is locked."},
      {E(E::Network{"connection refused"}), "The server could not be reached."},
      {E(E::Server{503, "busy"}), "The server returned an error (503)."},
  };
  for (const auto& [error, text] : cases)
    EXPECT_EQ(userText(error), text);
  // An error outside the CoreError kinds gets the same general text as an internal one, so its own
  // message is not shown.
  EXPECT_EQ(userText(nb_ffi::UnexpectedError{"std::bad_alloc"}), "Internal error.");
}

}  // namespace
}  // namespace nb_app
