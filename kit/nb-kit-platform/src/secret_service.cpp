// The Secret Service behind the keyring layer: QtKeychain's jobs, all on one keyring thread with
// its own event loop (callers block until their job ends or the application quits), and a
// SearchItems call over D-Bus to learn whether an item exists without prompting.
#include <condition_variable>
#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QThread>

#include <qt6keychain/keychain.h>

#include "nb_kit_platform/keyring.hpp"

namespace nb_kit_platform {
namespace {

// QtKeychain names an item by service and key; a key item is named by its tag.
QString serviceOf(const KeychainQuery& q) {
  return QString::fromStdString(q.service);
}
QString keyOf(const KeychainQuery& q) {
  return q.itemClass == ItemClass::key ? QStringLiteral("private-key")
                                       : QString::fromStdString(q.account);
}

OSStatus statusOf(QKeychain::Error error) {
  switch (error) {
    case QKeychain::NoError:
      return status::success;
    case QKeychain::EntryNotFound:
      return status::itemNotFound;
    case QKeychain::AccessDeniedByUser:
      return status::userCanceled;
    case QKeychain::AccessDenied:
      return status::authFailed;
    case QKeychain::NoBackendAvailable:
      return status::notAvailable;
    default:
      return status::internalComponent;
  }
}

// The Secret Service has no access groups: every program of the user shares its collections, so
// the group of a query is not part of the item's name.
class SecretServiceKeyring : public Keyring {
 public:
  SecretServiceKeyring() {
    thread_.setObjectName("keyring");
    context_.moveToThread(&thread_);
  }
  ~SecretServiceKeyring() override {
    thread_.quit();
    thread_.wait();
  }

  OSStatus add(const KeychainQuery& query, std::span<const std::uint8_t> data) override {
    return write(query, data);
  }
  OSStatus replace(const KeychainQuery& query, std::span<const std::uint8_t> data) override {
    return write(query, data);
  }

  std::expected<nb_base::SecretBytes, OSStatus> read(const KeychainQuery& query) override {
    std::expected<nb_base::SecretBytes, OSStatus> out = std::unexpected(status::itemNotFound);
    const bool ran = run<QKeychain::ReadPasswordJob>(
        query, [](auto&) {},
        [&](QKeychain::ReadPasswordJob& job) {
          if (job.error() != QKeychain::NoError) {
            out = std::unexpected(statusOf(job.error()));
            return;
          }
          const QByteArray data = job.binaryData();
          out = nb_base::SecretBytes(data.begin(), data.end());
        });
    if (!ran) return std::unexpected(status::userCanceled);
    return out;
  }

  OSStatus remove(const KeychainQuery& query) override {
    OSStatus out = status::internalComponent;
    const bool ran = run<QKeychain::DeletePasswordJob>(
        query, [](auto&) {},
        [&](QKeychain::DeletePasswordJob& job) { out = statusOf(job.error()); });
    return ran ? out : status::userCanceled;
  }

  OSStatus find(const KeychainQuery& query) override {
    auto message =
        QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                       "org.freedesktop.Secret.Service", "SearchItems");
    QMap<QString, QString> attributes{
        {"xdg:schema", "org.qt.keychain"}, {"server", serviceOf(query)}, {"user", keyOf(query)}};
    QDBusArgument map;
    map.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
      map.beginMapEntry();
      map << it.key() << it.value();
      map.endMapEntry();
    }
    map.endMap();
    message << QVariant::fromValue(map);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
      return status::notAvailable;
    }
    auto count = [](const QVariant& v) {
      const auto arg = v.value<QDBusArgument>();
      int n = 0;
      arg.beginArray();
      while (!arg.atEnd()) {
        QDBusObjectPath path;
        arg >> path;
        ++n;
      }
      arg.endArray();
      return n;
    };
    if (count(reply.arguments().at(0)) > 0) return status::success;
    if (count(reply.arguments().at(1)) > 0) return status::interactionNotAllowed;
    return status::itemNotFound;
  }

 private:
  OSStatus write(const KeychainQuery& query, std::span<const std::uint8_t> data) {
    OSStatus out = status::internalComponent;
    const QByteArray bytes(reinterpret_cast<const char*>(data.data()),
                           static_cast<qsizetype>(data.size()));
    const bool ran = run<QKeychain::WritePasswordJob>(
        query, [&](QKeychain::WritePasswordJob& job) { job.setBinaryData(bytes); },
        [&](QKeychain::WritePasswordJob& job) { out = statusOf(job.error()); });
    return ran ? out : status::userCanceled;
  }

  // Runs one job on the keyring thread and waits for its end. False, with nothing of the job
  // taken, once the application began to quit: a call that waits on a keyring prompt nobody
  // answers (a new login keyring asking for its password, say) must not keep the program from
  // ending, and a later one could wait on the same prompt.
  template <class Job, class Setup, class Done>
  bool run(const KeychainQuery& query, Setup setup, Done done) {
    // The thread starts with the first job, while the application its event loop needs lives: a
    // program that ends before any keyring call must not have it enter that loop afterwards.
    std::call_once(started_, [this] {
      thread_.start();
      if (auto* app = QCoreApplication::instance()) {
        QObject::connect(
            app, &QCoreApplication::aboutToQuit, &context_, [this] { quit(); },
            Qt::DirectConnection);
      }
    });
    auto call = std::make_shared<Call>();
    {
      const std::lock_guard lock(mutex_);
      if (quitting_) return false;
    }
    // What the caller gave is read under the lock, and only while the caller still waits.
    QMetaObject::invokeMethod(&context_, [&, call] {
      Job* job = nullptr;
      {
        const std::lock_guard lock(mutex_);
        if (call->abandoned) return;
        job = new Job(serviceOf(query), &context_);
        job->setAutoDelete(true);
        job->setKey(keyOf(query));
        setup(*job);
      }
      QObject::connect(job, &QKeychain::Job::finished, &context_, [&, call](QKeychain::Job* j) {
        {
          const std::lock_guard lock(mutex_);
          if (call->abandoned) return;
          done(static_cast<Job&>(*j));
          call->finished = true;
        }
        changed_.notify_all();
      });
      job->start();
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return call->finished || quitting_; });
    if (call->finished) return true;
    call->abandoned = true;
    return false;
  }

  void quit() {
    {
      const std::lock_guard lock(mutex_);
      quitting_ = true;
    }
    changed_.notify_all();
  }

  struct Call {
    bool finished = false;
    bool abandoned = false;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  bool quitting_ = false;
  std::once_flag started_;
  QThread thread_;
  QObject context_;
};

}  // namespace

std::shared_ptr<Keyring> Keyring::secretService() {
  static auto keyring = std::make_shared<SecretServiceKeyring>();
  return keyring;
}

}  // namespace nb_kit_platform
