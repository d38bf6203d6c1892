/*
 * Asks the polkit authority over D-Bus whether an action is allowed and reduces the answer to an
 * Authorization. checkAuthorization builds the request and decide reads the reply, while the
 * public methods differ in how they send it: blocking with a prompt, awaiting with a prompt, or
 * without one just to see whether the authority answers. A closed bus connection counts as
 * unavailable and nothing is sent.
 */
#include "nb_kit_platform/polkit.hpp"

#include <limits>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include <QCoro/QCoroDBusPendingCall>

namespace nb_kit_platform {
namespace {

constexpr unsigned kAllowUserInteraction = 1;
// The user may take their time at the prompt; the authority itself decides when to give up.
constexpr int kNoTimeout = std::numeric_limits<int>::max();

QDBusMessage checkAuthorization(const QDBusConnection& bus, const std::string& action,
                                bool interactive) {
  auto message = QDBusMessage::createMethodCall(
      "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
      "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization");
  // The subject is this connection itself: the authority resolves its process and user, so no
  // process id can be raced.
  QDBusArgument subject;
  // The calls must follow the wire type (sa{sv}) exactly: a kind, then a map from string to
  // variant. That is why the bus name is wrapped in QDBusVariant.
  subject.beginStructure();
  subject << QStringLiteral("system-bus-name");
  subject.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QDBusVariant>());
  subject.beginMapEntry();
  subject << QStringLiteral("name") << QDBusVariant(bus.baseService());
  subject.endMapEntry();
  subject.endMap();
  subject.endStructure();
  QDBusArgument details;
  // Even an empty map has to be opened with its key and value types, or the argument would lack
  // its a{ss} signature.
  details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
  details.endMap();
  // Arguments go in the order the method expects. Both branches of the flag are unsigned, which
  // keeps its D-Bus type "u".
  message << QVariant::fromValue(subject) << QString::fromStdString(action)
          << QVariant::fromValue(details) << (interactive ? kAllowUserInteraction : 0u)
          << QString();
  return message;
}

// Reads the (bba{ss}) answer; an error or a malformed answer means no usable authority.
Authorization decide(const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return Authorization::unavailable;
  }
  const auto result = reply.arguments().at(0).value<QDBusArgument>();
  // The signature is checked before extraction because the reads below assume exactly this layout.
  if (result.currentSignature() != QLatin1String("(bba{ss})")) return Authorization::unavailable;
  bool authorized = false;
  bool challenge = false;
  QMap<QString, QString> details;
  result.beginStructure();
  // Reading moves through the argument in order, so challenge must be taken out to reach the
  // details, although it does not affect the result.
  result >> authorized >> challenge;
  result.beginMap();
  while (!result.atEnd()) {
    QString key, value;
    result.beginMapEntry();
    result >> key >> value;
    result.endMapEntry();
    details.insert(key, value);
  }
  result.endMap();
  result.endStructure();
  if (authorized) return Authorization::authorized;
  // The details matter only when authorization was not given. A missing key yields an empty
  // string, so the result falls through to denied.
  if (details.value(QStringLiteral("polkit.dismissed")) == QLatin1String("true")) {
    return Authorization::dismissed;
  }
  return Authorization::denied;
}

}  // namespace

PolkitAuthentication::PolkitAuthentication(QDBusConnection bus, std::string actionId)
    : bus_(std::move(bus)), action_(std::move(actionId)) {}

Authorization PolkitAuthentication::authenticate() {
  if (!bus_.isConnected()) return Authorization::unavailable;
  // This blocks the calling thread for as long as the prompt is open.
  return decide(bus_.call(checkAuthorization(bus_, action_, true), QDBus::Block, kNoTimeout));
}

bool PolkitAuthentication::available() {
  if (!bus_.isConnected()) return false;
  // Any well-formed answer will do, not just a yes: a reply of false, true and no details decodes
  // to denied, so this returns true.
  return decide(bus_.call(checkAuthorization(bus_, action_, false))) != Authorization::unavailable;
}

QCoro::Task<Authorization> PolkitAuthentication::authenticateAsync() {
  if (!bus_.isConnected()) co_return Authorization::unavailable;
  QDBusPendingCall call = bus_.asyncCall(checkAuthorization(bus_, action_, true), kNoTimeout);
  // Sends the same request as authenticate(), but suspends the coroutine instead of blocking the
  // thread until the reply arrives.
  const QDBusMessage reply = co_await call;
  co_return decide(reply);
}

std::shared_ptr<SystemAuthentication> PolkitAuthentication::shared() {
  // Created on the first call and then shared by later callers; the language makes this
  // initialization thread-safe.
  static auto authentication = std::make_shared<PolkitAuthentication>();
  return authentication;
}

}  // namespace nb_kit_platform
