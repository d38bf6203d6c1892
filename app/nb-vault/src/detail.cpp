/*
 * Turns items and passkeys into the rows and texts that the detail column shows, with no widget
 * involved; empty fields are dropped here, so the view draws what it is given.
 */
#include "nb_vault/detail.hpp"

#include <QDateTime>
#include <QLocale>

#include "nb_design/qstring.hpp"

namespace nb_vault {

using nb_design::qstring;

// Password and code rows carry an empty value: the view takes those secrets from the item and the
// current code.
std::vector<DetailRow> detailRows(const nb_kit::ItemDetail& item, bool showsCode) {
  using K = DetailRow::Kind;
  std::vector<DetailRow> rows;
  const auto add = [&rows](K kind, const char* label, QString value) {
    // The rule is decided before the row is added: a username and two websites give false, true,
    // true.
    rows.push_back({kind, QString::fromUtf8(label), std::move(value), !rows.empty()});
  };
  if (item.signInWith) add(K::signInWith, "Sign in with", qstring(item.signInWith->display()));
  if (item.username && !item.username->empty())
    add(K::username, "Username", qstring(*item.username));
  if (item.password && !item.password->empty()) add(K::password, "Password", {});
  if (showsCode) add(K::totp, "One-time code", {});
  for (const auto& url : item.urls)
    add(K::website, "Website", qstring(url));
  return rows;
}

PasskeyLines passkeyLines(const nb_kit::PasskeySummary& passkey) {
  const QDateTime created = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(passkey.createdAt.time_since_epoch())
          .count());
  const QLocale locale;
  const QString when = locale.toString(created.date(), QStringLiteral("d MMM yyyy")) +
                       QStringLiteral(", ") + locale.toString(created.time(), QLocale::ShortFormat);
  const QString rp = qstring(passkey.rpID);
  // Without a user name the rpID stands in, and so appears on both lines.
  return {passkey.userName.empty() ? rp : qstring(passkey.userName), rp,
          QStringLiteral("Created %1").arg(when)};
}

PasskeyQuestion passkeyQuestion(const nb_kit::PasskeySummary& passkey) {
  const QString rp = qstring(passkey.rpID);
  // The three-argument arg() replaces in one pass, so a "%1" inside a user name stays as it is.
  return {
      QStringLiteral("Delete this passkey?"),
      QStringLiteral("You will no longer be able to sign in to %1 as %2 with it, on any of your "
                     "devices. Remove it from your account settings on %3 too.")
          .arg(rp, qstring(passkey.userName), rp),
      QStringLiteral("Delete passkey")};
}

}  // namespace nb_vault
