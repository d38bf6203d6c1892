// VaultCore: the one object through which an application works with its local vault. It owns
// the store, the account's stored records, the device identity the application installs, the
// keys of an unlocked vault and the lazily built client of the sync server.
//
// Shared as std::shared_ptr; every method may be called from any thread, several at once.
// Synchronous operations run on the caller's thread; the slow ones (key derivation) block it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nb_crypto/aead.hpp"
#include "nb_crypto/keys.hpp"
#include "nb_crypto/secret_key.hpp"
#include "nb_ffi/device_signer.hpp"
#include "nb_ffi/error.hpp"
#include "nb_ffi/records.hpp"
#include "nb_ffi/stored.hpp"
#include "nb_model/item.hpp"
#include "nb_proto/records.hpp"
#include "nb_store/store.hpp"
#include "nb_sync/api_client.hpp"
#include "nb_sync/setup_code.hpp"

namespace nb_ffi {

struct Snapshot;
struct StateLock;
class SyncPermit;

class VaultCore : public std::enable_shared_from_this<VaultCore> {
 public:
  // Whole Unix seconds; 0 before 1970.
  using Clock = std::function<std::int64_t()>;

  // Opens or creates the SQLite vault file (its directory made 0700, the file 0600).
  static CoreResult<std::shared_ptr<VaultCore>> open(std::string_view path);
  // A vault held in memory only.
  static std::shared_ptr<VaultCore> new_in_memory();
  // Loads the stored state of any store; the clock is the system's unless given.
  static CoreResult<std::shared_ptr<VaultCore>> from_store(std::shared_ptr<nb_store::Store> store,
                                                           Clock clock = {});

  VaultCore(const VaultCore&) = delete;
  VaultCore& operator=(const VaultCore&) = delete;
  ~VaultCore();

  // ---- Account, unlock and lock ----

  // Creates the one local account and returns its Secret Key in display form. Slow.
  CoreResult<SecretString> create_account(SecretString master_password);
  // Slow: derives the keys.
  CoreResult<void> unlock(SecretString master_password, SecretString secret_key);
  void lock();
  bool is_locked() const;
  bool has_account() const;
  bool has_local_unlock() const;
  // A session token is stored (the server is not asked whether it is still valid).
  bool is_logged_in() const;
  // Succeeds when the password opens the account; changes nothing. Slow.
  CoreResult<void> confirm_master_password(SecretString master_password);

  // ---- Local unlock key ----

  CoreResult<SecretBytes> enable_local_unlock();
  CoreResult<void> disable_local_unlock();
  CoreResult<void> unlock_with_local_key(SecretBytes luk);

  // ---- Server and device identity ----

  CoreResult<void> configure_server(std::string url, std::vector<std::string> spki_pins);
  std::optional<std::string> server_url() const;
  std::vector<std::string> server_pins() const;
  // Asks the signer for its id at once; see DeviceSigner for what it may not do.
  CoreResult<void> set_device_signer(std::shared_ptr<DeviceSigner> signer, std::string device_name,
                                     PlatformDto platform);
  CoreResult<void> reset_device_identity();
  CoreResult<std::string> device_key_fingerprint() const;
  CoreResult<std::string> account_fingerprint() const;
  CoreResult<std::string> account_id() const;

  // ---- Items of the primary vault ----

  // Favourites first, then by lower-cased title; the settings item is never listed.
  CoreResult<std::vector<ItemSummary>> list_items() const;
  CoreResult<ItemDto> get_item(std::string_view id) const;
  // Creates (empty id) or changes an item; gives its id. The item's passkeys, Android apps,
  // settings and unknown members survive a change.
  CoreResult<std::string> save_item(ItemDto item);
  CoreResult<void> delete_item(std::string_view id);
  // Earlier versions, newest first.
  CoreResult<std::vector<ItemDto>> item_history(std::string_view id) const;
  // Items whose best address matches the page: best match first, then by title as stored.
  CoreResult<std::vector<ItemSummary>> items_for_url(std::string_view page_url) const;

  // ---- Passkeys ----

  // Creates a passkey in the given login item, in the item already holding one for this relying
  // party and user, or in a new login.
  CoreResult<PasskeyRegistration> create_passkey(std::string rp_id, Bytes user_handle,
                                                 std::string user_name, Bytes client_data_hash,
                                                 std::optional<std::string> item_id);
  // Signs with the stored passkey; its counter is reported as stored and never advanced.
  CoreResult<PasskeyAssertion> get_assertion(Bytes credential_id, std::string rp_id,
                                             Bytes client_data_hash) const;
  CoreResult<std::vector<PasskeySummary>> list_passkeys() const;
  // By user name as stored, then newest first; an empty allow list keeps all.
  CoreResult<std::vector<PasskeySummary>> passkeys_for_rp(
      std::string rp_id, std::vector<Bytes> allow_credentials) const;
  CoreResult<void> delete_passkey(Bytes credential_id);

