// The protocol of the browser extension's native side: "hello", "query" (the logins that match
// the page) and "fill" (one of them), over a read-only vault service. It takes the page origin
// from the message, so it serves only a caller that vouches for the origin itself; the browser
// bridge, which checks its peers, is how browsers reach the vault.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QJsonObject>

#include "nb_kit/vault_service.hpp"

namespace nb_kit_platform {

class NativeMessageHandler {
 public:
  static constexpr const char* protocolVersion = "1";

  explicit NativeMessageHandler(std::shared_ptr<nb_kit::VaultService> vault)
      : vault_(std::move(vault)) {}

  // The answer to one message; every failure is an answer of type "error".
  nb_kit::Task<QJsonObject> handle(QJsonObject message) const;

  // "scheme://host[:port]" in lower case, for an http or https URL without user or password.
  static std::optional<std::string> normalizedOrigin(const std::string& origin);

 private:
  std::shared_ptr<nb_kit::VaultService> vault_;
};

}  // namespace nb_kit_platform
