// A second reference of the start-up benchmark: the bare window with a little text in it (a
// heading, a line, a field and a button in Qt's default font), so that the figure shows what
// drawing any text at all costs a Qt program's start (fontconfig's set-up, the font engines).
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  auto* heading = new QLabel(QStringLiteral("Unlock Nimbrale"));
  QFont font = heading->font();
  font.setPixelSize(22);
  font.setBold(true);
  heading->setFont(font);
  layout->addWidget(heading);
  layout->addWidget(new QLabel(QStringLiteral("Enter your master password")));
  layout->addWidget(new QLineEdit);
  layout->addWidget(new QPushButton(QStringLiteral("Unlock")));
  window.setCentralWidget(content);
  window.resize(1080, 680);
  window.show();
  return app.exec();
}
