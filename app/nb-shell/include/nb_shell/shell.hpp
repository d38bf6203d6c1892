// The program's two windows over one model: the main window (1080 by 680, its root rebuilt when
// the colour theme changes) with the Vault and Edit menus, and the one Settings window, opened
// by Ctrl+, and made on first use. The main window's scene phase goes to the model.
#pragma once

#include <functional>
#include <vector>

#include <QObject>
#include <QPointer>

#include "nb_design/appearance.hpp"

class QAction;
class QMainWindow;
class QWidget;

namespace nb_app {
class AppModel;
class ScenePhaseWatcher;
}  // namespace nb_app

namespace nb_shell {

class Look;

class Shell : public QObject {
 public:
  struct Parts {
    nb_app::AppModel* model = nullptr;
    Look* look = nullptr;
    // The contents of the two windows' roots, built anew on every theme change.
    std::function<QWidget*()> main;
    std::function<QWidget*()> settings;
    // The Edit menu's commands.
    std::vector<QAction*> editActions;
  };
  explicit Shell(Parts parts, QObject* parent = nullptr);
  ~Shell() override;

  QMainWindow* mainWindow() const { return main_; }
  nb_design::WindowRoot* mainRoot() const { return mainRoot_; }
  // Null until first opened.
  nb_design::WindowRoot* settingsWindow() const { return settings_; }
  QAction* lockAction() const { return lock_; }
  QAction* settingsAction() const { return openSettings_; }
  QAction* quitAction() const { return quit_; }

  void openSettings();

 private:
  Parts parts_;
  QMainWindow* main_;
  nb_design::WindowRoot* mainRoot_;
  QPointer<nb_design::WindowRoot> settings_;
  QAction* lock_;
  QAction* openSettings_;
  QAction* quit_;
  nb_app::ScenePhaseWatcher* phase_;
};

}  // namespace nb_shell
