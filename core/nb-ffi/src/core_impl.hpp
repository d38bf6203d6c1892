// The vault core's one implementation: what VaultCore's operations share with the core's
// network operations, and the state it guards. For the core's own sources and tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "nb_base/environment.hpp"
#include "nb_crypto/aead.hpp"
#include "nb_crypto/keys.hpp"
#include "nb_crypto/secret_key.hpp"
#include "nb_ffi/stored.hpp"
#include "nb_ffi/vault_core.hpp"
#include "nb_model/item.hpp"
#include "nb_proto/records.hpp"
#include "nb_store/store.hpp"
#include "nb_sync/api_client.hpp"
#include "nb_sync/setup_code.hpp"

namespace nb_ffi {

struct Snapshot;
struct StateLock;
class SyncPermit;

class CoreImpl final : public VaultCore {
 public:
  // VaultCore's constructors, typed as what they make.
  static CoreResult<std::shared_ptr<CoreImpl>> open(std::string_view path);
  // Tests give the core an environment of their own, which then also tells the time.
  static std::shared_ptr<CoreImpl> new_in_memory(
      std::shared_ptr<nb_base::Environment> environment = {});
  static CoreResult<std::shared_ptr<CoreImpl>> from_store(
      std::shared_ptr<nb_store::Store> store, Clock clock = {},
      std::shared_ptr<nb_base::Environment> environment = {});

  CoreImpl(std::shared_ptr<nb_store::Store> store, Clock clock,
           std::shared_ptr<nb_base::Environment> environment = {});
  ~CoreImpl() override;

  CoreResult<SecretString> create_account(SecretString master_password) override;
  CoreResult<void> unlock(SecretString master_password, SecretString secret_key) override;
  void lock() override;
  bool is_locked() const override;
  bool has_account() const override;
  bool has_local_unlock() const override;
  bool is_logged_in() const override;
  CoreResult<void> confirm_master_password(SecretString master_password) override;
  CoreResult<SecretBytes> enable_local_unlock() override;
  CoreResult<void> disable_local_unlock() override;
  CoreResult<void> unlock_with_local_key(SecretBytes luk) override;
  CoreResult<void> configure_server(std::string url, std::vector<std::string> spki_pins) override;
  std::optional<std::string> server_url() const override;
  std::vector<std::string> server_pins() const override;
  CoreResult<void> set_device_signer(std::shared_ptr<DeviceSigner> signer, std::string device_name,
                                     PlatformDto platform) override;
  CoreResult<void> reset_device_identity() override;
  CoreResult<std::string> device_key_fingerprint() const override;
  CoreResult<std::string> account_fingerprint() const override;
  CoreResult<std::string> account_id() const override;
  CoreResult<ItemList> list_items() const override;
  CoreResult<ItemDto> get_item(std::string_view id) const override;
  CoreResult<std::string> save_item(ItemDto item) override;
  CoreResult<void> delete_item(std::string_view id) override;
  CoreResult<std::vector<ItemDto>> item_history(std::string_view id) const override;
  CoreResult<std::vector<ItemSummary>> items_for_url(std::string_view page_url) const override;
  CoreResult<PasskeyRegistration> create_passkey(std::string rp_id, Bytes user_handle,
                                                 std::string user_name, Bytes client_data_hash,
                                                 std::optional<std::string> item_id) override;
  CoreResult<PasskeyAssertion> get_assertion(Bytes credential_id, std::string rp_id,
                                             Bytes client_data_hash) const override;
  CoreResult<std::vector<PasskeySummary>> list_passkeys() const override;
  CoreResult<std::vector<PasskeySummary>> passkeys_for_rp(
      std::string rp_id, std::vector<Bytes> allow_credentials) const override;
  CoreResult<void> delete_passkey(Bytes credential_id) override;
  CoreResult<AppThemeDto> app_theme() const override;
  CoreResult<void> set_app_theme(std::optional<std::string> theme,
                                 std::optional<std::string> appearance) override;
  CoreResult<ImportPreview> import_preview(SecretBytes data, ImportFormat format) const override;
  CoreResult<ImportReport> import_commit(SecretBytes data, ImportFormat format,
                                         ImportOptions options) override;
  CoreResult<Bytes> export_encrypted(SecretString passphrase) const override;
  CoreResult<SecretString> setup_payload_for_kit() const override;
  void join_cancel() override;

  const std::shared_ptr<nb_store::Store>& store() const { return store_; }
  SyncPermit& sync_permit() const;
  // Where the core's slow work runs off the caller's thread, and its clock.
  nb_base::Environment& environment() const { return *environment_; }
  const std::shared_ptr<nb_base::Environment>& shared_environment() const { return environment_; }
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
  // The same from the vault's row as read before.
  CoreResult<nb_crypto::SymKey> open_vault_key(
      const nb_crypto::AccountKeyset& keyset, const nb_base::Uuid& vault_id,
      const nb_store::StoreResult<std::optional<nb_store::VaultRow>>& row) const;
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
  // The guarded state itself.
  Inner& inner() const { return *inner_; }

 private:
  std::shared_ptr<nb_store::Store> store_;
  std::unique_ptr<Inner> inner_;
  // Last, so that its threads are joined before what their work may reach of the core goes.
  std::shared_ptr<nb_base::Environment> environment_;
};

// Every VaultCore is a CoreImpl.
inline CoreImpl& impl(VaultCore& core) {
  return static_cast<CoreImpl&>(core);
}
inline const CoreImpl& impl(const VaultCore& core) {
  return static_cast<const CoreImpl&>(core);
}
inline std::shared_ptr<CoreImpl> impl(std::shared_ptr<VaultCore> core) {
  return std::static_pointer_cast<CoreImpl>(std::move(core));
}

// The Secret Key sealed to the account's own X25519 key, bound to the account id.
CoreResult<nb_proto::Envelope> seal_secret_key(const nb_base::Uuid& account_id,
                                               std::span<const std::uint8_t, 32> enc_pk,
                                               const nb_crypto::SecretKey& secret_key);

}  // namespace nb_ffi
