// The state a VaultCore guards with its lock, and the copies operations take of it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "core_impl.hpp"
#include "nb_base/secret.hpp"
#include "nb_crypto/aead.hpp"
#include "nb_crypto/keys.hpp"
#include "nb_engine/context.hpp"
#include "nb_ffi/stored.hpp"
#include "nb_import/import.hpp"
#include "nb_model/passkey.hpp"
#include "signer_adapter.hpp"
#include "sync_permit.hpp"

namespace nb_ffi {

using LoginSecret = nb_base::SecretArray<32>;

struct InstalledSigner {
  std::string device_name;
  std::shared_ptr<SignerAdapter> adapter;
  PlatformDto platform = PlatformDto::linux;
};

// Present exactly while the vault is unlocked. The keyset and vault key wipe themselves when
// their last holder lets go; the login secret wipes itself when dropped.
struct UnlockedKeys {
  std::shared_ptr<const nb_crypto::AccountKeyset> keyset;
  std::shared_ptr<const nb_crypto::SymKey> vault_key;  // the primary vault's
  std::optional<LoginSecret> login_secret;
};

struct CoreState {
  std::optional<AccountRecord> account;
  std::optional<ServerRecord> server;
  std::optional<InstalledSigner> signer;
  std::optional<UnlockedKeys> unlocked;
  // Valid only for the server and signer it was built with.
  std::shared_ptr<nb_sync::client::ApiClient> client;
};

// What a long operation works with, so that it need not hold the lock.
struct Snapshot {
  AccountRecord account;
  std::shared_ptr<const nb_crypto::AccountKeyset> keyset;
  std::shared_ptr<const nb_crypto::SymKey> vault_key;
  std::optional<LoginSecret> login_secret;
  // Read with the rest: a write inside a store batch must not take the state lock, which is
  // held elsewhere across store calls.
  nb_base::Uuid device_id;
};

struct StateLock {
  std::unique_lock<std::mutex> lock;
  CoreState& state;
  CoreState* operator->() const { return &state; }
};

// A device join in progress; the join operations derive their sessions from it.
struct PendingJoin {
  virtual ~PendingJoin() = default;
};

class ListingCache;

struct CoreImpl::Inner {
  Inner();
  ~Inner();
  mutable std::mutex state_mutex;
  CoreState state;
  mutable SyncPermit permit;
  std::mutex join_mutex;
  std::unique_ptr<PendingJoin> pending_join;
  // What the listings need, while unlocked; its own lock, taken after the state lock is released.
  std::unique_ptr<ListingCache> listing;
  // What one sync run keeps of the store for the next; set once, shared with the runs.
  const std::shared_ptr<nb_engine::ViewDigests> digests = nb_engine::make_view_digests();
};

// Parameters from a server or the vault file that would cost more than a derivation may: Internal
// "KDF parameters above the allowed maximum", before anything is derived.
CoreResult<void> check_kdf_maxima(const nb_proto::KdfParams& params);

// Opens the account's sealed Secret Key copy; without one, Invalid with the `missing` text.
CoreResult<nb_crypto::SecretKey> open_secret_key_copy(const AccountRecord& record,
                                                      const nb_crypto::AccountKeyset& keyset,
                                                      std::string_view missing);

}  // namespace nb_ffi
