/*
 * Turns vault items and passkeys into the identity entries a system credential store offers for
 * autofill, and turns the services a fill request names into page URLs. Items flow through
 * identities(), passkeys through passkeyIdentity(), and both end up in the CredentialIdentityStore
 * passed by the caller. The store is held by reference across suspensions, so it must outlive the
 * returned task.
 */
#include "nb_kit_platform/autofill_identity_sync.hpp"

#include <set>

#include <QUrl>

#include "text.hpp"

namespace nb_kit_platform {
namespace {

// Reports itself disabled, so replaceAll() and add() stop before building entries for it;
// removeAll() still reaches it and gets a default result.
class NoStore : public CredentialIdentityStore {
 public:
  nb_kit::Task<bool> isEnabled() override { co_return false; }
  nb_kit::Task<StoreResult> replaceCredentialIdentityEntries(
      std::vector<CredentialIdentity>) override {
    co_return StoreResult{};
  }
  nb_kit::Task<StoreResult> saveCredentialIdentityEntries(
      std::vector<CredentialIdentity>) override {
    co_return StoreResult{};
  }
  nb_kit::Task<StoreResult> removeAllCredentialIdentities() override { co_return StoreResult{}; }
};

QUrl parse(const std::string& text) {
  // Strict mode makes a malformed URL invalid instead of repairing it, and both callers skip what
  // is not valid.
  return QUrl(QString::fromStdString(text), QUrl::StrictMode);
}

PasskeyIdentity passkeyIdentity(const nb_kit::PasskeySummary& p) {
  return PasskeyIdentity{p.rpID, p.userName, p.credentialID, p.userHandle, p.itemID};
}

}  // namespace

std::shared_ptr<CredentialIdentityStore> CredentialIdentityStore::shared() {
  static auto store = std::make_shared<NoStore>();
  return store;
}

namespace AutoFillIdentitySync {

std::vector<CredentialIdentity> identities(const std::vector<nb_kit::ItemSummary>& items) {
  std::vector<CredentialIdentity> out;
  for (const auto& item : items) {
    if (item.kind != nb_kit::ItemKind::login) continue;
    std::set<std::string> hosts;  // distinct, in code-point order
    for (const auto& u : item.urls) {
      // Without a scheme, QUrl would read "example.com" as a path with no host, and the entry
      // would be dropped.
      const QUrl url = parse(u.find("://") != std::string::npos ? u : "https://" + u);
      if (!url.isValid() || url.host().isEmpty()) continue;
      hosts.insert(url.host(QUrl::FullyEncoded).toLower().toStdString());
    }
    const bool hasUser = item.username && !item.username->empty();
    for (const auto& host : hosts) {
      const ServiceIdentifier service{host, ServiceIdentifier::Type::domain};
      if (hasUser) out.push_back(PasswordIdentity{service, *item.username, item.id});
      if (item.hasTotp && oneTimeCodesSupported) {
        // With a user name, a TOTP and two hosts, an item gives four entries where one-time codes
        // are supported. Without a user name the title labels the code.
        out.push_back(OneTimeCodeIdentity{service, hasUser ? *item.username : item.title, item.id});
      }
    }
  }
  return out;
}

std::vector<std::string> pageURLs(const std::vector<ServiceIdentifier>& services) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& service : services) {
    std::string text(detail::trimBlanks(service.identifier));
    if (service.type == ServiceIdentifier::Type::domain || text.find("://") == std::string::npos) {
      text = "https://" + text;
    }
    const QUrl url = parse(text);
    if (!url.isValid()) continue;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) continue;
    if (url.host().isEmpty()) continue;
    // Duplicates are compared as full text, and the first occurrence keeps its place in the order.
    if (seen.insert(text).second) out.push_back(std::move(text));
  }
  return out;
}

nb_kit::Task<StoreResult> replaceAll(CredentialIdentityStore& store,
                                     std::vector<nb_kit::ItemSummary> items,
                                     std::vector<nb_kit::PasskeySummary> passkeys) {
  if (!co_await store.isEnabled()) co_return StoreResult{};
  std::vector<CredentialIdentity> all = identities(items);
  for (const auto& p : passkeys)
    all.push_back(passkeyIdentity(p));
  co_return co_await store.replaceCredentialIdentityEntries(std::move(all));
}

nb_kit::Task<StoreResult> add(CredentialIdentityStore& store, nb_kit::PasskeySummary passkey) {
  if (!co_await store.isEnabled()) co_return StoreResult{};
  std::vector<CredentialIdentity> one;
  one.push_back(passkeyIdentity(passkey));
  co_return co_await store.saveCredentialIdentityEntries(std::move(one));
}

nb_kit::Task<StoreResult> removeAll(CredentialIdentityStore& store) {
  // No isEnabled() check here: entries are cleared from a disabled store too.
  co_return co_await store.removeAllCredentialIdentities();
}

}  // namespace AutoFillIdentitySync
}  // namespace nb_kit_platform
