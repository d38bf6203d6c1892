// A private D-Bus daemon for one test program: started on first use, stopped at exit. Tests put
// their stand-in system services on it (polkit, logind) and point DBUS_SYSTEM_BUS_ADDRESS at it.
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

namespace nb_test {

class PrivateBus {
 public:
  PrivateBus() {
    daemon_.setProgram("dbus-daemon");
    daemon_.setArguments({"--session", "--nofork", "--print-address"});
    daemon_.start();
    daemon_.waitForStarted();
    while (address_.isEmpty() && daemon_.waitForReadyRead(10000)) {
      address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
  }
  ~PrivateBus() {
    daemon_.terminate();
    daemon_.waitForFinished();
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const QString& address() const { return address_; }
  // A new connection under its own name (QtDBus keeps one per name).
  QDBusConnection connect(const QString& name) const {
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  QProcess daemon_;
  QString address_;
};

}  // namespace nb_test
