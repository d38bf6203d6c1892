// nimbrale: the application. One model for the life of the program, and the program's windows
// over it; both are freed before the process ends, the windows first, so that the model's browser
// bridge is stopped (its socket removed, its threads joined) rather than cut off by exit().
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QMainWindow>
#include <QThreadPool>

#include "nb_app/make_model.hpp"
#include "nb_shell/program.hpp"
#include "nb_shell/shell.hpp"
#include "nb_shell/start_up.hpp"

int main(int argc, char** argv) {
  if (const auto problem = nb_shell::displayProblem(std::getenv)) {
    std::fputs(problem->c_str(), stderr);
    return 1;
  }
  nb_shell::EarlyStart early;
  QApplication app(argc, argv);
  const auto fontDatabase = nb_shell::fillFontDatabase();
  const QPalette platform = QApplication::palette();
  early.waitForFonts();
  nb_shell::prepareApplication(app);
  nb_shell::quitOnTerminationSignals(app);
  nb_shell::removeExportLeftovers();

  nb_app::DialogPrompter prompter;
  std::unique_ptr<nb_app::AppModel> model(nb_app::makeModel(prompter, early.vault()));
  std::unique_ptr<nb_shell::Program> program;
  // The windows are built once the model knows the vault's state (built earlier, they would first
  // build the welcome page for a user who has an account), while the keyring is still asked;
  // shown once it said whether the Secret Key is kept (the unlock screen shows its field or not).
  // Meanwhile the first screen's fonts are made.
  bool shown = false;
  nb_shell::prepareFirstScreenFonts(&app, [&] { return !shown; });
  const auto showWindows = [&] {
    if (!model->stateKnown() || shown) return;
    if (!program) {
      program.reset(nb_shell::Program::make(*model, platform));
      prompter.setParent(program->shell().mainWindow());
    }
    if (!model->secretKeyChecked()) return;
    shown = true;
    program->shell().mainWindow()->show();
  };
  QObject::connect(model.get(), &nb_app::AppModel::stateKnownChanged, &app, showWindows);
  QObject::connect(model.get(), &nb_app::AppModel::secretKeyCheckedChanged, &app, showWindows);
  showWindows();
  const int status = app.exec();
  program.reset();
  model.reset();
  // A start-up step still off the main thread (a keyring call that quitting cancelled) resumes
  // here and finds the model gone, so that what its coroutine holds (the vault) is freed too.
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::sendPostedEvents();
  return status;
}
