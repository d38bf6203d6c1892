// The one error of the core interface. Every lower module's error converts into it; the case
// numbers (1 to 14) are what crosses the interface.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "nb_base/case_error.hpp"

// The lower modules' errors, converted by the core's own sources.
namespace nb_base::json {
struct Error;
}
namespace nb_crypto {
enum class CryptoError;
}
namespace nb_import {
struct ImportError;
}
namespace nb_model {
enum class PasskeyError;
}
namespace nb_store {
struct StoreError;
}
namespace nb_sync {
class SyncError;
}

namespace nb_ffi {

// The cases of CoreError; they are named through it (`CoreError::Locked`).
struct CoreErrorCases {
  struct Locked : nb_base::Bare<Locked> {};
  struct NoAccount : nb_base::Bare<NoAccount> {};
  struct BadCredentials : nb_base::Bare<BadCredentials> {};
  struct Invalid {
    std::string msg;
    friend bool operator==(const Invalid&, const Invalid&) = default;
  };
  struct NotFound : nb_base::Bare<NotFound> {};
  struct Internal {
    std::string msg;
    friend bool operator==(const Internal&, const Internal&) = default;
  };
  struct NotConfigured : nb_base::Bare<NotConfigured> {};
  struct NotAuthenticated : nb_base::Bare<NotAuthenticated> {};
  struct PendingApproval : nb_base::Bare<PendingApproval> {};
  struct DeviceRevoked : nb_base::Bare<DeviceRevoked> {};
  struct Network {
    std::string msg;
    friend bool operator==(const Network&, const Network&) = default;
  };
  struct PinMismatch : nb_base::Bare<PinMismatch> {};
  struct Server {
    std::uint16_t status = 0;
    std::string msg;
    friend bool operator==(const Server&, const Server&) = default;
  };
  struct IntegrityAlarm {
    std::string vault_id;  // hyphenated lower case
    std::string reason;
    friend bool operator==(const IntegrityAlarm&, const IntegrityAlarm&) = default;
  };

  // The cases in their fixed order.
  using Case = std::variant<Locked, NoAccount, BadCredentials, Invalid, NotFound, Internal,
                            NotConfigured, NotAuthenticated, PendingApproval, DeviceRevoked,
                            Network, PinMismatch, Server, IntegrityAlarm>;
};

class CoreError : public nb_base::CaseError<CoreErrorCases> {
 public:
  using CaseError::CaseError;

  // Decryption failures are BadCredentials, a malformed Secret Key is Invalid "Secret Key",
  // everything else Internal with the error's text.
  static CoreError from(nb_crypto::CryptoError error);
  // A relying-party mismatch is NotFound, a corrupt stored key Internal, the rest Invalid.
  static CoreError from(nb_model::PasskeyError error);
  static CoreError from(const nb_sync::SyncError& error);
  // NotFound, or Internal with the store's own message (not its display text).
  static CoreError from(const nb_store::StoreError& error);
  // Internal with the reader's or writer's message.
  static CoreError from(const nb_base::json::Error& error);
  // A wrong passphrase is BadCredentials, a crypto failure Internal, the rest Invalid.
  static CoreError from(const nb_import::ImportError& error);

  static CoreError invalid(std::string msg) { return Invalid{std::move(msg)}; }
  static CoreError internal(std::string msg) { return Internal{std::move(msg)}; }

  // The case number on the interface, 1 (Locked) to 14 (IntegrityAlarm).
  std::size_t number() const noexcept { return index() + 1; }

  // The display text, e.g. "invalid input: id must be a UUID".
  std::string to_string() const;
};

template <class T>
using CoreResult = std::expected<T, CoreError>;

}  // namespace nb_ffi
