// A stand-in polkit Authority: answers CheckAuthorization on a bus with a scripted answer, from
// a thread of its own (the client under test blocks its thread while it waits), and records
// every question.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>

namespace nb_test {

// A CheckAuthorization call reaches object_ on thread_, where handleMessage sends back what
// reply() builds. The test's thread scripts the outcome with answer() and reads the log with
// questions(), so mutex_ guards answer_ and questions_, which both threads use. The action list is
// filled before the service is registered and stays unchanged after that, though reply() happens
// to read it under the lock too.
class PolkitAuthority {
 public:
  enum class Answer { yes, no, dismissed, error };
  struct Question {
    std::string action;
    unsigned flags = 0;
    std::string subject_kind;
  };

  // Serves on `address` under the name org.freedesktop.PolicyKit1, for the actions listed.
  PolkitAuthority(const QString& address, std::vector<std::string> actions)
      : object_(this), actions_(std::move(actions)) {
    thread_.start();
    // Done before the object is registered, so that calls are handled on thread_ from the first
    // one.
    object_.moveToThread(&thread_);
    connection_ = QDBusConnection::connectToBus(address, "nb_test_polkit_authority");
    connection_.registerVirtualObject("/org/freedesktop/PolicyKit1/Authority", &object_);
    connection_.registerService("org.freedesktop.PolicyKit1");
  }
  ~PolkitAuthority() {
    connection_.unregisterService("org.freedesktop.PolicyKit1");
    connection_.unregisterObject("/org/freedesktop/PolicyKit1/Authority");
    QDBusConnection::disconnectFromBus("nb_test_polkit_authority");
    // The thread must have ended before the members go: destroying a QThread that still runs
    // aborts the program.
    thread_.quit();
    thread_.wait();
  }
  PolkitAuthority(const PolkitAuthority&) = delete;
  PolkitAuthority& operator=(const PolkitAuthority&) = delete;

  // Holds for every later question until it is set again.
  void answer(Answer a) {
    std::lock_guard lock(mutex_);
    answer_ = a;
  }
  std::vector<Question> questions() const {
    std::lock_guard lock(mutex_);
    return questions_;
  }

 private:
  class Object : public QDBusVirtualObject {
   public:
    explicit Object(PolkitAuthority* owner) : owner_(owner) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
      // False tells QtDBus that the call was not handled here.
      if (message.member() != QLatin1String("CheckAuthorization")) return false;
      connection.send(owner_->reply(message));
      return true;
    }

   private:
    PolkitAuthority* owner_;
  };

  QDBusMessage reply(const QDBusMessage& message) {
    const auto args = message.arguments();
    Question q;
    // A call with another number of arguments is still recorded, with its fields left at their
    // defaults.
    if (args.size() == 5) {
      const auto subject = args[0].value<QDBusArgument>();
      QString kind;
      subject.beginStructure();
      subject >> kind;
      subject.endStructure();
      q.subject_kind = kind.toStdString();
      q.action = args[1].toString().toStdString();
      q.flags = args[3].toUInt();
    }
    std::lock_guard lock(mutex_);
    questions_.push_back(q);
    // The question is already in the log here, so refused ones count as well. An unlisted action
    // gets the error whatever answer_ says.
    if (std::find(actions_.begin(), actions_.end(), q.action) == actions_.end() ||
        answer_ == Answer::error) {
      return message.createErrorReply("org.freedesktop.PolicyKit1.Error.Failed",
                                      "Action is not registered");
    }
    // Asked without interaction, an authority that would prompt says "challenge".
    const bool interactive = (q.flags & 1) != 0;
    // With Answer::yes, flags 1 gives (true, false) and flags 0 gives (false, true), a challenge.
    // Answer::no gives (false, false) either way; dismissed gives that only with flags 1, plus the
    // detail below.
    const bool yes = answer_ == Answer::yes && interactive;
    QDBusArgument result;
    result.beginStructure();
    result << yes << (!interactive && answer_ != Answer::no);
    // Opened and closed even when it stays empty, so that the reply has the same signature in each
    // case.
    result.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    if (interactive && answer_ == Answer::dismissed) {
      result.beginMapEntry();
      result << QStringLiteral("polkit.dismissed") << QStringLiteral("true");
      result.endMapEntry();
    }
    result.endMap();
    result.endStructure();
    return message.createReply(QVariant::fromValue(result));
  }

  Object object_;
  QThread thread_;
  QDBusConnection connection_{QString()};
  std::vector<std::string> actions_;
  mutable std::mutex mutex_;
  Answer answer_ = Answer::yes;
  std::vector<Question> questions_;
};

}  // namespace nb_test
