// The core interface as the applications call it: the VaultCore constructors, its 57 operations
// in their fixed order and the free functions.
//
// A VaultCore crosses as std::shared_ptr: copying the handle adds a reference, dropping it
// releases one, and each call and each future holds its own reference while it runs. Records
// cross by value (list_items's answer, an ItemList, is an immutable list its holders share);
// enumerations are numbered from 1. DeviceSigner is the application's (see device_signer.hpp
// for what its methods may not do).
//
// A synchronous operation runs on the caller's thread and gives an Outcome (see future.hpp);
// one marked "cannot fail" gives Infallible, with no CoreError. An asynchronous operation
// returns its CoreFuture at once, nothing of it run yet. An internal fault never crosses as an
// exception and leaves no lock held; an argument the core cannot take (a null handle, an
// enumeration value outside its cases) ends the call the same way, naming the argument.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nb_ffi/account_records.hpp"
#include "nb_ffi/device_signer.hpp"
#include "nb_ffi/future.hpp"
#include "nb_ffi/records.hpp"

namespace nb_ffi {
// The vault core object; its own header (vault_core.hpp) is for the core's modules.
class VaultCore;
}  // namespace nb_ffi

namespace nb_ffi::exported {

using Core = std::shared_ptr<VaultCore>;
template <class T>
using Infallible = std::expected<T, UnexpectedError>;

// ---- constructors ----

Outcome<Core> open(std::string path);
Infallible<Core> new_in_memory();

// ---- VaultCore, in the interface's order ----

CoreFuture<AccountDetails> account_details(const Core& core);
Outcome<std::string> account_fingerprint(const Core& core);
Outcome<std::string> account_id(const Core& core);
CoreFuture<InviteCode> admin_create_invite(const Core& core, std::optional<std::string> email,
                                           std::optional<std::uint32_t> days);
CoreFuture<void> approve_device(const Core& core, std::string device_id);
Outcome<void> configure_server(const Core& core, std::string url,
                               std::vector<std::string> spki_pins);
// The password is wiped whatever the outcome.
Outcome<void> confirm_master_password(const Core& core, SecretString password);
Outcome<SecretString> create_account(const Core& core, SecretString master_password);
CoreFuture<void> delete_account(const Core& core, SecretString master_password);
Outcome<void> delete_item(const Core& core, std::string id);
Outcome<std::string> device_key_fingerprint(const Core& core);
Outcome<void> disable_local_unlock(const Core& core);
Outcome<SecretBytes> enable_local_unlock(const Core& core);
Outcome<ItemDto> get_item(const Core& core, std::string id);
Infallible<bool> has_account(const Core& core);
Infallible<bool> has_local_unlock(const Core& core);
Infallible<bool> is_locked(const Core& core);
Infallible<bool> is_logged_in(const Core& core);
Outcome<std::vector<ItemDto>> item_history(const Core& core, std::string id);
Outcome<std::vector<ItemSummary>> items_for_url(const Core& core, std::string page_url);
CoreFuture<std::vector<DeviceDto>> list_devices(const Core& core);
Outcome<ItemList> list_items(const Core& core);
Infallible<void> lock(const Core& core);
CoreFuture<LoginResult> login(const Core& core, SecretString master_password,
                              SecretString secret_key, std::optional<SecretString> totp,
                              std::optional<std::string> email);
CoreFuture<void> logout(const Core& core);
CoreFuture<void> register_account(const Core& core, SecretString setup_token,
                                  std::optional<std::string> email);
Outcome<void> reset_device_identity(const Core& core);
CoreFuture<void> revoke_device(const Core& core, std::string device_id);
Outcome<std::string> save_item(const Core& core, ItemDto item);
CoreFuture<ServerInfoDto> server_info(const Core& core);
Infallible<std::vector<std::string>> server_pins(const Core& core);
Infallible<std::optional<std::string>> server_url(const Core& core);
CoreFuture<void> set_account_email(const Core& core, std::string email);
Outcome<void> set_device_signer(const Core& core, std::shared_ptr<DeviceSigner> signer,
                                std::string device_name, PlatformDto platform);
CoreFuture<void> sign_out_device(const Core& core, bool discard_unsynced);
CoreFuture<SyncReport> sync_now(const Core& core);
Outcome<void> unlock(const Core& core, SecretString master_password, SecretString secret_key);
Outcome<void> unlock_with_local_key(const Core& core, SecretBytes luk);
Outcome<AppThemeDto> app_theme(const Core& core);
Outcome<void> set_app_theme(const Core& core, std::optional<std::string> theme,
                            std::optional<std::string> appearance);
Outcome<Bytes> export_encrypted(const Core& core, SecretString passphrase);
Outcome<ImportReport> import_commit(const Core& core, SecretBytes data, ImportFormat format,
                                    ImportOptions options);
Outcome<ImportPreview> import_preview(const Core& core, SecretBytes data, ImportFormat format);
CoreFuture<AddDevicePayload> add_device_payload(const Core& core);
CoreFuture<JoinConfirm> join_approve(const Core& core, SecretString qr);
Infallible<void> join_cancel(const Core& core);
CoreFuture<JoinProgress> join_poll(const Core& core);
CoreFuture<void> join_send(const Core& core);
CoreFuture<JoinSession> join_start(const Core& core, std::string server_url);
CoreFuture<LoginResult> login_with_setup(const Core& core, SetupInfo setup,
                                         SecretString master_password);
CoreFuture<void> revoke_enrollment_ticket(const Core& core, std::string ticket_id);
Outcome<SecretString> setup_payload_for_kit(const Core& core);
Outcome<PasskeyRegistration> create_passkey(const Core& core, std::string rp_id, Bytes user_handle,
                                            std::string user_name, Bytes client_data_hash,
                                            std::optional<std::string> item_id);
Outcome<void> delete_passkey(const Core& core, Bytes credential_id);
Outcome<PasskeyAssertion> get_assertion(const Core& core, Bytes credential_id, std::string rp_id,
                                        Bytes client_data_hash);
Outcome<std::vector<PasskeySummary>> list_passkeys(const Core& core);
Outcome<std::vector<PasskeySummary>> passkeys_for_rp(const Core& core, std::string rp_id,
                                                     std::vector<Bytes> allow_credentials);

// ---- free functions ----

Infallible<std::vector<std::string>> app_themes();
Infallible<std::string> core_version();
Outcome<SecretString> encode_setup_payload(SetupInfo info);
Infallible<SecretString> generate_password(std::uint32_t length, bool symbols);
Infallible<std::string> nimbrale_aaguid();
Infallible<MatchLevelDto> match_url(std::string item_url, std::string page_url);
Outcome<SetupInfo> parse_setup_payload(SecretString payload);
Infallible<std::string> sign_in_provider_name(std::string id);
Infallible<std::vector<SignInProvider>> sign_in_providers();
Outcome<std::string> spki_pin_for_certificate(Bytes cert_der);
Outcome<TotpCode> totp_code(SecretString secret_or_uri, std::uint64_t unix_time);

// ---- DeviceSigner, callable here whatever object stands behind the handle ----

using Signer = std::shared_ptr<DeviceSigner>;
// A sign or reset that throws ends in Internal "device signer: ..."; any other method that
// throws, on the unexpected-error channel.
Infallible<std::string> device_id(const Signer& signer);
Infallible<Bytes> public_key(const Signer& signer);
Outcome<Bytes> sign(const Signer& signer, Bytes message);
Outcome<void> reset(const Signer& signer);

}  // namespace nb_ffi::exported
