// The colour of problems and destructive actions in the model's own widgets.
#pragma once

#include <QColor>
#include <QPalette>

namespace nb_app {

QColor dangerColor(const QPalette& palette);

}  // namespace nb_app
