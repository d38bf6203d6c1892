// A real browser: Debian's Chromium, headless in a temporary home, loads the test extension
// (tests/browser_extension), which reaches the real nimbrale-nmh through the manifest the
// integration wrote, pairs with the bridge (the test compares the six words it reports with the
// prompt and chooses Connect), asks for the logins of a loopback page and fills the first into
// the page's form, which posts back to the test.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QTest>

#include "nb_app/browser_integration.hpp"
#include "nb_app_test/scripted_prompter.hpp"
#include "nb_crypto/labels.hpp"
#include "nb_test/ok.hpp"
#include "nb_test/temp_dir.hpp"

namespace nb_bridge {
extern const std::array<std::string_view, 256> kWordTable;
}

extern char** environ;

namespace nb_app {
namespace {

namespace fs = std::filesystem;
namespace labels = nb_crypto::labels;
using Json = nlohmann::json;
using nb_test::ok;
using test::ScriptedPrompter;

// The id that the "key" of the test extension's manifest gives it.
constexpr const char* kExtensionId = "pnoiiajbellaoekhooooeajmkdfhpmkj";

// The loopback site: a login form that posts back, and what the extension reports.
class Site {
 public:
  Site() {
    server_.Get("/login", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<!doctype html><meta charset=utf-8><form method=post action=/login><input name=username>"
          "<input name=password type=password><button>Sign in</button></form>",
          "text/html");
    });
    server_.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      posted_ = {req.get_param_value("username"), req.get_param_value("password")};
      res.set_content("signed in", "text/plain");
    });
    server_.Post("/words", [this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      words_ = Json::parse(req.body).at("words").get<std::vector<std::string>>();
    });
    server_.Post("/log", [this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      log_ += req.body + "\n";
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound already: connections wait in the backlog until the thread accepts them.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Site() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::optional<std::vector<std::string>> words() {
    std::lock_guard lock(mutex_);
    return words_;
  }
  std::optional<std::pair<std::string, std::string>> posted() {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  std::string log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::optional<std::vector<std::string>> words_;
  std::optional<std::pair<std::string, std::string>> posted_;
  std::string log_;
};

// The browser as a process group of its own, ended with it.
class Chromium {
 public:
  Chromium(const fs::path& home, const fs::path& extension, const std::string& url,
           const fs::path& ipcDir, const fs::path& log) {
    std::vector<std::string> args = {"chromium",
                                     "--headless=new",
                                     "--user-data-dir=" + (home / ".config/chromium").string(),
                                     "--load-extension=" + extension.string(),
                                     "--disable-extensions-except=" + extension.string(),
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-gpu"};
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back(url);
    std::vector<std::string> env = {"HOME=" + home.string(), "NIMBRALE_IPC_DIR=" + ipcDir.string()};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v(*e);
      if (!v.starts_with("HOME=") && !v.starts_with("NIMBRALE_IPC_DIR=")) env.emplace_back(v);
    }
    std::vector<char*> argv, envp;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    // Its complaints (no system bus, no GPU) go to a file, read when the test fails.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    if (::posix_spawnp(&pid_, "chromium", &files, &attr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
  }
  ~Chromium() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
};

// The test extension with the file it imports: the site, the labels and the core's word table.
fs::path writeExtension(const fs::path& dir, const std::string& site) {
  const fs::path to = dir / "extension";
  fs::copy(NB_BROWSER_EXTENSION_DIR, to, fs::copy_options::recursive);
  Json words = Json::array();
  for (const auto w : nb_bridge::kWordTable)
    words.push_back(std::string(w));
  const Json labelTable = {{"pairingSalt", labels::kBridgePairingSalt},
                           {"pairingKey", labels::kBridgePairingKey},
                           {"pairingFingerprint", labels::kBridgePairingFingerprint},
                           {"pairingConfirm", labels::kBridgePairingConfirm},
                           {"session", labels::kBridgeSession},
                           {"message", labels::kBridgeMessage}};
  std::ofstream(to / "config.js") << "export const SERVER = " << Json(site).dump()
                                  << ";\nexport const LABELS = " << labelTable.dump()
                                  << ";\nexport const WORDS = " << words.dump() << ";\n";
  return to;
}

std::string tail(const fs::path& file) {
  std::ifstream in(file);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
}

template <class Done>
bool waitLong(Done done) {
  return QTest::qWaitFor(done, 120000);
}

TEST(RealBrowser, ChromiumPairsThroughTheHostAndFillsALoginOfTheVault) {
  if (!std::getenv("NB_TEST_REAL_BROWSER"))
    GTEST_SKIP() << "runs on its own as nb_app.real_browser";
  if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  nb_test::TempDir dir;
  std::string host = NB_NMH_PROGRAM;
#if defined(__SANITIZE_ADDRESS__)
  // Chromium's launch of the ASan-built host ends the host before it answers; started through
  // an exec wrapper, it answers.
  host = (dir / "nimbrale-nmh").string();
  std::ofstream(host) << "#!/bin/sh\nexec '" << NB_NMH_PROGRAM << "' \"$@\"\n";
  fs::permissions(host, fs::perms::owner_all);
#endif
  Site site;
  const fs::path home = dir / "home";
  fs::create_directories(home / ".config/chromium");

  auto core = nb_ffi::VaultCore::new_in_memory();
  ok(core->create_account(nb_base::SecretString("correct horse battery")));
  nb_ffi::ItemDto login;
  login.title = "Loopback shop";
  login.urls = {site.origin() + "/login"};
  login.username = "alice@example.com";
  login.password = nb_base::SecretString("p4ss w\xc3\xb6rd & \"more\"");
  ok(core->save_item(login));

  ScriptedPrompter prompter;
  std::vector<std::string> shownWords;
  prompter.then([&](const Prompt& p) -> std::optional<PromptAnswer> {
    // The words the extension derived, beside the ones the prompt shows.
    if (!waitLong([&] { return site.words().has_value(); })) return PromptAnswer{kSecondButton, 0};
    shownWords = *site.words();
    std::string joined;
    for (const auto& w : shownWords)
      joined += (joined.empty() ? "" : "  ") + w;
    EXPECT_NE(p.informative.find("\n\n" + joined + "\n\n"), std::string::npos) << p.informative;
    return PromptAnswer{kFirstButton, 0};
  });
  BrowserIntegration::Options o;
  o.hosts = {
      host, home, {kExtensionId, "aaaabbbbccccddddeeeeffffgggghhhh"}, "browser@nimbrale.org"};
  o.socketDir = (dir / "ipc").string();
  o.pairingsFile = dir / "browser-pairings.json";
  o.pairingKeys = std::make_shared<nb_bridge::MemoryPairingKeyStore>();
  o.authenticate = [](std::string) -> nb_kit::Task<bool> { co_return true; };
  BrowserIntegration browser([&] { return core->is_locked(); }, [] {}, nullptr, prompter, o);
  browser.start(core);
  ASSERT_TRUE(browser.bridge()) << browser.problem().value_or("");
  ASSERT_EQ(browser.registeredBrowsers(), std::vector<std::string>{"Chromium"});

  Chromium chromium(home, writeExtension(dir.path(), site.origin()), site.origin() + "/login",
                    dir / "ipc", dir / "chromium.log");
  ASSERT_TRUE(chromium.running());
  ASSERT_TRUE(waitLong([&] { return site.posted().has_value() || !site.log().empty(); }))
      << "the extension never filled the page\n"
      << tail(dir / "chromium.log");
  ASSERT_TRUE(site.posted()) << site.log();
  EXPECT_EQ(*site.posted(), std::make_pair(std::string("alice@example.com"),
                                           std::string("p4ss w\xc3\xb6rd & \"more\"")));
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].message, "Connect Chromium test to Nimbrale?");
  ASSERT_EQ(browser.pairings().size(), 1u);
  EXPECT_EQ(browser.pairings()[0].words, shownWords);
}

}  // namespace
}  // namespace nb_app
