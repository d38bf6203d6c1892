// The memory benchmark's nimbrale: the program's windows over the model that makeModel() gives
// (the vault of XDG_DATA_HOME), unlocked with the master password and the Secret Key read from
// standard input, as keepassxc --pw-stdin is; prints "listed" once the vault window's list holds
// every item.
#include <cstdio>
#include <iostream>
#include <string>

#include <QApplication>
#include <QMainWindow>

#include "nb_app/make_model.hpp"
#include "nb_design/appearance.hpp"
#include "nb_shell/program.hpp"
#include "nb_shell/shell.hpp"
#include "nb_shell/start_up.hpp"
#include "nb_vault/item_list.hpp"
#include "nb_vault/vault_window.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: bench_nimbrale_listed <items>\n", stderr);
    return 2;
  }
  const int items = std::stoi(argv[1]);
  std::string password, secretKey;
  std::getline(std::cin, password);
  std::getline(std::cin, secretKey);
  QApplication app(argc, argv);
  const QPalette platform = QApplication::palette();
  nb_shell::prepareApplication(app);
  nb_app::DialogPrompter prompter;
  nb_app::AppModel* model = nb_app::makeModel(prompter);
  nb_shell::Program* program = nb_shell::Program::make(*model, platform);
  prompter.setParent(program->shell().mainWindow());
  program->shell().mainWindow()->show();

  bool listed = false;
  const auto check = [&] {
    auto* window = program->shell().mainRoot()->findChild<nb_vault::VaultWindow*>();
    if (listed || !window || window->list()->model()->rowCount() != items) return;
    listed = true;
    std::puts("listed");
    std::fflush(stdout);
  };
  // After the windows have taken the change.
  for (auto signal : {&nb_app::AppModel::itemsChanged, &nb_app::AppModel::isLockedChanged})
    QObject::connect(model, signal, &app, check, Qt::QueuedConnection);
  QObject::connect(model, &nb_app::AppModel::errorMessageChanged, &app, [&] {
    if (model->errorMessage()) std::fprintf(stderr, "%s\n", model->errorMessage()->c_str());
  });
  const auto unlock = [&] {
    [](nb_app::AppModel* m, std::string p, std::string k) -> QCoro::Task<void> {
      co_await m->unlock(nb_kit::SecretString(p), nb_kit::SecretString(k));
    }(model, password, secretKey);
  };
  if (model->started()) {
    unlock();
  } else {
    QObject::connect(model, &nb_app::AppModel::startedChanged, &app, unlock,
                     Qt::SingleShotConnection);
  }
  return app.exec();
}
