// nimbrale-app-shots <directory>: draws the program's windows as nimbrale shows them (welcome,
// new account, unlock, the vault with items, an item, Settings, a storage problem), its browser
// prompts and the Browsers section, light and dark, to PNG files, over the in-memory parts (no
// vault file, no keyring). Run it under a display (xvfb-run) to see what users see.
#include <cstdio>
#include <filesystem>
#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QTest>

#include "nb_app/app_model.hpp"
#include "nb_app/browser_settings.hpp"
#include "nb_app/prompter.hpp"
#include "nb_design/appearance.hpp"
#include "nb_ffi/vault_core.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_kit_platform/clock.hpp"
#include "nb_kit_platform/device_keys.hpp"
#include "nb_screens/root_view.hpp"
#include "nb_shell/program.hpp"
#include "nb_shell/shell.hpp"
#include "nb_shell/start_up.hpp"
#include "nb_vault/item_list.hpp"
#include "nb_vault/vault_window.hpp"

namespace fs = std::filesystem;
using namespace nb_app;

namespace {

// Prompts are never run here: a Prompter that answers nothing.
class SilentPrompter : public Prompter {
 public:
  void activate() override {}
  // The answer names the second button, which on the prompts drawn below is the one that declines
  // or turns elsewhere (Don't Connect, Not Now, Use Another Device), so a prompt that did get run
  // would agree to nothing.
  PromptAnswer run(const Prompt&) override { return {kSecondButton, 0}; }
  void abort() override {}
};

// Turns the event loop until `done` holds, for at most ten seconds.
template <class Done>
bool settle(Done done) {
  // qWaitFor tests the condition before it turns the loop, so one that already holds returns at
  // once; settle([] { return true; }) therefore amounts to the five rounds below.
  const bool ok = QTest::qWaitFor(done, 10000);
  // The condition can come true in the middle of a round. These extra rounds let the layout and
  // paint events it caused run before the caller goes on to grab a picture.
  for (int i = 0; i < 5; ++i)
    QApplication::processEvents();
  return ok;
}

// Holds the output folder, the appearance and the counts for one pass; main makes a new one for
// light and for dark and adds up the counts. It doesn't switch the look itself: here the
// appearance is a part of the file name, while Demo reads it to set the look.
struct Shots {
  fs::path dir;
  std::string appearance;
  int written = 0;
  int failed = 0;

  // With fit, the widget shrinks or grows to its size hint, which suits loose dialogs and
  // sections; the program's windows pass false to keep their own size. The name "welcome" in the
  // light pass becomes welcome-light.png. The widget is still shown on return, so a caller that is
  // done with it hides or deletes it.
  void save(QWidget* widget, const std::string& name, bool fit = true) {
    if (fit) widget->adjustSize();
    widget->show();
    settle([] { return true; });
    const QString file =
        QString::fromStdString((dir / (name + "-" + appearance + ".png")).string());
    if (widget->grab().save(file)) {
      ++written;
    } else {
      // A picture that can't be written doesn't stop the run: it is counted, and main turns the
      // count into exit status 1.
      ++failed;
      std::fprintf(stderr, "not written: %s\n", file.toLocal8Bit().constData());
    }
  }
  void prompt(const Prompt& p, const std::string& name) {
    // The dialog is built but not run, so nothing blocks waiting for an answer. It has no parent,
    // so it is deleted here once its picture is taken.
    QDialog* dialog = DialogPrompter::build(p, nullptr);
    save(dialog, name);
    delete dialog;
  }
};

// The same six words that the pairing prompt below spells out in its text; the Browsers section
// uses them for its pending request and its pairings.
const std::vector<std::string> kWords = {"acid", "bulb", "cork", "dune", "echo", "fawn"};

// The parts of each prompt are its title, its text, its buttons and the choices to pick from. Only
// the passkey sign-in has choices, and the final notice has neither choices nor buttons.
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
  // Browser profile folders under a made-up home, which options.hosts.home points at in place of
  // the user's own. Folders that exist already are left as they are, so the dark pass can reuse
  // those of the light one.
  fs::create_directories(scratch / "home/.config/google-chrome");
  fs::create_directories(scratch / "home/.config/BraveSoftware/Brave-Browser");
  fs::create_directories(scratch / "home/.mozilla");
  BrowserIntegration::Options options;
  options.hosts = NativeHostSettings::current();
  options.hosts.home = scratch / "home";
  options.hosts.hostPath = QCoreApplication::applicationFilePath().toStdString();
  // Named by appearance (ipc-light, ipc-dark), so that the two passes don't share a socket folder.
  options.socketDir = (scratch / ("ipc-" + shots.appearance)).string();
  options.pairingsFile = scratch / "browser-pairings.json";
  options.pairingKeys = std::make_shared<nb_bridge::MemoryPairingKeyStore>();

