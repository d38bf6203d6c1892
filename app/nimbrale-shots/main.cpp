// nimbrale-shots <directory>: draws the application's windows and prompts, light and dark, to
// PNG files, over the in-memory parts (no vault file, no keyring). Run it under a display
// (xvfb-run) to see what users see.
#include <cstdio>
#include <filesystem>
#include <functional>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QStyle>
#include <QWidget>

#include "nb_app/appearance.hpp"
#include "nb_app/browser_settings.hpp"
#include "nb_app/prompter.hpp"
#include "nb_ffi/vault_core.hpp"

namespace fs = std::filesystem;
using namespace nb_app;

namespace {

// Prompts are never run here: a Prompter that answers nothing.
class SilentPrompter : public Prompter {
 public:
  void activate() override {}
  PromptAnswer run(const Prompt&) override { return {kSecondButton, 0}; }
  void abort() override {}
};

struct Shots {
  fs::path dir;
  std::string appearance;
  int written = 0;

  void save(QWidget* widget, const std::string& name) {
    widget->adjustSize();
    widget->show();
    QApplication::processEvents();
    const QString file =
        QString::fromStdString((dir / (name + "-" + appearance + ".png")).string());
    if (widget->grab().save(file)) ++written;
    widget->close();
  }
  void prompt(const Prompt& p, const std::string& name) {
    QDialog* dialog = DialogPrompter::build(p, nullptr);
    save(dialog, name);
    delete dialog;
  }
};

const std::vector<std::string> kWords = {"acid", "bulb", "cork", "dune", "echo", "fawn"};

void prompts(Shots& shots) {
  shots.prompt({"Connect Nimbrale for Chrome to Nimbrale?",
                "Check that the browser extension shows these same six words:\n\nacid  bulb  cork  "
                "dune  echo  fawn\n\nIf they differ, or you didn't just start this, choose Don't "
                "Connect.",
                {"Connect", "Don't Connect"},
                {}},
               "prompt-pairing");
  shots.prompt(
      {"Save this login for shop.example.com?", "Username: alice", {"Save", "Not Now"}, {}},
      "prompt-save");
  shots.prompt({"Remember that you sign in to news.example.com with GitHub?",
                "Account: alice\n\nNimbrale will offer \"Continue with GitHub\" next time.",
                {"Remember", "Not Now"},
                {}},
               "prompt-sign-in");
  shots.prompt({"Sign in to a.example.com with a passkey?",
                "Choose the account:",
                {"Sign In", "Not Now"},
                {"alice \u00b7 a.example.com", "bob \u00b7 Work account"}},
               "prompt-passkey-choice");
  shots.prompt(
      {"Save a passkey for b.example.com?",
       "Nimbrale keeps it with your logins and syncs it to your devices.\n\nAccount: carol",
       {"Save Passkey", "Use Another Device"},
       {}},
      "prompt-passkey-create");
  shots.prompt({"Unlock Nimbrale first",
                "Then open Settings > Browsers and choose Review to finish connecting Nimbrale for "
                "Chrome.",
                {},
                {}},
               "prompt-notice");
}

void browsers(Shots& shots, const fs::path& scratch) {
  SilentPrompter prompter;
  fs::create_directories(scratch / "home/.config/google-chrome");
  fs::create_directories(scratch / "home/.config/BraveSoftware/Brave-Browser");
  fs::create_directories(scratch / "home/.mozilla");
  BrowserIntegration::Options options;
  options.hosts = NativeHostSettings::current();
  options.hosts.home = scratch / "home";
  options.hosts.hostPath = QCoreApplication::applicationFilePath().toStdString();
  options.socketDir = (scratch / ("ipc-" + shots.appearance)).string();
  options.pairingsFile = scratch / "browser-pairings.json";
  options.pairingKeys = std::make_shared<nb_bridge::MemoryPairingKeyStore>();

  BrowserIntegration running([] { return false; }, [] {}, nullptr, prompter, options);
  running.start(nb_ffi::VaultCore::new_in_memory());
  BrowserSettingsSection available(running);
  available.setMinimumWidth(560);
  shots.save(&available, "browsers-available");

  running.setPendingPairing(BrowserPairingRequest{"p", "Nimbrale for Chrome", "c", kWords});
  running.setPairings({{"a", "Firefox", "moz", kWords, 1797768000},
                       {"b", "Brave", "chrome-extension://x/", kWords, 1797000000}});
  shots.save(&available, "browsers-paired");

  BrowserIntegration second([] { return false; }, [] {}, nullptr, prompter, options);
  second.start(nb_ffi::VaultCore::new_in_memory());
  BrowserSettingsSection problem(second);
  problem.setMinimumWidth(560);
  shots.save(&problem, "browsers-problem");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: nimbrale-shots <directory>\n", stderr);
    return 2;
  }
  QApplication app(argc, argv);
  applyBodyFont(app);
  const QString systemStyle = app.style()->name();
  const fs::path dir = argv[1];
  fs::create_directories(dir);
  const fs::path scratch = dir / ".scratch";
  int written = 0;
  for (const char* appearance : {"light", "dark"}) {
    applyAppearance(app, appearance, systemStyle);
    Shots shots{dir, appearance};
    prompts(shots);
    browsers(shots, scratch);
    written += shots.written;
  }
  fs::remove_all(scratch);
  std::printf("%d pictures in %s\n", written, dir.c_str());
  return written > 0 ? 0 : 1;
}
