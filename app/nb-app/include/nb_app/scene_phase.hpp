// The main window's scene phase, as the application's state and the window's visibility give
// it: background while the window is hidden or minimised, active while the application is,
// inactive otherwise. Reports changes only, never the first value.
#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>

#ifndef Q_MOC_RUN
#include "nb_app/app_model.hpp"
#endif

class QWidget;

namespace nb_app {

class ScenePhaseWatcher : public QObject {
  Q_OBJECT

 public:
  ScenePhaseWatcher(QWidget* window, std::function<void(ScenePhase)> changed,
                    QObject* parent = nullptr);
  std::optional<ScenePhase> phase() const { return phase_; }
  // Looks again (after a change of the window or of the application).
  void update();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> window_;
  std::function<void(ScenePhase)> changed_;
  std::optional<ScenePhase> phase_;
};

}  // namespace nb_app
