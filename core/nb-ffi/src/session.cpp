// Sign-in, registration and logout: obtaining, storing and ending the server session.
#include <algorithm>

#include "nb_base/unicode.hpp"
#include "nb_crypto/kdf.hpp"
#include "nb_sync/opaque.hpp"
#include "operations.hpp"
#include "state.hpp"
#include "worker.hpp"

namespace nb_ffi::ops {
namespace {

using nb_base::Uuid;
using nb_sync::SyncError;

// Takes a device from password and Secret Key to a stored session and unlocked keys, registers a
// local account with a server, and ends sessions. Sign-in settles the account and its
// key-derivation parameters, derives two secrets, logs in with one and opens the keyset with the
// other, then saves the account and publishes the keys under the inner lock. A device that already
// holds the account uses its stored record; a new one fetches it. Registration finishes through
// the same login step, establish_session, which is also where a removed device gets its new
// identity.
CoreError weak_kdf() {
  return CoreError::from(nb_crypto::CryptoError::WeakKdfParams);
}

// Every bound must hold. Memory is counted in KiB, so 65536 is 64 MiB: argon2id with 65536, 3
// passes, 1 lane and a 16-byte salt just passes, and the same with 2 passes is refused.
bool meets_minimums(const nb_proto::KdfParams& params) {
  return params.alg == "argon2id" && params.m_kib >= 65536 && params.t >= 3 && params.p >= 1 &&
         params.salt.size() >= 16;
}

SecretBytes bytes_of(std::span<const std::uint8_t> bytes) {
  return SecretBytes(bytes.begin(), bytes.end());
}

// Shared and const, so that holders can keep the keyset alive but not change it.
std::shared_ptr<const nb_crypto::AccountKeyset> share(nb_crypto::AccountKeyset keyset) {
  return std::make_shared<const nb_crypto::AccountKeyset>(std::move(keyset));
}

// The account as a new device learns it from the server, checked against the derived keys.
Task<std::pair<AccountRecord, nb_crypto::AccountKeyset>> fetch_account(
    Client client, Uuid account_id, nb_crypto::SymKey unlock_key) {
  auto info = co_await step(client->account());
  if (!info) co_return std::unexpected(CoreError::from(info.error()));
  // The answer must be for the account that was logged in; otherwise its keys would be stored
  // under the wrong id.
  if (info->account_id != account_id)
    co_return std::unexpected(CoreError::internal("server returned a different account"));
  // These parameters go into the stored record and serve later sign-ins, so both limits are
  // checked: too weak makes the password cheap to guess, too strong could exhaust the device.
  if (!meets_minimums(info->kdf)) co_return std::unexpected(weak_kdf());
  if (auto bounded = check_kdf_maxima(info->kdf); !bounded)
    co_return std::unexpected(std::move(bounded.error()));
  auto keyset = nb_crypto::AccountKeyset::unwrap(account_id, unlock_key, info->wrapped_keyset);
  if (!keyset) co_return std::unexpected(CoreError::from(keyset.error()));
  // The keyset opened with the user's own key is the reference: public keys from the server that
  // differ from it are refused, before they can enter the record.
  const auto& sig = keyset->signing_public();
  const auto& enc = keyset->encryption().public_bytes();
  if (!std::ranges::equal(info->sig_pk, sig) || !std::ranges::equal(info->enc_pk, enc))
    co_return std::unexpected(CoreError::internal("server account keys do not match the keyset"));
  // The Secret Key is left empty here; keep_signed_in sees that and seals it in.
  AccountRecord record;
  record.account_id = account_id;
  record.kdf = std::move(info->kdf);
  record.wrapped_keyset = std::move(info->wrapped_keyset);
  record.enc_pk = std::move(info->enc_pk);
  record.sig_pk = std::move(info->sig_pk);
  co_return std::pair{std::move(record), std::move(*keyset)};
}

}  // namespace

// The reset takes the inner lock itself, so call this without holding it.
CoreError removed_or(CoreImpl& core, const SyncError& error) {
  if (!error.is<SyncError::DeviceRevoked>()) return CoreError::from(error);
  if (auto reset = core.reset_device_identity(); !reset) return std::move(reset.error());
  return CoreError::DeviceRevoked{};
}

// Gives one of three results: an error, true when the server wants approval first and nothing is
// stored, or false once the session is in the store.
Task<bool> establish_session(Core core, Client client, SecretBytes opaque_password, Uuid account_id,
                             std::optional<SecretString> totp, std::optional<SecretString> ticket) {
  auto device = core->enroll();
  if (!device) co_return std::unexpected(std::move(device.error()));
  // The password, code and ticket are passed without being moved, because the second attempt below
  // may need them again.
  auto session =
      co_await step(client->login(account_id, opaque_password, std::move(*device), totp, ticket));
  if (!session && session.error().is<SyncError::DeviceRevoked>()) {
    if (auto reset = core->reset_device_identity(); !reset)
      co_return std::unexpected(std::move(reset.error()));
    // Without a ticket the error is returned, but the identity is already renewed, so the next
    // sign-in enrols as a new device.
    if (!ticket) co_return std::unexpected(CoreError::DeviceRevoked{});
    // The ticket admits the new identity: one more attempt, without a second reset.
    auto renewed = core->api();
    // The reset removed the core's client, and the old one still signs as the removed device, so a
    // new client and a new enrolment record are both needed.
    if (!renewed) co_return std::unexpected(std::move(renewed.error()));
    client = std::move(*renewed);
    auto again = core->enroll();
    if (!again) co_return std::unexpected(std::move(again.error()));
    session = co_await step(client->login(account_id, std::move(opaque_password), std::move(*again),
                                          std::move(totp), std::move(ticket)));
  }
  if (!session) co_return std::unexpected(CoreError::from(session.error()));
  // A success without a session means that the device awaits approval.
  if (!*session) co_return true;
  if (auto stored = core->store()->put_meta(kMetaSession, (*session)->bytes()); !stored)
    co_return std::unexpected(CoreError::from(stored.error()));
  co_return false;
}

namespace {

// The account that signs in and its key-derivation parameters: the stored account's, or those
// the server gives for the setup code's account, the email or the server's one account.
Task<std::pair<Uuid, nb_proto::KdfParams>> account_to_sign_in(Client client,
                                                              std::optional<AccountRecord> existing,
                                                              std::optional<Uuid> expected_account,
                                                              std::optional<std::string> email) {
  // A stored account wins and needs no request; the email and the expected account are then not
  // looked at.
  if (existing) co_return std::pair{existing->account_id, std::move(existing->kdf)};
  nb_sync::client::PreloginKey key;
  // The expected account of a setup code comes before the email, and a blank email counts as none.
  // The key then stays at its default and asks for the server's one account.
  if (expected_account) {
    key = *expected_account;
  } else if (email && !nb_base::trim_white_space(*email).empty()) {
    key = std::move(*email);
  }
  auto prelogin = co_await step(client->prelogin(std::move(key)));
  if (!prelogin) co_return std::unexpected(CoreError::from(prelogin.error()));
  // Stops before any key is derived or login sent when the server answers for another account.
  if (expected_account && *expected_account != prelogin->account_id) {
    co_return std::unexpected(
        CoreError::invalid("the server holds a different account than the setup code"));
  }
  co_return std::pair{prelogin->account_id, std::move(prelogin->kdf)};
}

// The account's record and the keyset the unlock key opens: the stored ones, or the server's
// for a device that holds no account yet.
Task<std::pair<AccountRecord, nb_crypto::AccountKeyset>> open_account(
    Client client, std::optional<AccountRecord> existing, Uuid account_id,
    nb_crypto::SymKey unlock_key) {
  if (!existing)
    co_return co_await fetch_account(std::move(client), account_id, std::move(unlock_key));
  // The password and the Secret Key both go into the unlock key, so a mistake in either makes this
  // fail. No request is made on this path.
  auto opened = nb_crypto::AccountKeyset::unwrap(account_id, unlock_key, existing->wrapped_keyset);
  if (!opened) co_return std::unexpected(CoreError::from(opened.error()));
  co_return std::pair{std::move(*existing), std::move(*opened)};
}

// Stores the signed-in account, its Secret Key sealed to it where it was not, and holds its keys
// as the unlocked vault's.
CoreResult<void> keep_signed_in(CoreImpl& core, AccountRecord record,
                                nb_crypto::AccountKeyset keyset,
                                const nb_crypto::SecretKey& secret_key, LoginSecret login_secret) {
  // Opened before anything is saved, so a keyset that cannot open the primary vault leaves both
  // the store and the memory unchanged.
  auto vault_key = core.open_vault_key(keyset, record.primary_vault);
  if (!vault_key) return std::unexpected(std::move(vault_key.error()));
  // Sealed to the account's own encryption key, so the stored copy can be read back only with the
  // keyset, as setup_payload does. An existing copy is kept.
  if (!record.secret_key) {
    auto sealed =
        seal_secret_key(record.account_id, keyset.encryption().public_bytes(), secret_key);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    record.secret_key = std::move(*sealed);
  }
  // Saved first: if that fails, the running core keeps its former account and keys.
  if (auto saved = core.save_account(record); !saved) return std::unexpected(saved.error());

  // The keys this replaces go when this block ends, outside the lock.
  std::optional<UnlockedKeys> unlocked(UnlockedKeys{
      share(std::move(keyset)), std::make_shared<const nb_crypto::SymKey>(std::move(*vault_key)),
      std::move(login_secret)});
  auto guard = core.lock_inner();
  guard->account = std::move(record);
  guard->unlocked.swap(unlocked);
  return {};
}

}  // namespace

Task<LoginResult> sign_in(Core core, SignInRequest request) {
  auto client = core->api();
  if (!client) co_return std::unexpected(std::move(client.error()));
  std::optional<AccountRecord> existing;
  {
    // Copied, since the lock must not be held across the awaits that follow.
    auto guard = core->lock_inner();
    existing = guard->account;
  }
  // Passes a copy of the stored account, because open_account needs the record later.
  auto account = co_await account_to_sign_in(*client, existing, request.expected_account,
                                             std::move(request.email));
  if (!account) co_return std::unexpected(std::move(account.error()));
  const auto& [account_id, kdf] = *account;
  // Stored parameters too: the vault file may have been altered.
  if (auto bounded = check_kdf_maxima(kdf); !bounded)
    co_return std::unexpected(std::move(bounded.error()));

  // The job owns copies of all it uses and so does not depend on this coroutine's frame. Argon2 is
  // slow by design, which is why it goes to run_cancellable and is not called inline.
  auto derive = [password = std::move(request.master_password), secret_key = request.secret_key,
                 account_id, kdf] {
    return nb_crypto::derive_keys(password.view(), secret_key.bytes(), account_id, kdf);
  };
  auto keys = co_await run_cancellable(core->environment(), std::move(derive));
  if (!keys) co_return std::unexpected(CoreError::from(keys.error()));

  // Of the two derived secrets, this one is for the server login; the unlock key is used just to
  // open the keyset and is not passed to the login.
  SecretBytes opaque_password = bytes_of(keys->opaque_password.span());
  auto pending = co_await establish_session(core, *client, std::move(opaque_password), account_id,
                                            std::move(request.totp), std::move(request.ticket));
  if (!pending) co_return std::unexpected(std::move(pending.error()));
  // Nothing of the account or its keys has been kept at this point, so the user must sign in again
  // after the approval.
  if (*pending) co_return LoginResult::pendingApproval;

  // Asked for anew because establish_session may have reset the identity, which drops the client
  // used so far.
  client = core->api();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto opened = co_await open_account(*client, std::move(existing), account_id,
                                      nb_crypto::SymKey(keys->unlock_key.span(), account_id));
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  // The login secret is kept with the unlocked keys; register_account later reads it from there
  // instead of asking for the password.
  auto kept = keep_signed_in(*core, std::move(opened->first), std::move(opened->second),
                             request.secret_key, LoginSecret(keys->opaque_password.span()));
  if (!kept) co_return std::unexpected(std::move(kept.error()));
  co_return LoginResult::ok;
}

Task<LoginResult> login(Core core, SecretString master_password, SecretString secret_key,
                        std::optional<SecretString> totp, std::optional<std::string> email) {
  // Parsed before anything is sent, so a mistyped key is reported as invalid input and not as a
  // failed login.
  auto parsed = nb_crypto::SecretKey::parse(secret_key.view());
  if (!parsed) co_return std::unexpected(CoreError::invalid("Secret Key"));
  SignInRequest request{std::move(master_password), std::move(*parsed), std::move(totp),
                        std::move(email),           std::nullopt,       std::nullopt};
  co_return co_await sign_in(std::move(core), std::move(request));
}

Task<LoginResult> login_with_setup(Core core, SetupInfo setup, SecretString master_password) {
  auto payload = nb_sync::onboarding::from_info(setup);
  if (!payload) co_return std::unexpected(CoreError::from(payload.error()));
  {
    // Comes before configure_server, so a code for another account cannot replace the server of
    // the account held here.
    auto guard = core->lock_inner();
    if (guard->account && guard->account->account_id != payload->account_id)
      co_return std::unexpected(CoreError::invalid("this device holds a different account"));
  }
  // Already stored at this point: the new server stays configured even if the sign-in then fails.
  if (auto configured = core->configure_server(payload->server, payload->pins); !configured)
    co_return std::unexpected(std::move(configured.error()));
  auto secret_key = nb_crypto::SecretKey::parse(payload->secret_key.view());
  if (!secret_key) co_return std::unexpected(CoreError::from(secret_key.error()));
  std::optional<SecretString> ticket;
  if (payload->ticket) ticket.emplace(*payload->ticket);
  // The account id from the code becomes the expected account, which a new device checks against
  // the server's answer.
  SignInRequest request{
      std::move(master_password), std::move(*secret_key), std::nullopt, std::nullopt,
      std::move(ticket),          payload->account_id};
  co_return co_await sign_in(std::move(core), std::move(request));
}

// Puts the account that exists on this device onto a server. It needs the vault unlocked with a
// login secret present; that, the client and the enrolment record are checked before the first
// request.
Task<void> register_account(Core core, SecretString setup_token, std::optional<std::string> email) {
  auto client = core->api();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto snapshot = core->unlocked_snapshot();
  if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
  if (!snapshot->login_secret) co_return std::unexpected(CoreError::NotAuthenticated{});
  auto device = core->enroll();
  if (!device) co_return std::unexpected(std::move(device.error()));
  // A blank email is dropped and any other is trimmed, so one space becomes no email and " x "
  // becomes "x".
  if (email && nb_base::trim_white_space(*email).empty()) email.reset();
  if (email) email = std::string(nb_base::trim_white_space(*email));
  const AccountRecord& record = snapshot->account;
  const SecretBytes password = bytes_of(snapshot->login_secret->span());

  // OPAQUE registration takes two rounds: this request goes out with setup_start, and the server's
  // response is turned into the upload that setup_finish delivers. The password itself is not
  // sent.
  auto registration = nb_sync::opaque::registration_start(password);
  if (!registration) co_return std::unexpected(CoreError::from(registration.error()));
  // The token and the email are copied here, since the finishing request needs them again.
  nb_proto::SetupStartRequest start{
      setup_token, email, record.account_id,
      nb_proto::Bytes(registration->request.begin(), registration->request.end())};
  auto started = co_await step((*client)->setup_start(std::move(start)));
  if (!started) co_return std::unexpected(CoreError::from(started.error()));
  auto upload = std::move(*registration).finish(password, started->registration_response);
  if (!upload) co_return std::unexpected(CoreError::from(upload.error()));
  // The server gets the public keys and the keyset in wrapped form, together with the parameters a
  // new device needs to derive the key that opens it.
  nb_proto::SetupFinishRequest finish{std::move(setup_token),
                                      std::move(email),
                                      record.account_id,
                                      record.kdf,
                                      nb_proto::Bytes(upload->begin(), upload->end()),
                                      record.enc_pk,
                                      record.sig_pk,
                                      record.wrapped_keyset,
                                      std::move(*device)};
  auto finished = co_await step((*client)->setup_finish(std::move(finish)));
  if (!finished) co_return std::unexpected(CoreError::from(finished.error()));

  // Pending approval is no failure here: the account is on the server either way.
  auto pending = co_await establish_session(core, *client, password, record.account_id,
                                            std::nullopt, std::nullopt);
  // An error here comes after the account was created on the server, so what is missing then is
  // the session, not the registration.
  if (!pending) co_return std::unexpected(std::move(pending.error()));
  co_return CoreResult<void>{};
}

Task<void> end_session(Core core) {
  auto client = core->api();
  if (!client) co_return std::unexpected(std::move(client.error()));
  // The result is held back until the local session is gone: when the server fails to answer, the
  // device still forgets it. A cancelled call throws in step and leaves the session in place.
  auto ended = co_await step((*client)->logout());
  (void)(*client)->set_session(std::nullopt);
  if (auto deleted = core->store()->delete_meta(kMetaSession); !deleted)
    co_return std::unexpected(CoreError::from(deleted.error()));
  // A server that knows no such session has nothing left to end, so that counts as success. Other
  // failures are reported although the local session is already deleted.
  if (ended || ended.error().is<SyncError::NotLoggedIn>()) co_return CoreResult<void>{};
  co_return std::unexpected(CoreError::from(ended.error()));
}

// Ends the session alone; the stored account and the unlocked keys are not touched here.
Task<void> logout(Core core) {
  co_return co_await end_session(std::move(core));
}

}  // namespace nb_ffi::ops