  BrowserIntegration running([] { return false; }, [] {}, nullptr, prompter, options);
  running.start(nb_ffi::VaultCore::new_in_memory());
  BrowserSettingsSection available(running);
  // Set before save, whose adjustSize respects it: the section can't come out narrower than 560.
  available.setMinimumWidth(560);
  shots.save(&available, "browsers-available");

  // The section from the first picture is drawn again after its integration has changed, so this
  // picture also depends on the section following such changes.
  running.setPendingPairing(BrowserPairingRequest{"p", "Nimbrale for Chrome", "c", kWords});
  running.setPairings({{"a", "Firefox", "moz", kWords, 1797768000},
                       {"b", "Brave", "chrome-extension://x/", kWords, 1797000000}});
  shots.save(&available, "browsers-paired");

  // Started with the same options, socket folder included, while the first integration is still
  // alive. The problem picture depends on that overlap, so both have to stay in one scope.
  BrowserIntegration second([] { return false; }, [] {}, nullptr, prompter, options);
  second.start(nb_ffi::VaultCore::new_in_memory());
  BrowserSettingsSection problem(second);
  problem.setMinimumWidth(560);
  shots.save(&problem, "browsers-problem");
}

// The program over a model on the in-memory service, its stores in memory and no system
// services, in the shots' appearance.
struct Demo {
  // An unseeded Demo opens on the welcome screen and a seeded one reaches the vault; an openError
  // brings up the storage problem instead.
  Demo(bool seeded, const std::string& appearance,
       std::optional<nb_ffi::CoreError> openError = {}) {
    // Demo keeps no pointer to the service after the constructor, which lets the destructor watch
    // for the moment its last user lets go.
    auto vault = std::make_shared<nb_kit_memory::MockVaultService>(
        seeded, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), nullptr);
    AppModel::Environment e;
    // The environment holds plain pointers to this Demo's scheduler and prompter, so both must
    // outlive the model.
    e.scheduler = &scheduler;
    e.sharedDefaults = shared;
    e.vaultOpenError = [openError] { return openError; };
    e.loadDeviceKey =
        []() -> std::expected<std::shared_ptr<nb_kit::DeviceKey>, nb_kit::DeviceKeyError> {
      return std::make_shared<nb_kit_platform::EphemeralDeviceKey>(
          "7f0c2a8e-4b4d-4e5f-8a9b-0c1d2e3f4a5b");
    };
    e.deviceName = [] { return std::string("Ada's ThinkPad"); };
    // A connection name that was never opened gives a disconnected bus, so D-Bus calls fail
    // instead of reaching the desktop's services.
    e.systemBus = QDBusConnection(QString("no bus"));
    e.sessionBus = QDBusConnection(QString("no bus"));
    e.keyringAvailable = [] { return false; };
    e.prompter = &prompter;
    // Stored before the model and the Program are built, so that they find the appearance when
    // they start.
    standard->set("appearance", appearance);
    model = std::make_unique<AppModel>(vault, secretKeys, recheck, standard, std::move(e));
    settle([&] { return model->started(); });
    nb_shell::ProgramParts parts;
    parts.sharedDefaults = shared;
    parts.hostName = "Ada's ThinkPad";
    parts.platform = QApplication::palette();
    parts.scene = std::make_shared<nb_kit::MemoryDefaults>();
    program = std::make_unique<nb_shell::Program>(*model, std::move(parts));
  }
  ~Demo() {
    // Taken before the model goes, and weak so that it doesn't itself keep the service alive. The
    // Program was built on a reference to the model and so is torn down first.
    const std::weak_ptr<nb_kit::VaultService> vault = model->vaultPointer();
    program.reset();
    model.reset();
    settle([&] { return vault.expired(); });  // what the model left running ends
  }
  QMainWindow* window() const { return program->shell().mainWindow(); }
  nb_screens::RootView* root() const {
    return qobject_cast<nb_screens::RootView*>(program->shell().mainRoot()->content());
  }
  template <class W>
  W* find(const char* name = nullptr) const {
    // Without a name, this gives the first descendant of type W; with one, the first that also has
    // that object name. It is null when there is none.
    return window()->findChild<W*>(name ? QString(name) : QString());
  }

  SilentPrompter prompter;
  nb_kit_platform::ManualScheduler scheduler;
  std::shared_ptr<nb_kit::MemoryDefaults> standard = std::make_shared<nb_kit::MemoryDefaults>();
  std::shared_ptr<nb_kit::MemoryDefaults> shared = std::make_shared<nb_kit::MemoryDefaults>();
  std::shared_ptr<nb_kit_platform::InMemorySecretKeyStore> secretKeys =
      std::make_shared<nb_kit_platform::InMemorySecretKeyStore>();
  nb_kit::PasswordRecheck recheck{std::make_shared<nb_kit::MemoryDefaults>()};
  std::unique_ptr<AppModel> model;
  std::unique_ptr<nb_shell::Program> program;
};

