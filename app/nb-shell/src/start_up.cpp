#include "nb_shell/start_up.hpp"

#include <QApplication>
#include <QStyleFactory>

#include "nb_design/typography.hpp"
#include "nb_sync_screens/export.hpp"

namespace nb_shell {

std::optional<std::string> displayProblem(const std::function<const char*(const char*)>& variable) {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = variable(name);
    if (value != nullptr && *value != '\0') return std::nullopt;
  }
  return "nimbrale: no graphical display was found (DISPLAY and WAYLAND_DISPLAY are not set).\n"
         "Start Nimbrale from a desktop session, or under a virtual display such as "
         "`xvfb-run nimbrale`.\n";
}

void prepareApplication(QApplication& app) {
  QApplication::setApplicationName(QStringLiteral("Nimbrale"));
  QApplication::setDesktopFileName(QStringLiteral("org.nimbrale.Nimbrale"));
  // The platform's own style may ignore the palettes the windows set.
  if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
  nb_design::registerAppFonts();
  // Menus and dialogs outside the window roots too.
  QApplication::setFont(nb_design::styleFont(nb_design::NBFont::body));
}

int removeExportLeftovers() {
  return nb_sync_screens::ExportFolder::removeLeftovers(
      nb_sync_screens::ExportFolder::runtimeDir());
}

}  // namespace nb_shell
