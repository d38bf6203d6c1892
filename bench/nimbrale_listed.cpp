// The memory benchmark's nimbrale: the program's main window over the model that makeModel()
// gives (the vault of XDG_DATA_HOME), unlocked with the master password and the Secret Key read
// from standard input, as keepassxc --pw-stdin is; prints "listed" once every item is listed.
#include <cstdio>
#include <iostream>
#include <string>

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include "nb_app/appearance.hpp"
#include "nb_app/make_model.hpp"
#include "nb_app/placeholders.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: bench_nimbrale_listed <items>\n", stderr);
    return 2;
  }
  const std::size_t items = std::stoul(argv[1]);
  std::string password, secretKey;
  std::getline(std::cin, password);
  std::getline(std::cin, secretKey);
  QApplication app(argc, argv);
  nb_app::applyBodyFont(app);
  QMainWindow window;
  window.resize(1080, 680);
  nb_app::DialogPrompter prompter(&window);
  nb_app::AppModel* model = nb_app::makeModel(prompter);
  window.setCentralWidget(new nb_app::RootView(*model));
  window.show();
  QObject::connect(model, &nb_app::AppModel::itemsChanged, &app, [&] {
    if (model->items().size() == items) std::puts("listed"), std::fflush(stdout);
  });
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
