// What the program does before its windows: the check for a display, the application's name,
// style and fonts, a clean end on the session's signals, and the removal of what an interrupted
// export left behind.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "nb_ffi/exported.hpp"

class QApplication;
class QObject;
namespace nb_kit {
class VaultService;
}

namespace nb_shell {

// What needs no QApplication, begun on threads of its own before the QApplication is made
// (which, connecting to the display and loading the platform plugin, takes the first ten
// milliseconds or so alone): fontconfig's set-up with the design system's faces looked up, and
// the opening of the vault file.
class EarlyStart {
 public:
  EarlyStart();
  // Waits for the fonts: before prepareApplication().
  void waitForFonts();
  // The service over the vault file opened meanwhile (or its stand-in, as makeModel() would
  // make it); once, on the main thread, where its keyring and the system's authority live.
  std::shared_ptr<nb_kit::VaultService> vault();

 private:
  std::future<void> fonts_;
  std::future<std::expected<nb_ffi::exported::Core, nb_ffi::CoreError>> core_;
};

// Fills Qt's font database (fontconfig lists every face) on a thread of its own while the main
// thread goes on, once the QApplication is made: the first text laid out would fill it otherwise.
// The future is kept while the QApplication lives: its end waits for the thread.
[[nodiscard]] std::future<void> fillFontDatabase();

// Makes the first screen's fonts on this thread (Qt keeps them per thread), one each time the
// event loop turns, so that they are made while the program waits for its model rather than when
// its window is first shown; until `wanted` says no (the window shown makes those left).
void prepareFirstScreenFonts(QObject* context, std::function<bool()> wanted);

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
