/*
 * Answers JSON messages that ask for vault logins on behalf of a web page, with one reply object
 * for each. A hello needs no origin; other types must carry one, which is reduced to scheme, host
 * and port before the type is looked at further. A query lists matching logins without their
 * passwords, and a fill returns the credential of one chosen from such a list. Failures come back
 * as error objects holding a short code.
 */
#include "nb_kit_platform/native_message_handler.hpp"

#include <QJsonArray>
#include <QUrl>

namespace nb_kit_platform {
namespace {

QJsonObject error(const char* code) {
  return QJsonObject{{"type", "error"}, {"code", code}};
}

QJsonObject error(const nb_kit::VaultError& e) {
  // Only these two states get their own code; other vault errors become "internal", so their
  // details stay on this side.
  if (e.is(nb_kit::VaultError::Kind::locked)) return error("locked");
  if (e.is(nb_kit::VaultError::Kind::noAccount)) return error("not_paired");
  return error("internal");
}

// A missing value becomes an empty string in the JSON, so the reader cannot tell it from one
// stored empty.
QString text(const std::optional<std::string>& s) {
  return s ? QString::fromStdString(*s) : QString();
}

}  // namespace

std::optional<std::string> NativeMessageHandler::normalizedOrigin(const std::string& origin) {
  const QUrl url(QString::fromStdString(origin), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return std::nullopt;
  const QString host = url.host(QUrl::FullyEncoded).toLower();
  if (host.isEmpty()) return std::nullopt;
  // Origins carrying user info are refused. The colon test covers the form where both name and
  // password are empty.
  if (!url.userName().isEmpty() || !url.password().isEmpty() || url.userInfo().contains(':')) {
    return std::nullopt;
  }
  std::string out = scheme.toStdString() + "://" + host.toStdString();
  // QUrl gives -1 when no port was written, so a port appears only if the origin named one, even a
  // default such as 443.
  if (url.port() >= 0) out += ":" + std::to_string(url.port());
  return out;
}

// The message is taken by value because the coroutine reads it after suspending. The handler must
// outlive the task, since vault_ is used after those points too.
nb_kit::Task<QJsonObject> NativeMessageHandler::handle(QJsonObject message) const {
  const QJsonValue type = message.value("type");
  if (message.isEmpty() || !type.isString()) co_return error("bad_request");
  if (type.toString() == QLatin1String("hello")) {
    const bool paired = co_await vault_->hasAccount();
    co_return QJsonObject{{"type", "hello"}, {"version", protocolVersion}, {"paired", paired}};
  }
  const QJsonValue origin = message.value("origin");
  if (!origin.isString()) co_return error("bad_request");
  const auto normalized = normalizedOrigin(origin.toString().toStdString());
  if (!normalized) co_return error("bad_request");

  if (type.toString() == QLatin1String("query")) {
    const auto items = co_await vault_->itemsForURL(*normalized);
    if (!items) co_return error(items.error());
    QJsonArray list;
    for (const auto& item : *items) {
      list.append(QJsonObject{{"id", QString::fromStdString(item.id)},
                              {"title", QString::fromStdString(item.title)},
                              {"username", text(item.username)}});
    }
    co_return QJsonObject{{"type", "identities"}, {"items", list}};
  }
  if (type.toString() == QLatin1String("fill")) {
    const QJsonValue itemId = message.value("itemId");
    if (!itemId.isString() || itemId.toString().isEmpty()) co_return error("bad_request");
    const std::string id = itemId.toString().toStdString();
    // The id comes from the message, so the lookup for this origin is run again instead of relying
    // on an earlier query.
    const auto items = co_await vault_->itemsForURL(*normalized);
    if (!items) co_return error(items.error());
    // A login is handed out only for a page it matches.
    if (std::none_of(items->begin(), items->end(), [&](const auto& i) { return i.id == id; })) {
      co_return error("origin_mismatch");
    }
    const auto detail = co_await vault_->item(id);
    if (!detail) co_return error(detail.error());
    // The length is passed explicitly, so a password containing a zero byte is not cut short.
    const QString password =
        detail->password ? QString::fromUtf8(detail->password->data(),
                                             static_cast<qsizetype>(detail->password->size()))
                         : QString();
    co_return QJsonObject{
        {"type", "credential"}, {"username", text(detail->username)}, {"password", password}};
  }
  // A recognised type that is always turned down, with a code that sets it apart from an unknown
  // one.
  if (type.toString() == QLatin1String("save")) co_return error("unavailable");
  co_return error("unknown_type");
}

}  // namespace nb_kit_platform
