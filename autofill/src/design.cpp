#include "nb_autofill/design.hpp"

#include <QApplication>
#include <QStyleFactory>
#include <QWidget>

#include "nb_design/typography.hpp"

namespace nb_autofill::design {

void registerBundledFonts() {
  static bool done = false;
  if (done) return;
  done = true;
  nb_design::registerAppFonts();
  // Fusion draws every control with the palette, so the theme reaches them all.
  if (auto* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
}

Scheme systemScheme() {
  return nb_design::schemeOf(QGuiApplication::palette());
}

void style(QWidget* screen, NBColorTheme theme, Scheme scheme) {
  screen->setPalette(nb_design::palette(theme, scheme));
  screen->setAutoFillBackground(true);
  screen->setFont(nb_design::styleFont(nb_design::NBFont::body));
}

}  // namespace nb_autofill::design
