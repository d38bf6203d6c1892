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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nb_ffi/device_signer.hpp"
#include "nb_ffi/error.hpp"
#include "nb_ffi/records.hpp"

namespace nb_store {
class Store;
}

namespace nb_ffi {

class CoreImpl;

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
  virtual ~VaultCore();

  // ---- Account, unlock and lock ----

  // Creates the one local account and returns its Secret Key in display form. Slow.
  virtual CoreResult<SecretString> create_account(SecretString master_password) = 0;
  // Slow: derives the keys.
  virtual CoreResult<void> unlock(SecretString master_password, SecretString secret_key) = 0;
  virtual void lock() = 0;
  virtual bool is_locked() const = 0;
  virtual bool has_account() const = 0;
  virtual bool has_local_unlock() const = 0;
  // A session token is stored (the server is not asked whether it is still valid).
  virtual bool is_logged_in() const = 0;
  // Succeeds when the password opens the account; changes nothing. Slow.
  virtual CoreResult<void> confirm_master_password(SecretString master_password) = 0;

  // ---- Local unlock key ----

  virtual CoreResult<SecretBytes> enable_local_unlock() = 0;
  virtual CoreResult<void> disable_local_unlock() = 0;
  virtual CoreResult<void> unlock_with_local_key(SecretBytes luk) = 0;

  // ---- Server and device identity ----

  virtual CoreResult<void> configure_server(std::string url,
                                            std::vector<std::string> spki_pins) = 0;
  virtual std::optional<std::string> server_url() const = 0;
  virtual std::vector<std::string> server_pins() const = 0;
  // Asks the signer for its id at once; see DeviceSigner for what it may not do.
  virtual CoreResult<void> set_device_signer(std::shared_ptr<DeviceSigner> signer,
                                             std::string device_name, PlatformDto platform) = 0;
  virtual CoreResult<void> reset_device_identity() = 0;
  virtual CoreResult<std::string> device_key_fingerprint() const = 0;
  virtual CoreResult<std::string> account_fingerprint() const = 0;
  virtual CoreResult<std::string> account_id() const = 0;

  // ---- Items of the primary vault ----

  // Favourites first, then by lower-cased title; the settings item is never listed.
  virtual CoreResult<ItemList> list_items() const = 0;
  virtual CoreResult<ItemDto> get_item(std::string_view id) const = 0;
  // Creates (empty id) or changes an item; gives its id. The item's passkeys, Android apps,
  // settings and unknown members survive a change.
  virtual CoreResult<std::string> save_item(ItemDto item) = 0;
  virtual CoreResult<void> delete_item(std::string_view id) = 0;
  // Earlier versions, newest first.
  virtual CoreResult<std::vector<ItemDto>> item_history(std::string_view id) const = 0;
  // Items whose best address matches the page: best match first, then by title as stored.
  virtual CoreResult<std::vector<ItemSummary>> items_for_url(std::string_view page_url) const = 0;

  // ---- Passkeys ----

  // Creates a passkey in the given login item, in the item already holding one for this relying
  // party and user, or in a new login.
  virtual CoreResult<PasskeyRegistration> create_passkey(std::string rp_id, Bytes user_handle,
                                                         std::string user_name,
                                                         Bytes client_data_hash,
                                                         std::optional<std::string> item_id) = 0;
  // Signs with the stored passkey; its counter is reported as stored and never advanced.
  virtual CoreResult<PasskeyAssertion> get_assertion(Bytes credential_id, std::string rp_id,
                                                     Bytes client_data_hash) const = 0;
  virtual CoreResult<std::vector<PasskeySummary>> list_passkeys() const = 0;
  // By user name as stored, then newest first; an empty allow list keeps all.
  virtual CoreResult<std::vector<PasskeySummary>> passkeys_for_rp(
      std::string rp_id, std::vector<Bytes> allow_credentials) const = 0;
  virtual CoreResult<void> delete_passkey(Bytes credential_id) = 0;

  // ---- Synced settings ----

  virtual CoreResult<AppThemeDto> app_theme() const = 0;
  // Writes only when the values change.
  virtual CoreResult<void> set_app_theme(std::optional<std::string> theme,
                                         std::optional<std::string> appearance) = 0;

  // ---- Import and export ----

  // What importing the file would bring; changes nothing. The bytes and any passphrase are wiped.
  virtual CoreResult<ImportPreview> import_preview(SecretBytes data, ImportFormat format) const = 0;
  // Stores every item of the file not left out as a duplicate, all in one transaction: on a
  // failure nothing is stored.
  virtual CoreResult<ImportReport> import_commit(SecretBytes data, ImportFormat format,
                                                 ImportOptions options) = 0;
  // Every live item of the primary vault in one passphrase-protected file. Slow.
  virtual CoreResult<Bytes> export_encrypted(SecretString passphrase) const = 0;

  // ---- Setup codes ----

  virtual CoreResult<SecretString> setup_payload_for_kit() const = 0;
  virtual void join_cancel() = 0;

 private:
  // The one implementation, in the core's sources.
  friend class CoreImpl;
  VaultCore() = default;
};

// The first 16 bytes of SHA-256 of the key as 32 lower-case hex digits.
std::string device_key_fingerprint(std::span<const std::uint8_t> public_key);

}  // namespace nb_ffi
