// What the program does before its windows: the check for a display, the application's name,
// style and fonts, a clean end on the session's signals, and the removal of what an interrupted export left behind.
#pragma once

#include <functional>
#include <optional>
#include <string>

class QApplication;

namespace nb_shell {

// The message for a start without a display; nothing when QT_QPA_PLATFORM, DISPLAY or
// WAYLAND_DISPLAY names one. `variable` reads the environment.
std::optional<std::string> displayProblem(const std::function<const char*(const char*)>& variable);

// Names the application, sets the style that the design system's palettes draw in (Fusion) and
// registers its fonts.
void prepareApplication(QApplication& app);

// Turns SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C in a terminal) into quit(), so
// that the program ends as when its last window closes: the model freed, the browser bridge
// stopped and its socket removed.
void quitOnTerminationSignals(QApplication& app);

// Removes the backup folders of exports that a crash interrupted, from this user's runtime
// folder; the number removed.
int removeExportLeftovers();

}  // namespace nb_shell
