// What the components take from outside: the stored theme, time, whether the application is
// active, reduce motion and the clipboard. One per process, on the main thread; the application
// wires it to its settings and monitors, tests to fakes.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QObject>

#include "nb_design/theme.hpp"
#include "nb_kit_platform/clock.hpp"

namespace nb_kit_platform {
class SecureClipboard;
}

namespace nb_design {

class Environment : public QObject {
  Q_OBJECT

 public:
  static Environment& shared();

  // The theme now: the stored "colorTheme" text, read afresh on every call; missing or unknown
  // is spruce.
  NBColorTheme theme() const;
  void setThemeSource(std::function<std::optional<std::string>()> source);

  nb_kit_platform::Scheduler& scheduler() const;
  void setScheduler(nb_kit_platform::Scheduler* scheduler);  // null: the boot-time one
  nb_kit_platform::WallTime now() const;
  void setClock(nb_kit_platform::WallClock clock);  // empty: the system's

  // The application is the active one: the platform's application state unless overridden.
  bool appActive() const;
  void overrideAppActive(std::optional<bool> active);

  bool reduceMotion() const { return reduceMotion_; }
  void setReduceMotion(bool on);

  nb_kit_platform::SecureClipboard& clipboard() const;
  void setClipboard(nb_kit_platform::SecureClipboard* clipboard);  // null: the shared one

 Q_SIGNALS:
  void activityChanged();
  void motionChanged();

 private:
  Environment();
  std::function<std::optional<std::string>()> themeSource_;
  nb_kit_platform::Scheduler* scheduler_ = nullptr;
  nb_kit_platform::WallClock clock_;
  std::optional<bool> appActive_;
  bool reduceMotion_ = false;
  nb_kit_platform::SecureClipboard* clipboard_ = nullptr;
};

inline Environment& env() {
  return Environment::shared();
}

}  // namespace nb_design
