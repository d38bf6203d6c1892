/*
 * Turns the failures of the lower modules into CoreError alternatives and renders those as text.
 * The from overloads take one module's error type each: a case with an alternative of its own is
 * picked out, and what is left falls to Internal or Invalid. Functions elsewhere in the library
 * wrap the result in std::unexpected and pass it up, so the alternative chosen here is the one the
 * application acts on. to_string works on the finished value and knows nothing of the module it
 * came from.
 */
#include "nb_ffi/error.hpp"

#include "nb_base/json.hpp"
#include "nb_crypto/error.hpp"
#include "nb_import/import.hpp"
#include "nb_model/passkey.hpp"
#include "nb_store/store.hpp"
#include "nb_sync/sync_error.hpp"

namespace nb_ffi {
namespace {

// std::visit needs a call for every alternative, so a new one in CoreError does not compile until
// it has its text here.
struct Display {
  std::string operator()(const CoreError::Locked&) const { return "vault is locked"; }
  std::string operator()(const CoreError::NoAccount&) const { return "no account on this device"; }
  std::string operator()(const CoreError::BadCredentials&) const {
    return "wrong master password or Secret Key";
  }
  std::string operator()(const CoreError::Invalid& e) const { return "invalid input: " + e.msg; }
  std::string operator()(const CoreError::NotFound&) const { return "not found"; }
  std::string operator()(const CoreError::Internal& e) const { return "internal error: " + e.msg; }
  std::string operator()(const CoreError::NotConfigured&) const {
    return "sync server is not configured";
  }
  std::string operator()(const CoreError::NotAuthenticated&) const {
    return "not logged in to the sync server";
  }
  std::string operator()(const CoreError::PendingApproval&) const {
    return "device approval pending";
  }
  std::string operator()(const CoreError::DeviceRevoked&) const {
    return "this device was removed from your account";
  }
  std::string operator()(const CoreError::Network& e) const { return "network error: " + e.msg; }
  std::string operator()(const CoreError::PinMismatch&) const {
    return "server certificate does not match the pinned keys";
  }
  std::string operator()(const CoreError::Server& e) const {
    return "server error " + std::to_string(e.status) + ": " + e.msg;
  }
  std::string operator()(const CoreError::IntegrityAlarm& e) const {
    return "integrity alarm on vault " + e.vault_id + ": " + e.reason;
  }
};

}  // namespace

std::string CoreError::to_string() const {
  return std::visit(Display{}, value());
}

CoreError CoreError::from(nb_crypto::CryptoError error) {
  using nb_crypto::CryptoError;
  // A failed decryption counts as a wrong password. Code whose keys are already proven must not
  // come through here with it; open_plaintext builds an Internal itself for that reason.
  if (error == CryptoError::Decrypt) return BadCredentials{};
  if (error == CryptoError::InvalidSecretKey) return Invalid{"Secret Key"};
  return Internal{std::string(nb_crypto::message(error))};
}

CoreError CoreError::from(nb_model::PasskeyError error) {
  using nb_model::PasskeyError;
  const std::string text(nb_model::message(error));
  // Answers as for a missing passkey; the text is dropped.
  if (error == PasskeyError::RpMismatch) return NotFound{};
  if (error == PasskeyError::CorruptKey) return Internal{text};
  return Invalid{text};
}

CoreError CoreError::from(const nb_sync::SyncError& error) {
  using S = nb_sync::SyncError;
  if (const auto* e = error.get_if<S::Network>()) return Network{e->message};
  if (error.is<S::PinMismatch>()) return PinMismatch{};
  if (const auto* e = error.get_if<S::Config>()) return Invalid{e->message};
  // The code goes in front of the message: status 409, code "conflict" and message "stale" read
  // "server error 409: conflict: stale" in to_string.
  if (const auto* e = error.get_if<S::Server>())
    return Server{e->status, e->code + ": " + e->message};
  if (const auto* e = error.get_if<S::IntegrityAlarm>())
    return IntegrityAlarm{e->vault_id.to_string(), e->reason};
  if (error.is<S::NotLoggedIn>()) return NotAuthenticated{};
  if (error.is<S::BadCredentials>()) return BadCredentials{};
  if (error.is<S::DeviceRevoked>()) return DeviceRevoked{};
  if (error.is<S::NotFound>()) return NotFound{};
  // A SyncError alternative without a branch above still compiles and ends here, keeping only its
  // text.
  return Internal{error.to_string()};
}

CoreError CoreError::from(const nb_store::StoreError& error) {
  if (error.kind == nb_store::StoreError::Kind::NotFound) return NotFound{};
  return Internal{error.message};
}

CoreError CoreError::from(const nb_base::json::Error& error) {
  return Internal{error.to_string()};
}

CoreError CoreError::from(const nb_import::ImportError& error) {
  using Kind = nb_import::ImportError::Kind;
  if (error.kind == Kind::WrongPassphrase) return BadCredentials{};
  if (error.kind == Kind::Crypto) return Internal{error.to_string()};
  // Kinds not named above are blamed on the input.
  return Invalid{error.to_string()};
}

}  // namespace nb_ffi
