// nimbrale-autofill-shots: draws every AutoFill screen (the gate's phases, the picker's states,
// passkey registration, configuration) in light and dark over the in-memory vault service, to
// PNG files in the directory named on the command line. Run it under xvfb-run.
#include <cstdio>
#include <functional>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include "nb_autofill/design.hpp"
#include "nb_autofill/widgets.hpp"
#include "nb_kit/defaults.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_kit_test/controlled_vault.hpp"

namespace {

using namespace nb_autofill;
using nb_kit::SecretString;

// Runs the event loop until the task has finished and returns its result, so a shot can prepare
// its vault in plain sequential code. The application object must exist by then.
template <class T>
T wait(nb_kit::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

// Runs what the event loop has queued, deferred deletions included.
void drain() {
  // One handled event may queue another, hence several passes. Deferred deletions are sent by hand
  // because processEvents leaves them pending when no event loop is running.
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Runs the event loop until `ready` holds (or a few seconds passed).
void settle(const std::function<bool()>& ready) {
  // Running out of time is not reported to the caller: whoever needs to know must ask `ready`
  // again, as main does before it saves a picture.
  QElapsedTimer clock;
  clock.start();
  while (!ready() && clock.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // The state may have changed only a moment ago, so the layout and paint events it queued are
  // handled before anyone looks at the widget.
  drain();
}

// What one shot draws from. main makes a new one for each shot, so a locked vault or a removed
// default does not reach the next picture. Screens hold references into it, so it must outlive
// them.
struct World {
  // A second, empty world a shot draws instead (no account, no logins).
  std::unique_ptr<World> other;
  // What a shot lets go after it was drawn, so that no call stays open.
  std::function<void()> finish = [] {};
  // Kept here as well as in the vault, so that a shot can make the next key request fail. The
  // initializer runs before the constructor body, which passes it on.
  std::shared_ptr<nb_kit::InMemoryLocalKeyStore> keys =
      std::make_shared<nb_kit::InMemoryLocalKeyStore>();
  std::shared_ptr<nb_kit_memory::MockVaultService> vault;
  AutoFillServices services;

  explicit World(bool seeded = true) {
    vault = std::make_shared<nb_kit_memory::MockVaultService>(seeded, keys, nullptr);
    services.secretKeys = std::make_shared<nb_kit_platform::InMemorySecretKeyStore>(
        SecretString(nb_kit_memory::MockVaultSettings::demonstration().demoSecretKey));
    services.recheck =
        std::make_shared<nb_kit::PasswordRecheck>(std::make_shared<nb_kit::MemoryDefaults>());
    // An unlock recorded as of now means the recheck is not yet due. The gate-recheck-due shot
    // removes this record to get the opposite state.
    services.recheck->recordPasswordUnlock(services.now());
  }
  // Saves one login and waits for the save. Without a user the username stays unset rather than
  // becoming an empty string.
  void add(const char* title, const char* url, std::optional<const char*> user, bool totp = false,
           bool favorite = false) {
    nb_kit::ItemDetail item;
    item.kind = nb_kit::ItemKind::login;
    item.title = title;
    if (user) item.username = *user;
    item.urls = {url};
    item.favorite = favorite;
    if (totp) item.totp = SecretString("JBFHX9CSUMMI2IFV");
    wait(vault->save(std::move(item)));
  }
};

// A screen and the condition it is drawn in.
using Drawn = std::pair<QWidget*, std::function<bool()>>;

// `make` brings the world into the wanted state and returns a widget without a parent, which main
// takes over, with the condition to wait for. It runs once per colour scheme.
struct Shot {
  const char* name;
  std::function<Drawn(World&)> make;
};

// User verification is off and the cancel callback is empty. Shots that stop at the gate leave out
// the content builder.
AutoFillGateWidget* gate(World& w, std::shared_ptr<nb_kit::VaultService> vault,
                         ScreenBuilder content = {}) {
  return new AutoFillGateWidget(std::move(vault), false, "Fill your password with Nimbrale", {},
                                w.services, std::move(content));
}

// The condition holds a bare pointer, so it may be called only while the widget lives.
auto phase(AutoFillGateWidget* g, AutoFillGate::Phase p) {
  return [g, p] { return g->gate().state().phase == p; };
}

// The gate builds the picker later, so the arguments are captured by value and only the world by
// reference. The search text is typed into the field before the picker is handed over; the shot is
// ready once the gate has content.
Drawn picker(World& w, std::vector<std::string> urls, bool codesOnly,
             std::optional<PasskeyListRequest> request, QString search = {}) {
  auto* g = gate(w, w.vault, [&w, urls, codesOnly, request, search] {
    auto p = std::make_unique<CredentialPickerWidget>(w.vault, urls, codesOnly, request,
                                                      [](CredentialPicker::Pick) {});
    if (!search.isEmpty()) p->findChild<QLineEdit*>("search")->setText(search);
    return p;
  });
  return {g, [g] { return g->content() != nullptr; }};
}

// One supported algorithm, a hash of 32 bytes and no excluded credentials.
PasskeyRegistrationRequest registrationRequest() {
  return {"github.com", "octocat", {1, 2, 3, 4}, nb_kit::Bytes(32, 7), {-7}, {}};
}

// The names become file names and must differ, or a later shot overwrites an earlier one. The 13
// entries in two schemes give 26 pictures.
const Shot kShots[] = {
    {"gate-checking",
     [](World& w) {
       // The account query is held open, which keeps the gate in its first phase. The picture is
       // due when exactly one call waits; `finish` then lets it go.
       auto held = std::make_shared<nb_kit_test::ControlledVault>(w.vault);
       held->hold("hasAccount");
       w.finish = [held] { held->release("hasAccount"); };
       return Drawn{gate(w, held), [held] { return held->waiting("hasAccount") == 1; }};
     }},
    {"gate-no-account",
     [](World& w) {
       // The empty world is stored in the outer one so that it lives as long as the screen drawn
       // from it.
       w.other = std::make_unique<World>(false);
       auto* g = gate(*w.other, w.other->vault);
       return Drawn{g, phase(g, AutoFillGate::Phase::noAccount)};
     }},
    {"gate-locked",
     [](World& w) {
       wait(w.vault->enableBiometricUnlock());
       wait(w.vault->lock());
       w.keys->setDenyNext(true);  // the prompt is dismissed: the button stays
       auto* g = gate(w, w.vault);
       return Drawn{g, [g] {
                      // The double negation asks that biometrics is available. Waiting for `busy`
                      // to clear as well keeps the picture from being taken while the dismissed
                      // prompt is still being handled.
                      return g->gate().state().phase == AutoFillGate::Phase::locked &&
                             !g->gate().state().busy && !g->gate().state().biometrics == false;
                    }};
     }},
    {"gate-wrong-password",
     [](World& w) {
       wait(w.vault->lock());
       auto* g = gate(w, w.vault);
       // The password is submitted only once the gate has finished its check and reached the
       // locked phase.
       settle(phase(g, AutoFillGate::Phase::locked));
       g->gate().setPassword(SecretString("not the password"));
       g->gate().submitPassword();
       return Drawn{g, [g] { return g->gate().state().message.has_value(); }};
     }},
    {"gate-recheck-due",
     [](World& w) {
       wait(w.vault->enableBiometricUnlock());
       wait(w.vault->lock());
       w.services.recheck->defaults().remove(nb_kit::PasswordRecheck::kLastUnlockKey);
       auto* g = gate(w, w.vault);
       return Drawn{g, phase(g, AutoFillGate::Phase::locked)};
     }},
    {"picker-list",
     [](World& w) {
       // Two logins for the requested host, two for other hosts, one of them without a username,
       // and a passkey for the same relying party put different kinds of rows into one picture.
       w.add("GitHub", "https://github.com/login", "octocat", true, true);
       w.add("GitHub (work)", "https://github.com", "mona@work.example");
       w.add("Mail", "https://mail.example.org", "ann@example.org", true);
       w.add("Router", "http://192.168.1.1", std::nullopt);
       wait(w.vault->createPasskey("github.com", {9, 9}, "octocat", nb_kit::Bytes(32, 1), {}));
       return picker(w, {"https://github.com/login"}, false,
                     PasskeyListRequest{"github.com", {}, nb_kit::Bytes(32, 2)});
     }},
    {"picker-all-items",
     [](World& w) { return picker(w, {"https://nowhere.example"}, false, std::nullopt); }},
    {"picker-search-none",
     [](World& w) {
       wait(w.vault->createPasskey("github.com", {9, 9}, "octocat", nb_kit::Bytes(32, 1), {}));
       return picker(w, {"https://github.com"}, false,
                     PasskeyListRequest{"github.com", {}, nb_kit::Bytes(32, 2)}, "zzz");
     }},
    {"picker-no-logins",
     [](World& w) {
       // The account is created but nothing is saved in it, which sets this state apart from
       // gate-no-account.
       w.other = std::make_unique<World>(false);
       wait(w.other->vault->createAccount(SecretString("correct horse battery")));
       return picker(*w.other, {"https://github.com"}, false, std::nullopt);
     }},
    {"picker-no-codes",
     [](World& w) { return picker(w, {"https://www.example.com"}, true, std::nullopt); }},
    {"registration-ready",
     [](World& w) {
       w.add("GitHub", "https://github.com", "octocat");
       w.add("GitHub (shared)", "https://github.com", std::nullopt);
       auto* g = gate(w, w.vault, [&w] {
         return std::make_unique<PasskeyRegistrationWidget>(
             w.vault, registrationRequest(), [] {}, [](RegistrationRefusal) {},
             [](std::optional<std::string>) -> nb_kit::Task<void> { co_return; });
       });
       // Content is null until the gate has passed. The cast holds because this gate's builder
       // makes no other type.
       return Drawn{g, [g] {
                      auto* r = g->content() ? static_cast<PasskeyRegistrationWidget*>(g->content())
                                             : nullptr;
                      return r && r->screen().state().ready;
                    }};
     }},
    {"registration-saving",
     [](World& w) {
       // The save ends only once the screen was drawn: the button keeps its progress indicator.
       auto saved = std::make_shared<QTimer>();
       saved->setSingleShot(true);
       // The hour is only longer than any shot takes. `finish` restarts the timer with 0, so the
       // waiting save resumes in the next drain instead of staying open.
       saved->setInterval(std::chrono::hours(1));
       w.finish = [saved] { saved->start(0); };
       auto* g = gate(w, w.vault, [&w, saved] {
         return std::make_unique<PasskeyRegistrationWidget>(
             w.vault, registrationRequest(), [] {}, [](RegistrationRefusal) {},
             [saved](std::optional<std::string>) -> nb_kit::Task<void> {
               const auto timer = saved;  // the frame keeps it, not the lambda
               timer->start();
               co_await *timer;
             });
       });
       // The registration screen exists only after the gate has passed, so the save has to wait
       // for it here, inside `make`.
       settle([g] {
         auto* r = g->content() ? static_cast<PasskeyRegistrationWidget*>(g->content()) : nullptr;
         return r && r->screen().state().ready;
       });
       static_cast<PasskeyRegistrationWidget*>(g->content())->screen().save();
       return Drawn{g, [] { return true; }};
     }},
    {"configuration",
     [](World&) {
       return Drawn{new AutoFillConfigurationWidget([] {}), [] { return true; }};
     }},
};

}  // namespace

int main(int argc, char** argv) {
  // Qt takes its own options, such as -platform, out of argc, so the arguments are counted after
  // this.
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: nimbrale-autofill-shots <directory>\n");
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  QDir().mkpath(dir.path());
  design::registerBundledFonts();
  int failures = 0;
  for (const auto scheme : {design::Scheme::light, design::Scheme::dark}) {
    for (const auto& shot : kShots) {
      World world;
      auto [drawn, ready] = shot.make(world);
      // Declared after the world, so that on any way out of the loop body the widget goes first.
      std::unique_ptr<QWidget> screen(drawn);
      design::style(screen.get(), design::NBColorTheme::spruce, scheme);
      screen->resize(420, 580);
      screen->show();
      settle(ready);
      const QString file = dir.filePath(
          QString("%1-%2.png").arg(shot.name, scheme == design::Scheme::light ? "light" : "dark"));
      // `ready` is asked again because settle also returns on a timeout. A failed shot is counted
      // and the rest are still drawn; the exit status is then 1.
      if (!ready() || !screen->grab().save(file)) {
        std::fprintf(stderr, "could not draw %s\n", file.toLocal8Bit().constData());
        ++failures;
      }
      // Every call the screen started ends before the next shot, so none is open at exit.
      world.finish();
      drain();
      // The first drain let released calls resume while their widget was alive; the one after this
      // runs the deletions the widget leaves behind.
      screen.reset();
      drain();
    }
  }
  return failures == 0 ? 0 : 1;
}
