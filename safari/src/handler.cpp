#include "nb_safari/handler.hpp"

#include "nb_kit_platform/native_message_handler.hpp"

Q_LOGGING_CATEGORY(nbSafariLog, "org.nimbrale.safari", QtInfoMsg)

namespace nb_safari {
namespace {

// A request that needs the items of a page.
bool readsItems(const QJsonObject& message) {
  const QString type = message.value("type").toString();
  if (type != QLatin1String("query") && type != QLatin1String("fill")) return false;
  const QJsonValue origin = message.value("origin");
  return origin.isString() &&
         nb_kit_platform::NativeMessageHandler::normalizedOrigin(origin.toString().toStdString());
}

}  // namespace

const QLoggingCategory& safariLog() {
  return nbSafariLog();
}

QJsonObject SafariWebExtensionHandler::message(const ExtensionContext& context) {
  const auto items = context.inputItems();
  if (items.empty() || !items.front() || !items.front()->userInfo) return {};
  const QJsonValue value = items.front()->userInfo->value(kMessageKey);
  return value.isObject() ? value.toObject() : QJsonObject();
}

void SafariWebExtensionHandler::beginRequest(std::shared_ptr<ExtensionContext> context) const {
  QJsonObject read = message(*context);
  respond(std::move(read), std::move(context));  // runs on; nobody waits for it
}

nb_kit::Task<void> SafariWebExtensionHandler::respond(
    QJsonObject message, std::shared_ptr<ExtensionContext> context) const {
  const auto environment = environment_;
  const auto vault = environment.makeVault();
  // A fresh service is locked. For a page's items the user may open it with system
  // authentication, unless the master password is due; it is locked again before the reply.
  bool unlocked = false;
  if (readsItems(message)) {
    const auto state = co_await vault->state();
    if (state.locked && state.biometricUnlockEnabled &&
        !environment.recheck->passwordRequired(environment.now())) {
      unlocked = static_cast<bool>(co_await vault->unlockWithBiometrics(kUnlockReason));
    }
  }
  QJsonObject reply = co_await nb_kit_platform::NativeMessageHandler(vault).handle(message);
  if (unlocked) co_await vault->lock();
  if (reply.value("type").toString() == QLatin1String("error")) {
    const QJsonValue code = reply.value("code");
    qCInfo(nbSafariLog).noquote() << "request failed:"
                                  << (code.isString() ? code.toString() : QStringLiteral("?"));
  }
  context->completeRequestReturningItems({ExtensionItem{QJsonObject{{kMessageKey, reply}}}});
}

}  // namespace nb_safari
