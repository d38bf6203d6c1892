// A stand-in logind on a test bus: answers GetSessionByPID with one session and sends the
// signals a desktop's login manager sends when the computer goes to sleep or another user is
// switched in. And the screen saver's ActiveChanged on a session bus.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>

namespace nb_test {

class LoginManager {
 public:
  static constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";

  explicit LoginManager(const QString& address)
      : object_(this), connection_(QDBusConnection::connectToBus(address, "nb_test_login1")) {
    connection_.registerVirtualObject("/org/freedesktop/login1", &object_);
    connection_.registerService("org.freedesktop.login1");
  }
  ~LoginManager() {
    connection_.unregisterService("org.freedesktop.login1");
    connection_.unregisterObject("/org/freedesktop/login1");
    QDBusConnection::disconnectFromBus("nb_test_login1");
  }
  LoginManager(const LoginManager&) = delete;
  LoginManager& operator=(const LoginManager&) = delete;

  int sessionQuestions() const { return questions_; }
  // Any message, after those sent before it.
  void send(const QDBusMessage& message) { connection_.send(message); }

  void prepareForSleep(bool start) {
    auto signal = QDBusMessage::createSignal("/org/freedesktop/login1",
                                             "org.freedesktop.login1.Manager", "PrepareForSleep");
    signal << start;
    connection_.send(signal);
  }
  void sessionActive(bool active) {
    auto signal = QDBusMessage::createSignal(kSessionPath, "org.freedesktop.DBus.Properties",
                                             "PropertiesChanged");
    signal << QString("org.freedesktop.login1.Session") << QVariantMap{{"Active", active}}
           << QStringList();
    connection_.send(signal);
  }

 private:
  class Object : public QDBusVirtualObject {
   public:
    explicit Object(LoginManager* owner) : owner_(owner) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
      if (message.member() != QLatin1String("GetSessionByPID")) return false;
      ++owner_->questions_;
      connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kSessionPath))));
      return true;
    }

   private:
    LoginManager* owner_;
  };

  Object object_;
  QDBusConnection connection_;
  int questions_ = 0;
};

// The screen saver's news on a session bus.
inline void screenSaverActiveChanged(const QDBusConnection& bus, bool active) {
  auto signal = QDBusMessage::createSignal("/org/freedesktop/ScreenSaver",
                                           "org.freedesktop.ScreenSaver", "ActiveChanged");
  signal << active;
  bus.send(signal);
}

}  // namespace nb_test
