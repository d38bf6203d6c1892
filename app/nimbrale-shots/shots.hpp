// The screenshot program's registry: each shot builds a widget, drawn in a theme and a scheme
// and saved as <name>-<theme>-<scheme>.png.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QSize>
#include <QWidget>

namespace nimbrale_shots {

struct Shot {
  std::string name;
  QSize size;
  std::function<QWidget*()> build;
  // Every theme, not only the default one.
  bool allThemes = false;
};

void addGalleryShots(std::vector<Shot>& shots);

}  // namespace nimbrale_shots
