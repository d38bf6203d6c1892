// The entries of the core interface: each takes its own reference to the core, refuses the
// arguments it cannot take, runs the body (on this thread, or as a future on the runtime) and
// turns an internal fault into the unexpected-error channel.
#include "nb_ffi/exported.hpp"

#include <exception>
#include <stdexcept>
#include <type_traits>

#include "nb_ffi/exported_guard.hpp"
#include "nb_ffi/functions.hpp"
#include "operations.hpp"

namespace nb_ffi::exported {
namespace {

// The core the call holds for its duration.
Core self_of(const Core& core) {
  // Throws instead of returning an error, so it has to be called inside the body given to guard
  // and not before it.
  if (!core) throw Refused("self", "null VaultCore handle");
  // Returns a copy of the handle. In an expression such as self_of(core)->lock() that temporary
  // lives until the full expression ends, so the core outlasts the method even when the caller's
  // own handle is dropped meanwhile.
  return core;
}

// Interface enumerations start at 1, so 0 is refused as well as anything above last. Callers name
// the last enumerator by hand: one appended to the enumeration is refused until the calls here
// name it instead.
template <class E>
void check_enum(std::string_view arg, std::string_view name, E value, E last) {
  // A negative value turns into a very large unsigned one and fails the upper bound.
  const auto n = static_cast<unsigned>(value);
  if (n < 1 || n > static_cast<unsigned>(last))
    throw Refused(arg, "Invalid " + std::string(name) + " enum value: " + std::to_string(n));
}

// A coroutine whose only act is to throw. Nothing happens when it is called; the exception arises
// when the body is awaited, where detail::guarded catches it and takes the message from what().
// The message is a parameter by value so that the coroutine frame owns it.
template <class T>
asio::awaitable<CoreResult<T>> refused(std::string message) {
  throw std::runtime_error(std::move(message));
  // Never reached, but the co_return is what makes this function a coroutine. Without it the throw
  // would leave the call itself instead of the future.
  co_return std::unexpected(CoreError::internal("unreachable"));
}

// A future over the body the factory makes; a null core makes one that ends, once started, on
// the unexpected-error channel.
template <class T, class Make>
CoreFuture<T> future(const Core& core, Make make) {
  // Refused is built only for its text and not thrown, since no guard surrounds this function.
  if (!core) return CoreFuture<T>(refused<T>(Refused("self", "null VaultCore handle").what()));
  // The factory runs here, before the entry returns. The lambdas below may therefore capture the
  // entry's parameters by reference, provided they move or copy what the operation needs into the
  // call they make.
  return CoreFuture<T>(make(impl(core)));
}

}  // namespace

Outcome<Core> open(std::string path) {
  // The body runs to its end inside guard, on this thread, so capturing path by reference is
  // enough.
  return guard([&] { return VaultCore::open(path); });
}

Infallible<Core> new_in_memory() {
  return guard([] { return VaultCore::new_in_memory(); });
}

CoreFuture<AccountDetails> account_details(const Core& core) {
  // The result type is spelled out at every use of future because it appears only in the return
  // type and cannot be deduced from the factory.
  return future<AccountDetails>(core,
                                [](ops::Core c) { return ops::account_details(std::move(c)); });
}

Outcome<std::string> account_fingerprint(const Core& core) {
  // self_of is called within the body, so a null core is reported through the returned value like
  // other faults and does not escape as an exception.
  return guard([&] { return self_of(core)->account_fingerprint(); });
}

Outcome<std::string> account_id(const Core& core) {
  return guard([&] { return self_of(core)->account_id(); });
}

CoreFuture<InviteCode> admin_create_invite(const Core& core, std::optional<std::string> email,
                                           std::optional<std::uint32_t> days) {
  // The email is moved out of the entry's parameter into the operation; days is a small value and
  // is copied. Neither may be reached through the captured reference after this call, as the
  // parameters are gone once the entry returns.
  return future<InviteCode>(core, [&](ops::Core c) {
    return ops::admin_create_invite(std::move(c), std::move(email), days);
  });
}

CoreFuture<void> approve_device(const Core& core, std::string device_id) {
  return future<void>(
      core, [&](ops::Core c) { return ops::approve_device(std::move(c), std::move(device_id)); });
}

Outcome<void> configure_server(const Core& core, std::string url,
                               std::vector<std::string> spki_pins) {
  // Moving out of captured parameters is sound here because they belong to this entry and the body
  // runs at most once.
  return guard(
      [&] { return self_of(core)->configure_server(std::move(url), std::move(spki_pins)); });
}

Outcome<void> confirm_master_password(const Core& core, SecretString password) {
  // Moved into the check, which wipes it on every way out.
  return guard([&] { return self_of(core)->confirm_master_password(std::move(password)); });
}

Outcome<SecretString> create_account(const Core& core, SecretString master_password) {
  return guard([&] { return self_of(core)->create_account(std::move(master_password)); });
}

CoreFuture<void> delete_account(const Core& core, SecretString master_password) {
  // Making the future deletes nothing. The operation begins when the future is started, and until
  // then the password stays with the future.
  return future<void>(core, [&](ops::Core c) {
    return ops::delete_account(std::move(c), std::move(master_password));
  });
}

Outcome<void> delete_item(const Core& core, std::string id) {
  // The id is only read by the core, so it is passed without a move and stays alive in the
  // parameter for the whole call.
  return guard([&] { return self_of(core)->delete_item(id); });
}

Outcome<std::string> device_key_fingerprint(const Core& core) {
  return guard([&] { return self_of(core)->device_key_fingerprint(); });
}

Outcome<void> disable_local_unlock(const Core& core) {
  return guard([&] { return self_of(core)->disable_local_unlock(); });
}

Outcome<SecretBytes> enable_local_unlock(const Core& core) {
  return guard([&] { return self_of(core)->enable_local_unlock(); });
}

Outcome<ItemDto> get_item(const Core& core, std::string id) {
  return guard([&] { return self_of(core)->get_item(id); });
}

Infallible<bool> has_account(const Core& core) {
  // An Infallible entry has no CoreError to return, yet a null core still has a way out: the
  // unexpected-error channel.
  return guard([&] { return self_of(core)->has_account(); });
}

Infallible<bool> has_local_unlock(const Core& core) {
  return guard([&] { return self_of(core)->has_local_unlock(); });
}

Infallible<bool> is_locked(const Core& core) {
  return guard([&] { return self_of(core)->is_locked(); });
}

Infallible<bool> is_logged_in(const Core& core) {
  return guard([&] { return self_of(core)->is_logged_in(); });
}

Outcome<std::vector<ItemDto>> item_history(const Core& core, std::string id) {
  return guard([&] { return self_of(core)->item_history(id); });
}

Outcome<std::vector<ItemSummary>> items_for_url(const Core& core, std::string page_url) {
  return guard([&] { return self_of(core)->items_for_url(page_url); });
}

CoreFuture<std::vector<DeviceDto>> list_devices(const Core& core) {
  return future<std::vector<DeviceDto>>(
      core, [](ops::Core c) { return ops::list_devices(std::move(c)); });
}

Outcome<ItemList> list_items(const Core& core) {
  return guard([&] { return self_of(core)->list_items(); });
}

Infallible<void> lock(const Core& core) {
  // Nothing is returned, so a caller learns only whether the call itself faulted.
  return guard([&] { self_of(core)->lock(); });
}

CoreFuture<LoginResult> login(const Core& core, SecretString master_password,
                              SecretString secret_key, std::optional<SecretString> totp,
                              std::optional<std::string> email) {
  // All four values are handed over while the future is being made. The caller may drop its own
  // copies as soon as the entry returns, even if it starts the future much later.
  return future<LoginResult>(core, [&](ops::Core c) {
    return ops::login(std::move(c), std::move(master_password), std::move(secret_key),
                      std::move(totp), std::move(email));
  });
}

CoreFuture<void> logout(const Core& core) {
  return future<void>(core, [](ops::Core c) { return ops::logout(std::move(c)); });
}

CoreFuture<void> register_account(const Core& core, SecretString setup_token,
                                  std::optional<std::string> email) {
  // As in login, the token travels with the future from here on.
  return future<void>(core, [&](ops::Core c) {
    return ops::register_account(std::move(c), std::move(setup_token), std::move(email));
  });
}

Outcome<void> reset_device_identity(const Core& core) {
  return guard([&] { return self_of(core)->reset_device_identity(); });
}

CoreFuture<void> revoke_device(const Core& core, std::string device_id) {
  return future<void>(
      core, [&](ops::Core c) { return ops::revoke_device(std::move(c), std::move(device_id)); });
}

Outcome<std::string> save_item(const Core& core, ItemDto item) {
  return guard([&] {
    // Taken first, so that with both a null core and a bad kind it is the core that is reported.
    auto self = self_of(core);
    // from_dto subtracts 1 without a range check, so a kind of 0 would become -1 in the model and
    // be stored that way. The check has to come before item is moved away in the next step.
    check_enum("item", "ItemKindDto", item.kind, ItemKindDto::identity);
    return self->save_item(std::move(item));
  });
}

CoreFuture<ServerInfoDto> server_info(const Core& core) {
  return future<ServerInfoDto>(core, [](ops::Core c) { return ops::server_info(std::move(c)); });
}

Infallible<std::vector<std::string>> server_pins(const Core& core) {
  return guard([&] { return self_of(core)->server_pins(); });
}

Infallible<std::optional<std::string>> server_url(const Core& core) {
  return guard([&] { return self_of(core)->server_url(); });
}

CoreFuture<void> set_account_email(const Core& core, std::string email) {
  return future<void>(
      core, [&](ops::Core c) { return ops::set_account_email(std::move(c), std::move(email)); });
}

Outcome<void> set_device_signer(const Core& core, std::shared_ptr<DeviceSigner> signer,
                                std::string device_name, PlatformDto platform) {
  return guard([&] {
    // The checks run in the order of the arguments, and the first that fails is the one reported.
    auto self = self_of(core);
    // Refused at the door, so that the core is not handed a signer it could not call.
    if (!signer) throw Refused("signer", "null DeviceSigner handle");
    // Must name the last platform of the enumeration. A value beyond it is refused here before the
    // signer is handed over.
    check_enum("platform", "PlatformDto", platform, PlatformDto::linux);
    return self->set_device_signer(std::move(signer), std::move(device_name), platform);
  });
}

CoreFuture<void> sign_out_device(const Core& core, bool discard_unsynced) {
  // The flag is copied into the operation; its value at the time of this call counts, not at the
  // time of the start.
  return future<void>(
      core, [&](ops::Core c) { return ops::sign_out_device(std::move(c), discard_unsynced); });
}

CoreFuture<SyncReport> sync_now(const Core& core) {
  return future<SyncReport>(core, [](ops::Core c) { return ops::sync_now(std::move(c)); });
}

Outcome<void> unlock(const Core& core, SecretString master_password, SecretString secret_key) {
  return guard(
      [&] { return self_of(core)->unlock(std::move(master_password), std::move(secret_key)); });
}

Outcome<void> unlock_with_local_key(const Core& core, SecretBytes luk) {
  return guard([&] { return self_of(core)->unlock_with_local_key(std::move(luk)); });
}

Outcome<AppThemeDto> app_theme(const Core& core) {
  return guard([&] { return self_of(core)->app_theme(); });
}

Outcome<void> set_app_theme(const Core& core, std::optional<std::string> theme,
                            std::optional<std::string> appearance) {
  return guard(
      [&] { return self_of(core)->set_app_theme(std::move(theme), std::move(appearance)); });
}

Outcome<Bytes> export_encrypted(const Core& core, SecretString passphrase) {
  return guard([&] { return self_of(core)->export_encrypted(std::move(passphrase)); });
}

Outcome<ImportReport> import_commit(const Core& core, SecretBytes data, ImportFormat format,
                                    ImportOptions options) {
  // Runs on the calling thread: parsing, sealing and storing a large file all happen before this
  // returns. An application with a user interface should call it from another thread.
  return guard([&] {
    auto self = self_of(core);
    // parse_input switches over the kind without a default branch, so a value outside the
    // enumeration would leave its Format as it was default-constructed. The check has to precede
    // the move of format.
    check_enum("format", "ImportFormat", format.kind, ImportFormat::Kind::nimbraleEncrypted);
    // import_commit only compares this value with addSuffix, so without the check an unknown value
    // would silently act as the other choice.
    check_enum("options", "DuplicateHandling", options.duplicates, DuplicateHandling::addSuffix);
    return self->import_commit(std::move(data), std::move(format), options);
  });
}

Outcome<ImportPreview> import_preview(const Core& core, SecretBytes data, ImportFormat format) {
  return guard([&] {
    auto self = self_of(core);
    // Same check as in import_commit, since both go through parse_input. There are no options to
    // check: a preview counts the duplicates and does not resolve them.
    check_enum("format", "ImportFormat", format.kind, ImportFormat::Kind::nimbraleEncrypted);
    return self->import_preview(std::move(data), std::move(format));
  });
}

CoreFuture<AddDevicePayload> add_device_payload(const Core& core) {
  return future<AddDevicePayload>(
      core, [](ops::Core c) { return ops::add_device_payload(std::move(c)); });
}

CoreFuture<JoinConfirm> join_approve(const Core& core, SecretString qr) {
  return future<JoinConfirm>(
      core, [&](ops::Core c) { return ops::join_approve(std::move(c), std::move(qr)); });
}

Infallible<void> join_cancel(const Core& core) {
  // Runs at once on the calling thread, unlike join_start, join_poll, join_send and join_approve,
  // which do nothing until their futures are started.
  return guard([&] { self_of(core)->join_cancel(); });
}

CoreFuture<JoinProgress> join_poll(const Core& core) {
  return future<JoinProgress>(core, [](ops::Core c) { return ops::join_poll(std::move(c)); });
}

CoreFuture<void> join_send(const Core& core) {
  return future<void>(core, [](ops::Core c) { return ops::join_send(std::move(c)); });
}

CoreFuture<JoinSession> join_start(const Core& core, std::string server_url) {
  return future<JoinSession>(
      core, [&](ops::Core c) { return ops::join_start(std::move(c), std::move(server_url)); });
}

CoreFuture<LoginResult> login_with_setup(const Core& core, SetupInfo setup,
                                         SecretString master_password) {
  // Both the setup information and the password are moved into the operation, so the future
  // depends on nothing the caller still holds.
  return future<LoginResult>(core, [&](ops::Core c) {
    return ops::login_with_setup(std::move(c), std::move(setup), std::move(master_password));
  });
}

CoreFuture<void> revoke_enrollment_ticket(const Core& core, std::string ticket_id) {
  return future<void>(core, [&](ops::Core c) {
    return ops::revoke_enrollment_ticket(std::move(c), std::move(ticket_id));
  });
}

Outcome<SecretString> setup_payload_for_kit(const Core& core) {
  return guard([&] { return self_of(core)->setup_payload_for_kit(); });
}

Outcome<PasskeyRegistration> create_passkey(const Core& core, std::string rp_id, Bytes user_handle,
                                            std::string user_name, Bytes client_data_hash,
                                            std::optional<std::string> item_id) {
  // A plain call and not a future: the passkey has been made, or has failed, by the time this
  // returns.
  return guard([&] {
    return self_of(core)->create_passkey(std::move(rp_id), std::move(user_handle),
                                         std::move(user_name), std::move(client_data_hash),
                                         std::move(item_id));
  });
}

Outcome<void> delete_passkey(const Core& core, Bytes credential_id) {
  return guard([&] { return self_of(core)->delete_passkey(std::move(credential_id)); });
}

Outcome<PasskeyAssertion> get_assertion(const Core& core, Bytes credential_id, std::string rp_id,
                                        Bytes client_data_hash) {
  return guard([&] {
    return self_of(core)->get_assertion(std::move(credential_id), std::move(rp_id),
                                        std::move(client_data_hash));
  });
}

Outcome<std::vector<PasskeySummary>> list_passkeys(const Core& core) {
  return guard([&] { return self_of(core)->list_passkeys(); });
}

Outcome<std::vector<PasskeySummary>> passkeys_for_rp(const Core& core, std::string rp_id,
                                                     std::vector<Bytes> allow_credentials) {
  // Both the name and the allow list are given up to the core; neither is looked at here, so an
  // empty list reaches it as an empty list.
  return guard([&] {
    return self_of(core)->passkeys_for_rp(std::move(rp_id), std::move(allow_credentials));
  });
}

// ---- free functions ----

Infallible<std::vector<std::string>> app_themes() {
  // The namespace has to be written out. Inside nb_ffi::exported the bare name would find this
  // very function, which would then call itself; the same holds for the entries below.
  return guard([] { return nb_ffi::app_themes(); });
}

Infallible<std::string> core_version() {
  return guard([] { return nb_ffi::core_version(); });
}

Outcome<SecretString> encode_setup_payload(SetupInfo info) {
  return guard([&] { return nb_ffi::encode_setup_payload(info); });
}

Infallible<SecretString> generate_password(std::uint32_t length, bool symbols) {
  // No range is checked on this path: the length reaches the generator as given.
  return guard([&] { return nb_ffi::generate_password(length, symbols); });
}

Infallible<std::string> nimbrale_aaguid() {
  return guard([] { return nb_ffi::nimbrale_aaguid(); });
}

Infallible<MatchLevelDto> match_url(std::string item_url, std::string page_url) {
  return guard([&] { return nb_ffi::match_url(item_url, page_url); });
}

Outcome<SetupInfo> parse_setup_payload(SecretString payload) {
  // The core's function takes a view, which stays valid because payload belongs to this entry and
  // outlives the body. The same goes for secret_or_uri in totp_code.
  return guard([&] { return nb_ffi::parse_setup_payload(payload.view()); });
}

Infallible<std::string> sign_in_provider_name(std::string id) {
  return guard([&] { return nb_ffi::sign_in_provider_name(id); });
}

Infallible<std::vector<SignInProvider>> sign_in_providers() {
  return guard([] { return nb_ffi::sign_in_providers(); });
}

Outcome<std::string> spki_pin_for_certificate(Bytes cert_der) {
  // The vector is passed as a span, so the certificate is not copied.
  return guard([&] { return nb_ffi::spki_pin_for_certificate(cert_der); });
}

Outcome<TotpCode> totp_code(SecretString secret_or_uri, std::uint64_t unix_time) {
  return guard([&] { return nb_ffi::totp_code(secret_or_uri.view(), unix_time); });
}

}  // namespace nb_ffi::exported
