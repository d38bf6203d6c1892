#include "nb_app/appearance.hpp"

#include <memory>

#include <QApplication>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>

namespace nb_app {

QPalette lightPalette() {
  QPalette p = std::unique_ptr<QStyle>(QStyleFactory::create("Fusion"))->standardPalette();
  p.setColor(QPalette::Highlight, QColor(0x2e, 0x7d, 0x5b));
  return p;
}

QPalette darkPalette() {
  QPalette p;
  const QColor window(0x1e, 0x1f, 0x22), base(0x2a, 0x2c, 0x30), text(0xe8, 0xe8, 0xea);
  const QColor dim(0x70, 0x72, 0x77);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(0x2b, 0x2d, 0x31));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Light, QColor(0x3a, 0x3c, 0x41));
  p.setColor(QPalette::Midlight, QColor(0x33, 0x35, 0x39));
  p.setColor(QPalette::Mid, QColor(0x26, 0x27, 0x2b));
  p.setColor(QPalette::Dark, QColor(0x12, 0x13, 0x15));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9c, 0xa1));
  p.setColor(QPalette::Highlight, QColor(0x2e, 0x7d, 0x5b));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, QColor(0x6f, 0xc8, 0x9f));
  for (auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText}) {
    p.setColor(QPalette::Disabled, role, dim);
  }
  return p;
}

void applyAppearance(QApplication& app, std::string_view appearance, const QString& systemStyle) {
  if (appearance == "light" || appearance == "dark") {
    app.setStyle(QStyleFactory::create("Fusion"));
    QApplication::setPalette(appearance == "dark" ? darkPalette() : lightPalette());
  } else {
    app.setStyle(QStyleFactory::create(systemStyle));
    QApplication::setPalette(app.style()->standardPalette());
  }
}

void applyBodyFont(QApplication&) {
  QFont font("Inter");
  font.setPixelSize(15);
  QApplication::setFont(font);
}

QColor dangerColor(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() < 128 ? QColor(0xff, 0x6b, 0x6b)
                                                           : QColor(0xc6, 0x28, 0x28);
}

}  // namespace nb_app
