// The AutoFill screens in the application's design system: its faces and the style that draws
// with the palette, once per process, and a screen's palette and default font.
#pragma once

#include "nb_design/theme.hpp"

class QWidget;

namespace nb_autofill::design {

using nb_design::NBColorTheme;
using nb_design::Scheme;

// The faces, the symbol font and the style that draws every control with the palette.
void registerBundledFonts();
// The scheme the system's palette shows.
Scheme systemScheme();
// A screen in the theme and scheme, in the body face.
void style(QWidget* screen, NBColorTheme theme, Scheme scheme);

}  // namespace nb_autofill::design