// Each block ends its Demo before the next begins, so no two programs are alive together.
void windows(Shots& shots) {
  using nb_screens::RootScreen;
  {
    Demo demo(false, shots.appearance);
    shots.save(demo.window(), "welcome", false);
    if (auto* create = demo.find<QAbstractButton>("chooseCreate")) create->click();
    shots.save(demo.window(), "create-account", false);
  }
  {
    Demo demo(true, shots.appearance);
    settle([&] { return demo.root()->screen() == RootScreen::vault; });
    auto* vault = demo.find<nb_vault::VaultWindow>();
    // The rows can arrive after the vault screen does. Waiting for them keeps the picture from
    // showing an empty list, and the selection below needs at least one item.
    settle([&] { return vault->list()->model()->rowCount() > 0; });
    shots.save(demo.window(), "vault", false);
    vault->list()->setSelection(demo.model->items().front().id);
    shots.save(demo.window(), "vault-item", false);
    demo.program->shell().openSettings();
    shots.save(demo.program->shell().settingsWindow(), "settings", false);
    // save left the Settings window on screen; it is put away before the vault locks.
    demo.program->shell().settingsWindow()->hide();
    demo.model->lock(true);
    settle([&] { return demo.root()->screen() == RootScreen::unlock; });
    shots.save(demo.window(), "unlock", false);
  }
  {
    // The in-memory service itself is sound; the model learns of the error by asking
    // vaultOpenError.
    Demo demo(false, shots.appearance, nb_ffi::CoreError::invalid("unable to open database file"));
    shots.save(demo.window(), "storage-error", false);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before QApplication is made, so the usage line appears even without a display. Status
  // 2 means wrong arguments, 1 a failed run.
  if (argc != 2) {
    std::fputs("usage: nimbrale-app-shots <directory>\n", stderr);
    return 2;
  }
  QApplication app(argc, argv);
  nb_shell::prepareApplication(app);
  const fs::path dir = argv[1];
  fs::create_directories(dir);
  const fs::path scratch = dir / ".scratch";
  int written = 0;
  int failed = 0;
  for (const char* appearance : {"light", "dark"}) {
    Shots shots{dir, appearance};
    windows(shots);
    // The prompts and the section take the palette the last window's look left.
    prompts(shots);
    browsers(shots, scratch);
    written += shots.written;
    failed += shots.failed;
  }
  // Removed after both passes, when the integrations that used it are gone, since they are local
  // to browsers.
  fs::remove_all(scratch);
  std::printf("%d pictures in %s\n", written, dir.c_str());
  // A full run writes 32 pictures: seven windows, six prompts and three states of the Browsers
  // section, each in light and dark.
  return written > 0 && failed == 0 ? 0 : 1;
}
