// The reference of the start-up benchmark: a Qt Widgets window of nimbrale's size, nothing in it.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.resize(1080, 680);
  window.show();
  return app.exec();
}
