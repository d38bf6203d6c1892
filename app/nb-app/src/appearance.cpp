/*
 * Picks a lighter red when the window colour's lightness is below 128, else a darker one.
 */
#include "nb_app/appearance.hpp"

namespace nb_app {

QColor dangerColor(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() < 128 ? QColor(0xff, 0x6b, 0x6b)
                                                           : QColor(0xc6, 0x28, 0x28);
}

}  // namespace nb_app
