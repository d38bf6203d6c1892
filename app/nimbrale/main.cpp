// nimbrale: the application. One model for the life of the process, and the shell of windows
// over it.
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QMainWindow>

#include "nb_app/make_model.hpp"
#include "nb_app/placeholders.hpp"
#include "nb_design/appearance.hpp"
#include "nb_kit_core/bootstrap.hpp"
#include "nb_shell/look.hpp"
#include "nb_shell/shell.hpp"
#include "nb_shell/start_up.hpp"

int main(int argc, char** argv) {
  if (const auto problem = nb_shell::displayProblem(std::getenv)) {
    std::fputs(problem->c_str(), stderr);
    return 1;
  }
  QApplication app(argc, argv);
  const QPalette platform = QApplication::palette();
  nb_shell::prepareApplication(app);
  nb_shell::removeExportLeftovers();

  nb_app::DialogPrompter prompter;
  nb_app::AppModel* model = nb_app::makeModel(prompter);  // lives as long as the process
  namespace bs = nb_kit_core::bootstrap;
  nb_design::SettingsPortal portal;
  nb_shell::Look look(bs::standardDefaults(), bs::sharedDefaults(), &portal, platform);
  look.watchFiles();
  nb_shell::Shell shell({
      .model = model,
      .look = &look,
      .main = [model] { return new nb_app::RootView(*model); },
      .settings = [model] { return new nb_app::SettingsView(*model); },
      .editActions = {},
  });
  prompter.setParent(shell.mainWindow());
  shell.mainWindow()->show();
  return app.exec();
}
