// The Safari web-extension handler: it takes one message out of the extension's request, lets
// NativeMessageHandler answer it over a freshly opened read-only vault service, logs error
// replies and completes the request with the reply, once for every request.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QJsonObject>
#include <QLoggingCategory>

#include "nb_kit/password_recheck.hpp"
#include "nb_kit/vault_service.hpp"

namespace nb_safari {

// The key of the message in an item's user information.
inline constexpr const char* kMessageKey = "message";

// The log category of the handler: "org.nimbrale.safari".
const QLoggingCategory& safariLog();

struct ExtensionItem {
  std::optional<QJsonObject> userInfo;
  friend bool operator==(const ExtensionItem&, const ExtensionItem&) = default;
};

// One request of the extension.
class ExtensionContext {
 public:
  virtual ~ExtensionContext() = default;
  // The request's items; an element of any other class is none.
  virtual std::vector<std::optional<ExtensionItem>> inputItems() const = 0;
  virtual void completeRequestReturningItems(std::vector<ExtensionItem> items) = 0;
};

struct SafariEnvironment {
  // Opens a new read-only vault service; called once for every message.
  std::function<std::shared_ptr<nb_kit::VaultService>()> makeVault;
  // The master-password recheck over the shared defaults.
  std::shared_ptr<nb_kit::PasswordRecheck> recheck;
  std::function<nb_kit::Date()> now = [] { return std::chrono::system_clock::now(); };
};

class SafariWebExtensionHandler {
 public:
  explicit SafariWebExtensionHandler(SafariEnvironment environment)
      : environment_(std::move(environment)) {}

  // Reads the message and starts answering it; returns at once.
  void beginRequest(std::shared_ptr<ExtensionContext> context) const;
  // The message of the first input item, when it is an item whose user information holds an
  // object under kMessageKey; otherwise the empty message.
  static QJsonObject message(const ExtensionContext& context);
  // Answers one message and completes the request with one item holding the reply.
  nb_kit::Task<void> respond(QJsonObject message, std::shared_ptr<ExtensionContext> context) const;

  static constexpr const char* kUnlockReason = "Fill your password with Nimbrale";

 private:
  SafariEnvironment environment_;
};

}  // namespace nb_safari
