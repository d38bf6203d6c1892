// A stand-in desktop settings portal (org.freedesktop.portal.Settings): answers Read from a table
// of values, the way older portals do (the value in a second variant), and emits SettingChanged
// when a test changes a value. Serves from a thread of its own.
#pragma once

#include <map>
#include <mutex>
#include <utility>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

namespace nb_test {

class SettingsPortal {
 public:
  using Key = std::pair<QString, QString>;  // namespace, key

  SettingsPortal(const QString& address, std::map<Key, QVariant> values)
      : object_(this), values_(std::move(values)) {
    thread_.start();
    object_.moveToThread(&thread_);
    connection_ = QDBusConnection::connectToBus(address, "nb_test_settings_portal");
    connection_.registerVirtualObject("/org/freedesktop/portal/desktop", &object_);
    connection_.registerService("org.freedesktop.portal.Desktop");
    // A fresh connection can lose the first signal it sends from this thread; a throwaway one
    // goes first.
    change("nb.test", "warm-up", QVariant(0));
  }
  ~SettingsPortal() {
    connection_.unregisterService("org.freedesktop.portal.Desktop");
    connection_.unregisterObject("/org/freedesktop/portal/desktop");
    QDBusConnection::disconnectFromBus("nb_test_settings_portal");
    thread_.quit();
    thread_.wait();
  }
  SettingsPortal(const SettingsPortal&) = delete;
  SettingsPortal& operator=(const SettingsPortal&) = delete;

  // Stores the value and tells every listener.
  void change(const QString& ns, const QString& key, const QVariant& value) {
    {
      std::lock_guard lock(mutex_);
      values_[{ns, key}] = value;
    }
    auto signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                             "org.freedesktop.portal.Settings", "SettingChanged");
    signal << ns << key << QVariant::fromValue(QDBusVariant(value));
    connection_.send(signal);
  }

 private:
  class Object : public QDBusVirtualObject {
   public:
    explicit Object(SettingsPortal* owner) : owner_(owner) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
      if (message.interface() != QLatin1String("org.freedesktop.portal.Settings") ||
          message.member() != QLatin1String("Read") || message.arguments().size() != 2) {
        return false;
      }
      const Key key{message.arguments()[0].toString(), message.arguments()[1].toString()};
      std::lock_guard lock(owner_->mutex_);
      const auto found = owner_->values_.find(key);
      if (found == owner_->values_.end()) {
        connection.send(message.createErrorReply("org.freedesktop.portal.Error.NotFound",
                                                 "Requested setting not found"));
      } else {
        const QVariant inner = QVariant::fromValue(QDBusVariant(found->second));
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
      }
      return true;
    }

   private:
    SettingsPortal* owner_;
  };

  Object object_;
  QThread thread_;
  QDBusConnection connection_{QString()};
  std::mutex mutex_;
  std::map<Key, QVariant> values_;
};

}  // namespace nb_test