  // ---- Synced settings ----

  CoreResult<AppThemeDto> app_theme() const;
  // Writes only when the values change.
  CoreResult<void> set_app_theme(std::optional<std::string> theme,
                                 std::optional<std::string> appearance);

  // ---- Import and export ----

  // What importing the file would bring; changes nothing. The bytes and any passphrase are wiped.
  CoreResult<ImportPreview> import_preview(SecretBytes data, ImportFormat format) const;
  // Stores every item of the file not left out as a duplicate, all in one transaction: on a
  // failure nothing is stored.
  CoreResult<ImportReport> import_commit(SecretBytes data, ImportFormat format,
                                         ImportOptions options);
  // Every live item of the primary vault in one passphrase-protected file. Slow.
  CoreResult<Bytes> export_encrypted(SecretString passphrase) const;

  // ---- Setup codes ----

  CoreResult<SecretString> setup_payload_for_kit() const;
  void join_cancel();

  // ---- Internals shared with the core's network operations (not exported) ----

  const std::shared_ptr<nb_store::Store>& store() const { return store_; }
  SyncPermit& sync_permit() const;
  std::int64_t now() const;
  // The state lock, held by the returned guard.
  StateLock lock_inner() const;
  // Writes the record under "account"; the caller updates the held record only on success.
  CoreResult<void> save_account(const AccountRecord& record) const;
  // A copy of the account and the unlocked keys: NoAccount, then Locked.
  CoreResult<Snapshot> unlocked_snapshot() const;
  // The nil id gives the all-zero placeholder key without reading the store.
  CoreResult<nb_crypto::SymKey> open_vault_key(const nb_crypto::AccountKeyset& keyset,
                                               const nb_base::Uuid& vault_id) const;
  CoreResult<nb_crypto::SymKey> create_primary_vault(const nb_crypto::AccountKeyset& keyset,
                                                     const nb_base::Uuid& vault_id) const;
  // After a successful sync run: stores the session and adopts a primary vault when none is.
  CoreResult<void> after_sync();
  // Wipes the store and the account state; the installed signer stays.
  CoreResult<void> forget_local();
  // The cached server client, built on first use.
  CoreResult<std::shared_ptr<nb_sync::client::ApiClient>> api();
  // This device's enrolment record.
  CoreResult<nb_proto::DeviceEnroll> enroll() const;
  // The setup code's contents for this account.
  CoreResult<nb_sync::onboarding::SetupPayload> setup_payload(
      std::optional<nb_base::SecretString> ticket) const;
  // The installed device id, or nil without a signer.
  nb_base::Uuid device_id() const;
  // One stored record opened: none for a deletion or a record without envelopes.
  CoreResult<std::optional<nb_model::Item>> open_item(const Snapshot& snapshot,
                                                      const nb_crypto::SymKey& vault_key,
                                                      const nb_proto::ItemRecord& record) const;
  // Seals the item as a pending change, its current copy going to history; with a stored row
  // its modification time moves on. Called inside the store batch that read `row`, so that no
  // other write comes between the read and this one.
  CoreResult<void> store_item(const Snapshot& snapshot, const nb_crypto::SymKey& vault_key,
                              nb_model::Item item, const std::optional<nb_store::LocalItem>& row);
  // Every live item of the primary vault, in the store's order.
  CoreResult<std::vector<nb_model::Item>> primary_items(const Snapshot& snapshot) const;

  struct Inner;
  // The guarded state itself, for the core's own sources.
  Inner& inner() const { return *inner_; }

 private:
  VaultCore(std::shared_ptr<nb_store::Store> store, Clock clock);

  std::shared_ptr<nb_store::Store> store_;
  Clock clock_;
  std::unique_ptr<Inner> inner_;
};

// The Secret Key sealed to the account's own X25519 key, bound to the account id.
CoreResult<nb_proto::Envelope> seal_secret_key(const nb_base::Uuid& account_id,
                                               std::span<const std::uint8_t, 32> enc_pk,
                                               const nb_crypto::SecretKey& secret_key);

// The first 16 bytes of SHA-256 of the key as 32 lower-case hex digits.
std::string device_key_fingerprint(std::span<const std::uint8_t> public_key);

}  // namespace nb_ffi
