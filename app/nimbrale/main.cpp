// nimbrale: the application. One model for the life of the process, the main window (rebuilt
// when the colour theme changes) and the Settings window, the menu commands, and the scene
// phase that the auto-lock rules follow.
#include <cstdio>
#include <cstdlib>

#include <QAction>
#include <QApplication>
#include <QFileSystemWatcher>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QStyle>

#include "nb_app/appearance.hpp"
#include "nb_app/make_model.hpp"
#include "nb_app/placeholders.hpp"
#include "nb_app/scene_phase.hpp"
#include "nb_app/themes.hpp"
#include "nb_kit_core/bootstrap.hpp"

namespace {

namespace bs = nb_kit_core::bootstrap;
using nb_app::AppModel;

bool hasDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && *platform != '\0') return true;
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// "light" and "dark" force Fusion with its palette; "system" leaves the platform's look.
void applyStoredAppearance(QApplication& app, const QString& systemStyle) {
  nb_app::applyAppearance(
      app, bs::standardDefaults()->string(AppModel::kAppearanceKey).value_or("system"),
      systemStyle);
}

std::string colorTheme() {
  const auto stored = bs::sharedDefaults()->string(AppModel::kColorThemeKey);
  return stored && nb_app::isColorTheme(*stored) ? *stored
                                                 : std::string(nb_app::kDefaultColorTheme);
}

}  // namespace

int main(int argc, char** argv) {
  if (!hasDisplay()) {
    std::fputs(
        "nimbrale: no graphical display was found (DISPLAY and WAYLAND_DISPLAY are not set).\n"
        "Start Nimbrale from a desktop session, or under a virtual display such as "
        "`xvfb-run nimbrale`.\n",
        stderr);
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("Nimbrale");
  QApplication::setDesktopFileName("org.nimbrale.Nimbrale");
  nb_app::applyBodyFont(app);
  const QString systemStyle = app.style()->name();

  QMainWindow window;
  window.setWindowTitle("Nimbrale");
  window.resize(1080, 680);
  nb_app::DialogPrompter prompter(&window);
  AppModel* model = nb_app::makeModel(prompter);  // lives as long as the process

  std::string theme = colorTheme();
  const auto buildRoot = [&] { window.setCentralWidget(new nb_app::RootView(*model)); };
  applyStoredAppearance(app, systemStyle);
  buildRoot();

  // The look follows the stored settings, whoever writes them.
  QFileSystemWatcher watcher;
  for (const auto& defaults : {bs::sharedDefaults(), bs::standardDefaults()}) {
    if (auto* file = dynamic_cast<nb_kit::FileDefaults*>(defaults.get())) {
      watcher.addPath(QString::fromStdString(file->file().parent_path().string()));
    }
  }
  QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &window, [&] {
    applyStoredAppearance(app, systemStyle);
    if (const std::string now = colorTheme(); now != theme) {
      theme = now;
      buildRoot();
      if (QWidget* settings = nb_app::settingsWindow(*model); settings->isVisible()) {
        settings->close();
        settings->deleteLater();
        nb_app::settingsWindow(*model)->show();
      }
    }
  });

  auto* vault = window.menuBar()->addMenu("&Vault");
  auto* lock = vault->addAction("Lock Vault");
  lock->setShortcut(QKeySequence("Ctrl+L"));
  QObject::connect(lock, &QAction::triggered, model, [model] { model->lock(true); });
  auto* settings = vault->addAction("Settings\u2026");
  settings->setShortcut(QKeySequence("Ctrl+,"));
  settings->setMenuRole(QAction::PreferencesRole);
  QObject::connect(settings, &QAction::triggered, model, [model] {
    QWidget* w = nb_app::settingsWindow(*model);
    w->show();
    w->raise();
    w->activateWindow();
  });
  vault->addSeparator();
  auto* quit = vault->addAction("Quit Nimbrale");
  quit->setShortcut(QKeySequence::Quit);
  QObject::connect(quit, &QAction::triggered, &app, &QApplication::quit);

  nb_app::ScenePhaseWatcher phase(&window,
                                  [model](nb_app::ScenePhase p) { model->scenePhaseChanged(p); });
  window.show();
  return app.exec();
}
