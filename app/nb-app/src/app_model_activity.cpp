// AppModel: what counts as activity, the idle loop, the system's sleep, session and screen-lock
// news, and the main window's scene phase.
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>

#include "model_support.hpp"
#include "nb_app/app_model.hpp"

namespace nb_app {

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";

// Runs detached from its caller: the QPointer, token and clock are copied into the coroutine's
// frame, while the scheduler is held by reference and must outlive the loop. The policy is asked
// once every 5 seconds, so an idle lock can come up to about 5 seconds after the limit is passed.
Task<void> idleLoop(QPointer<AppModel> self, nb_kit_platform::Scheduler& scheduler,
                    nb_kit_platform::CancelToken token, nb_kit_platform::WallClock clock) {
  using namespace std::chrono_literals;
  while (!token.cancelled()) {
    co_await scheduler.sleep(5s, token);
    // The model may have been destroyed or locked during the sleep. A locked model ends the loop
    // for good, so startIdleTimer must run again after an unlock.
    if (!self || self->isLocked()) co_return;
    if (self->policy().shouldLock(self->lastActivity(), clock())) self->lock(false);
    if (token.cancelled()) co_return;
  }
}

}  // namespace

void AppModel::markActivity() {
  setLastActivity(now());
}

// Sits on the application object and so sees input for any widget or window. Mouse moves and other
// buttons do not count as activity. Events are passed on through the base class, not swallowed.
bool AppModel::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      const auto button = static_cast<QMouseEvent*>(event)->button();
      if (button == Qt::LeftButton || button == Qt::RightButton) markActivity();
      break;
    }
    case QEvent::KeyPress:
    case QEvent::Wheel:
      markActivity();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void AppModel::installActivityMonitors() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);

  auto& system = environment_.systemBus;
  if (system.isConnected()) {
    system.connect(kLogin, kManagerPath, kManager, "PrepareForSleep", this,
                   SLOT(onPrepareForSleep(bool)));
    // This process's session, whose Active turns false when another user is switched in.
    auto call = QDBusMessage::createMethodCall(kLogin, kManagerPath, kManager, "GetSessionByPID");
    // GetSessionByPID takes an unsigned 32-bit argument; a plain pid_t would be marshalled as a
    // signed one and not match the method's signature.
    call << static_cast<quint32>(::getpid());
    // Asynchronous, so a slow login service does not block the interface. The watcher is a child
    // of the model and goes with it if no reply comes.
    auto* watcher = new QDBusPendingCallWatcher(system.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      QDBusPendingReply<QDBusObjectPath> reply = *w;
      if (reply.isValid()) watchSession(reply.value().path());
      w->deleteLater();
    });
  }
  auto& session = environment_.sessionBus;
  if (session.isConnected()) {
    // Empty service and path match any sender and object, so the interface and signal name alone
    // select the signal.
    session.connect(QString(), QString(), "org.freedesktop.ScreenSaver", "ActiveChanged", this,
                    SLOT(onScreenSaverActiveChanged(bool)));
  }
}

// The path is kept because onSessionPropertiesChanged needs it to query the same session.
void AppModel::watchSession(const QString& path) {
  sessionPath_ = path;
  environment_.systemBus.connect(
      kLogin, path, "org.freedesktop.DBus.Properties", "PropertiesChanged", this,
      SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
}

// Queued, so the lock runs from the event loop after the D-Bus slot has returned. The policy is
// read at that point, not when the signal came in.
void AppModel::lockIfLockOnBackground() {
  QPointer<AppModel> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self && self->policy().lockOnBackground) self->lock(false);
      },
      Qt::QueuedConnection);
}

void AppModel::onPrepareForSleep(bool start) {
  if (start) lockIfLockOnBackground();
}

void AppModel::onScreenSaverActiveChanged(bool active) {
  if (active) lockIfLockOnBackground();
}

void AppModel::onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                          const QStringList& invalidated) {
  if (interface != kSession) return;
  // The new value came with the signal, so no query is needed.
  if (auto it = changed.find("Active"); it != changed.end()) {
    if (!it->toBool()) lockIfLockOnBackground();
    return;
  }
  // A property can also be announced as changed by name alone, without its value; then it has to
  // be fetched.
  if (!invalidated.contains("Active")) return;
  auto call = QDBusMessage::createMethodCall(kLogin, sessionPath_,
                                             "org.freedesktop.DBus.Properties", "Get");
  call << QString(kSession) << QString("Active");
  auto* watcher = new QDBusPendingCallWatcher(environment_.systemBus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QDBusVariant> reply = *w;
    if (reply.isValid() && !reply.value().variant().toBool()) lockIfLockOnBackground();
    w->deleteLater();
  });
}

void AppModel::startIdleTimer() {
  // Ends the former loop first, so that repeated calls do not leave several running. idleTask_
  // keeps a copy of the new loop's token for the next cancel.
  if (idleTask_) idleTask_->cancel();
  nb_kit_platform::CancelToken token;
  idleTask_ = token;
  (void)idleLoop(QPointer<AppModel>(this), *environment_.scheduler, token, environment_.clock);
}

void AppModel::scenePhaseChanged(ScenePhase phase) {
  switch (phase) {
    case ScenePhase::background:
      setBackgroundedAt(now());
      if (policy_.lockOnBackground) lock(false);
      break;
    case ScenePhase::active: {
      // Has to come before the stamp is cleared and activity is marked. For example, backgrounded
      // at 10:00 and active again at 10:07, the policy is asked with just those two times.
      if (backgroundedAt_ && !isLocked_ &&
          policy_.shouldLockInBackground(*backgroundedAt_, now())) {
        lock(false);
      }
      setBackgroundedAt(std::nullopt);
      markActivity();
      if (!isLocked_) sync_->request(nb_kit_flows::SyncController::Trigger::foreground);
      break;
    }
    case ScenePhase::inactive:
      break;
  }
}

}  // namespace nb_app
