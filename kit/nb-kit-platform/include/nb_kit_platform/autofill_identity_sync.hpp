// The system's store of AutoFill suggestions kept in step with the vault: identities that name a
// site and an account and point back to the item by its id; secrets never enter it.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "nb_kit/records.hpp"
#include "nb_kit/vault_service.hpp"
#include "nb_kit_platform/credential_identity.hpp"

namespace nb_kit_platform {

// A failure of the store, as the store words it.
using StoreResult = std::expected<void, std::string>;

// The system's credential-identity store.
class CredentialIdentityStore {
 public:
  virtual ~CredentialIdentityStore() = default;
  // Whether the user chose this provider for AutoFill.
  virtual nb_kit::Task<bool> isEnabled() = 0;
  virtual nb_kit::Task<StoreResult> replaceCredentialIdentityEntries(
      std::vector<CredentialIdentity> identities) = 0;
  virtual nb_kit::Task<StoreResult> saveCredentialIdentityEntries(
      std::vector<CredentialIdentity> identities) = 0;
  virtual nb_kit::Task<StoreResult> removeAllCredentialIdentities() = 0;

  // This system has no such store: one that is never enabled and holds nothing.
  static std::shared_ptr<CredentialIdentityStore> shared();
};

namespace AutoFillIdentitySync {

// One-time-code identities exist on every system this runs on.
inline constexpr bool oneTimeCodesSupported = true;

// Every entry replaced by the identities of the items and passkeys; nothing when not enabled.
nb_kit::Task<StoreResult> replaceAll(CredentialIdentityStore& store,
                                     std::vector<nb_kit::ItemSummary> items,
                                     std::vector<nb_kit::PasskeySummary> passkeys);
// The identity of one new passkey added; nothing when not enabled.
nb_kit::Task<StoreResult> add(CredentialIdentityStore& store, nb_kit::PasskeySummary passkey);
// Every entry removed, enabled or not.
nb_kit::Task<StoreResult> removeAll(CredentialIdentityStore& store);

// The identities of the items: logins only, host by host (sorted), the password identity before
// the one-time-code identity of each host.
std::vector<CredentialIdentity> identities(const std::vector<nb_kit::ItemSummary>& items);
// The page URLs an AutoFill request's service identifiers stand for: http(s) with a host, each
// text once, as written.
std::vector<std::string> pageURLs(const std::vector<ServiceIdentifier>& services);

}  // namespace AutoFillIdentitySync

}  // namespace nb_kit_platform
