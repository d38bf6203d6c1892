// nimbrale-app-shots <directory>: draws the application's placeholder windows and prompts, light and
// dark, to PNG files, over the in-memory parts (no vault file, no keyring). Run it under a display
// (xvfb-run) to see what users see.
#include <cstdio>
#include <filesystem>
#include <functional>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QStyle>
#include <QWidget>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "nb_app/app_model.hpp"
#include "nb_app/appearance.hpp"
#include "nb_app/browser_settings.hpp"
#include "nb_app/placeholders.hpp"
#include "nb_app/prompter.hpp"
#include "nb_ffi/vault_core.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_kit_platform/device_keys.hpp"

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

  void save(QWidget* widget, const std::string& name, bool fit = true) {
    if (fit) widget->adjustSize();
    widget->show();
    QApplication::processEvents();
    const QString file =
        QString::fromStdString((dir / (name + "-" + appearance + ".png")).string());
    if (widget->grab().save(file)) ++written;
    widget->hide();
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

// Turns the event loop until `done` holds, for at most ten seconds.
template <class Done>
bool settle(Done done) {
  const bool ok = QTest::qWaitFor(done, 10000);
  QApplication::processEvents();
  return ok;
}

// A model over the in-memory service, its stores in memory and no system services.
struct Demo {
  explicit Demo(bool seeded, Prompter& prompter, std::optional<nb_ffi::CoreError> openError = {}) {
    auto vault = std::make_shared<nb_kit_memory::MockVaultService>(
        seeded, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), nullptr);
    AppModel::Environment e;
    e.sharedDefaults = std::make_shared<nb_kit::MemoryDefaults>();
    e.vaultOpenError = [openError] { return openError; };
    e.loadDeviceKey =
        []() -> std::expected<std::shared_ptr<nb_kit::DeviceKey>, nb_kit::DeviceKeyError> {
      return std::make_shared<nb_kit_platform::EphemeralDeviceKey>(
          "7f0c2a8e-4b4d-4e5f-8a9b-0c1d2e3f4a5b");
    };
    e.systemBus = QDBusConnection(QString("no bus"));
    e.sessionBus = QDBusConnection(QString("no bus"));
    e.keyringAvailable = [] { return false; };
    e.prompter = &prompter;
    model = std::make_unique<AppModel>(vault, secretKeys, recheck,
                                       std::make_shared<nb_kit::MemoryDefaults>(), std::move(e));
    settle([&] { return model->started(); });
  }
  std::shared_ptr<nb_kit_platform::InMemorySecretKeyStore> secretKeys =
      std::make_shared<nb_kit_platform::InMemorySecretKeyStore>();
  nb_kit::PasswordRecheck recheck{std::make_shared<nb_kit::MemoryDefaults>()};
  std::unique_ptr<AppModel> model;
};

void windows(Shots& shots) {
  SilentPrompter prompter;
  {
    Demo demo(false, prompter);
    RootView root(*demo.model);
    root.resize(1080, 680);
    shots.save(&root, "create-account", false);
    root.findChild<QLineEdit*>("password")->setText("a long master password");
    root.findChild<QLineEdit*>("repeat")->setText("a long master password");
    root.findChild<QPushButton*>("create")->click();
    settle([&] {
      return root.findChild<QLabel*>("secretKey") != nullptr &&
             !root.findChild<QLabel*>("secretKey")->text().isEmpty();
    });
    shots.save(&root, "create-account-kit", false);
    root.findChild<QPushButton*>("continue")->click();
    settle([&] { return root.page() == RootView::Page::items; });
    shots.save(&root, "items-empty", false);
    demo.model->lock(true);
    settle([&] { return root.page() == RootView::Page::unlock; });
    shots.save(&root, "unlock", false);
  }
  {
    Demo demo(true, prompter);
    RootView root(*demo.model);
    root.resize(1080, 680);
    settle([&] { return demo.model->items().size() == 2; });
    shots.save(&root, "items", false);
    SettingsView settings(*demo.model);
    settings.resize(560, 560);
    shots.save(&settings, "settings", false);
  }
  {
    Demo demo(false, prompter, nb_ffi::CoreError::invalid("unable to open database file"));
    RootView root(*demo.model);
    root.resize(1080, 680);
    shots.save(&root, "storage-error", false);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: nimbrale-app-shots <directory>\n", stderr);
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
    windows(shots);
    written += shots.written;
  }
  fs::remove_all(scratch);
  std::printf("%d pictures in %s\n", written, dir.c_str());
  return written > 0 ? 0 : 1;
}
