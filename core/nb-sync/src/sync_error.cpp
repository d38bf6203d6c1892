/*
 * Turns a SyncError into one line of English text. to_string visits the stored variant with
 * Display, whose overloads either return a fixed sentence or put a short prefix before the details
 * the error carries.
 */
#include "nb_sync/sync_error.hpp"

#include <string_view>

namespace nb_sync {
namespace {

// There is one overload for each kind of error and no generic fallback, so a new alternative in
// the variant fails to compile until it gets its text here.
struct Display {
  std::string operator()(const SyncError::Network& e) const { return "network: " + e.message; }
  std::string operator()(const SyncError::PinMismatch&) const {
    return "server certificate does not match the pinned keys";
  }
  std::string operator()(const SyncError::Config& e) const { return "configuration: " + e.message; }
  std::string operator()(const SyncError::Server& e) const {
    // Status 409 with code "conflict" and message "stale" reads "server returned 409 conflict:
    // stale".
    return "server returned " + std::to_string(e.status) + " " + e.code + ": " + e.message;
  }
  std::string operator()(const SyncError::Protocol& e) const {
    return "unexpected server response: " + e.message;
  }
  std::string operator()(const SyncError::IntegrityAlarm& e) const {
    return "integrity alarm on vault " + e.vault_id.to_string() + ": " + e.reason;
  }
  std::string operator()(const SyncError::NotLoggedIn&) const { return "not logged in"; }
  std::string operator()(const SyncError::BadCredentials&) const {
    // Names both secrets, since the error carries nothing that tells which one was wrong.
    return "wrong master password or Secret Key";
  }
  std::string operator()(const SyncError::DeviceRevoked&) const {
    return "this device was removed from the account";
  }
  std::string operator()(const SyncError::Auth& e) const {
    return "authentication failed: " + e.message;
  }
  std::string operator()(const SyncError::DeviceSigner& e) const {
    return "device signer: " + e.message;
  }
  std::string operator()(const SyncError::Store& e) const { return "local storage: " + e.message; }
  std::string operator()(const SyncError::Crypto& e) const { return "crypto: " + e.message; }
  std::string operator()(const SyncError::NotFound&) const { return "not found"; }
  std::string operator()(const SyncError::RevisionConflict&) const { return "revision conflict"; }
  std::string operator()(const SyncError::VersionConflict&) const { return "version conflict"; }
};

}  // namespace

std::string SyncError::to_string() const {
  return std::visit(Display{}, value());
}

}  // namespace nb_sync
