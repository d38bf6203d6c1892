/*
 * Tells a callback when a window moves between active, inactive and background. Window events and
 * changes of the application's state both lead to update(), which works out the phase afresh and
 * reports it if it differs from the last one. The first phase is stored without a call.
 */
#include "nb_app/scene_phase.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

namespace nb_app {

ScenePhaseWatcher::ScenePhaseWatcher(QWidget* window, std::function<void(ScenePhase)> changed,
                                     QObject* parent)
    : QObject(parent), window_(window), changed_(std::move(changed)) {
  window->installEventFilter(this);
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &ScenePhaseWatcher::update);
  update();
}

bool ScenePhaseWatcher::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
      // After the event: the window's state is then the new one.
      QMetaObject::invokeMethod(this, &ScenePhaseWatcher::update, Qt::QueuedConnection);
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void ScenePhaseWatcher::update() {
  if (!window_) return;
  // The first value is the one the window has once shown.
  if (!phase_ && !window_->isVisible()) return;
  ScenePhase now = ScenePhase::inactive;
  // Hidden or minimised counts as background even while another window keeps the application
  // active. Visible without the application being active is inactive.
  if (!window_->isVisible() || window_->isMinimized()) {
    now = ScenePhase::background;
  } else if (QGuiApplication::applicationState() == Qt::ApplicationActive) {
    now = ScenePhase::active;
  }
  const bool first = !phase_;
  if (phase_ == now) return;
  phase_ = now;
  if (!first && changed_) changed_(now);
}

}  // namespace nb_app
