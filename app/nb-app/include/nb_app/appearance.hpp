// The windows' look until the design system arrives: the body font, and light or dark forced by
// Fusion's palettes ("system" leaves the platform's own style).
#pragma once

#include <string_view>

#include <QPalette>
#include <QString>

class QApplication;

namespace nb_app {

QPalette lightPalette();
QPalette darkPalette();
// `appearance` is "system", "light" or "dark"; `systemStyle` the style the platform chose.
void applyAppearance(QApplication& app, std::string_view appearance, const QString& systemStyle);
// Inter at 15 pixels.
void applyBodyFont(QApplication& app);
// The colour of problems and destructive actions.
QColor dangerColor(const QPalette& palette);

}  // namespace nb_app
