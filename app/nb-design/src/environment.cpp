/*
 * Holds the process-wide settings that widgets consult: theme, scheduler, clock, app activity,
 * reduced motion and clipboard. Where a caller has set a source or replacement, the getter uses
 * it; otherwise it falls back to a default. Activity and motion changes are announced by signals,
 * while the other setters emit nothing.
 */
#include "nb_design/environment.hpp"

#include <QGuiApplication>

#include "nb_kit_platform/secure_clipboard.hpp"

namespace nb_design {

Environment& Environment::shared() {
  static Environment* instance = new Environment;  // lives as long as the process
  return *instance;
}

Environment::Environment() {
  // The connection needs a QGuiApplication to exist by the first shared() call.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QObject::connect(app, &QGuiApplication::applicationStateChanged, this, [this] {
      // An override hides the platform's state, so changes beneath it are not announced.
      if (!appActive_) Q_EMIT activityChanged();
    });
  }
}

NBColorTheme Environment::theme() const {
  if (!themeSource_) return NBColorTheme::spruce;
  const auto stored = themeSource_();
  if (!stored) return NBColorTheme::spruce;
  return colorTheme(*stored).value_or(NBColorTheme::spruce);
}

void Environment::setThemeSource(std::function<std::optional<std::string>()> source) {
  themeSource_ = std::move(source);
}

nb_kit_platform::Scheduler& Environment::scheduler() const {
  return scheduler_ ? *scheduler_ : nb_kit_platform::BootScheduler::forThisThread();
}
// The scheduler is borrowed and must outlive its use here; null brings back the thread's own.
void Environment::setScheduler(nb_kit_platform::Scheduler* scheduler) {
  scheduler_ = scheduler;
}

nb_kit_platform::WallTime Environment::now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}
void Environment::setClock(nb_kit_platform::WallClock clock) {
  clock_ = std::move(clock);
}

bool Environment::appActive() const {
  if (appActive_) return *appActive_;
  return QGuiApplication::applicationState() == Qt::ApplicationActive;
}
void Environment::overrideAppActive(std::optional<bool> active) {
  // Compares effective states, so overriding with the value already in force emits nothing.
  const bool before = appActive();
  appActive_ = active;
  if (appActive() != before) Q_EMIT activityChanged();
}

void Environment::setReduceMotion(bool on) {
  if (reduceMotion_ == on) return;
  reduceMotion_ = on;
  Q_EMIT motionChanged();
}

nb_kit_platform::SecureClipboard& Environment::clipboard() const {
  return clipboard_ ? *clipboard_ : nb_kit_platform::SecureClipboard::shared();
}
void Environment::setClipboard(nb_kit_platform::SecureClipboard* clipboard) {
  clipboard_ = clipboard;
}

}  // namespace nb_design
