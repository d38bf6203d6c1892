/*
 * Builds the main window and its menus at once and the Settings window on demand, each around a
 * WindowRoot whose content comes from a callback. The menu actions lead to the model, to
 * openSettings() or to the application's quit, and a Look, where one is given, recolours or
 * rebuilds both roots.
 */
#include "nb_shell/shell.hpp"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

#include "nb_app/app_model.hpp"
#include "nb_app/scene_phase.hpp"
#include "nb_design/appearance.hpp"
#include "nb_shell/look.hpp"

namespace nb_shell {

Shell::Shell(Parts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {
  main_ = new QMainWindow;
  main_->setObjectName(QStringLiteral("mainWindow"));
  main_->setWindowTitle(QStringLiteral("Nimbrale"));
  main_->resize(1080, 680);
  mainRoot_ = new nb_design::WindowRoot(parts_.main);
  mainRoot_->setObjectName(QStringLiteral("mainRoot"));
  main_->setCentralWidget(mainRoot_);
  if (parts_.look) parts_.look->follow(mainRoot_);

  nb_app::AppModel* model = parts_.model;
  auto* vault = main_->menuBar()->addMenu(QStringLiteral("&Vault"));
  lock_ = vault->addAction(QStringLiteral("Lock Vault"));
  lock_->setShortcut(QKeySequence(QStringLiteral("Ctrl+L")));
  connect(lock_, &QAction::triggered, model, [model] { model->lock(true); });
  openSettings_ = vault->addAction(QStringLiteral("Settings\u2026"));
  openSettings_->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
  // Works whichever window is active. The other two shortcuts keep Qt's window context, so
  // openSettings() must add their actions to its window.
  openSettings_->setShortcutContext(Qt::ApplicationShortcut);
  openSettings_->setMenuRole(QAction::PreferencesRole);
  connect(openSettings_, &QAction::triggered, this, &Shell::openSettings);
  vault->addSeparator();
  quit_ = vault->addAction(QStringLiteral("Quit Nimbrale"));
  quit_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
  // Queued, so that quit() runs from the event loop once the menu has finished handling the click.
  connect(quit_, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);
  if (!parts_.editActions.empty()) {
    auto* edit = main_->menuBar()->addMenu(QStringLiteral("&Edit"));
    // The menu only shows these actions; they still belong to whoever made them.
    for (QAction* action : parts_.editActions)
      edit->addAction(action);
  }

  phase_ = new nb_app::ScenePhaseWatcher(
      main_, [model](nb_app::ScenePhase p) { model->scenePhaseChanged(p); }, this);
}

// settings_ may be null here, which delete allows. mainRoot_ and the menus go with main_, while
// phase_, a child of the Shell, goes after both windows.
Shell::~Shell() {
  delete settings_;
  delete main_;
}

void Shell::openSettings() {
  if (!settings_) {
    settings_ = new nb_design::WindowRoot(parts_.settings);
    settings_->setObjectName(QStringLiteral("settingsRoot"));
    settings_->setWindowTitle(QStringLiteral("Settings"));
    // Ctrl+, and the other commands work from the Settings window too.
    settings_->addActions({lock_, openSettings_, quit_});
    if (parts_.look) parts_.look->follow(settings_);
    // The size its content asked for, before the layout took it in.
    if (QWidget* content = settings_->content()) settings_->resize(content->size());
  }
  // On a window already open behind another, show() changes nothing; the next two calls bring it
  // forward.
  settings_->show();
  settings_->raise();
  settings_->activateWindow();
}

}  // namespace nb_shell
