// Account creation, unlock and lock, and the local unlock key.
#include <algorithm>

#include "listing.hpp"
#include "nb_base/hash.hpp"
#include "nb_base/random.hpp"
#include "nb_base/unicode.hpp"
#include "nb_crypto/kdf.hpp"
#include "nb_crypto/labels.hpp"
#include "scalars.hpp"
#include "state.hpp"

namespace nb_ffi {
namespace {

namespace labels = nb_crypto::labels;
using nb_crypto::AccountKeyset;
using nb_crypto::SymKey;

// A label followed by the 16 raw bytes of the account id.
std::vector<std::uint8_t> labelled_aad(std::string_view label, const nb_base::Uuid& account_id) {
  // The result is the label's bytes followed by the id's 16, so a 20-byte label gives 36 bytes.
  // Sealing and opening must build it from the same label and id, or the envelope does not open;
  // this keeps one made for another purpose or account from being accepted.
  std::vector<std::uint8_t> aad(label.begin(), label.end());
  aad.insert(aad.end(), account_id.bytes.begin(), account_id.bytes.end());
  return aad;
}

// Keys without an id of their own carry the account's id as their key id.
SymKey key_of(std::span<const std::uint8_t, 32> bytes, const nb_base::Uuid& account_id) {
  return SymKey(bytes, account_id);
}

// Expands `luk` with HKDF-SHA-256 into a separate key for each `info`, so the keyset and the auth
// input are sealed under different keys. The same inputs give the same key again, which is how
// unlock_with_local_key opens what enable_local_unlock sealed.
SymKey local_unlock_key(std::span<const std::uint8_t> luk, std::string_view info,
                        const nb_base::Uuid& account_id) {
  const std::array<std::uint8_t, 32> no_salt{};
  const auto okm =
      nb_base::hkdf(nb_base::HashAlg::sha256, no_salt, luk, nb_base::as_bytes(info), 32);
  return key_of(std::span<const std::uint8_t, 32>(okm.data(), 32), account_id);
}

// Ownership becomes shared and read-only: a holder that still has the keyset when the core locks
// keeps it alive until it lets go.
std::shared_ptr<const AccountKeyset> share(AccountKeyset keyset) {
  return std::make_shared<const AccountKeyset>(std::move(keyset));
}

std::shared_ptr<const SymKey> share(SymKey key) {
  return std::make_shared<const SymKey>(std::move(key));
}

}  // namespace

// Runs before keys are derived from a stored record, so oversized parameters end in an error
// instead of a derivation at that cost.
CoreResult<void> check_kdf_maxima(const nb_proto::KdfParams& params) {
  if (!nb_crypto::within_maxima(params))
    return std::unexpected(CoreError::internal("KDF parameters above the allowed maximum"));
  return {};
}

// Opens what seal_secret_key made, which takes the unlocked keyset. `missing` is the caller's
// error text for a record that holds no copy.
CoreResult<nb_crypto::SecretKey> open_secret_key_copy(const AccountRecord& record,
                                                      const AccountKeyset& keyset,
                                                      std::string_view missing) {
  if (!record.secret_key) return std::unexpected(CoreError::invalid(std::string(missing)));
  auto plain = keyset.encryption().open(*record.secret_key,
                                        labelled_aad(labels::kAadSecretKeyCopy, record.account_id));
  if (!plain) return std::unexpected(CoreError::from(plain.error()));
  // The length is checked first because the fixed-size span below takes 16 bytes from the pointer
  // without looking at the size.
  if (plain->size() != nb_crypto::SecretKey::kSize)
    return std::unexpected(CoreError::internal("stored Secret Key length"));
  return nb_crypto::SecretKey(std::span<const std::uint8_t, 16>(plain->data(), 16));
}

CoreResult<nb_proto::Envelope> seal_secret_key(const nb_base::Uuid& account_id,
                                               std::span<const std::uint8_t, 32> enc_pk,
                                               const nb_crypto::SecretKey& secret_key) {
  // Sealing needs only the public key. The label and id must stay the same as in
  // open_secret_key_copy.
  auto sealed = nb_crypto::seal_to(account_id, enc_pk, secret_key.bytes(),
                                   labelled_aad(labels::kAadSecretKeyCopy, account_id));
  if (!sealed) return std::unexpected(CoreError::from(sealed.error()));
  return std::move(*sealed);
}

// On success the account is stored, the core is left unlocked, and the caller gets the Secret Key
// in display form.
CoreResult<SecretString> CoreImpl::create_account(SecretString master_password) {
  if (!nb_base::is_valid_utf8(master_password.view()))
    return std::unexpected(CoreError::invalid("master password must be valid UTF-8"));
  // Counts characters, not bytes: nine two-byte letters make 18 bytes and are still refused. The
  // UTF-8 check comes first so that the count works on well-formed text.
  if (scalar_count(master_password.view()) < 10)
    return std::unexpected(CoreError::invalid("master password must be at least 10 characters"));
  auto guard = lock_inner();
  if (guard->account)
    return std::unexpected(CoreError::invalid("an account already exists on this device"));

  const auto account_id = nb_base::Uuid::v4();
  const auto secret_key = nb_crypto::SecretKey::generate();
  const auto params = nb_crypto::default_params();
  auto keys =
      nb_crypto::derive_keys(master_password.view(), secret_key.bytes(), account_id, params);
  if (!keys) return std::unexpected(CoreError::from(keys.error()));

  auto keyset = AccountKeyset::generate(account_id);
  // The derived key only wraps the random keyset. Unlocking derives it again from the password,
  // Secret Key, account id and `params`, so the record has to keep those parameters.
  auto wrapped = keyset.wrap(key_of(keys->unlock_key.span(), account_id));
  if (!wrapped) return std::unexpected(CoreError::from(wrapped.error()));
  const auto vault_id = nb_base::Uuid::v4();
  auto vault_key = create_primary_vault(keyset, vault_id);
  if (!vault_key) return std::unexpected(std::move(vault_key.error()));
  const auto& enc_pk = keyset.encryption().public_bytes();
  auto sealed = seal_secret_key(account_id, enc_pk, secret_key);
  if (!sealed) return std::unexpected(std::move(sealed.error()));

  AccountRecord record;
  record.account_id = account_id;
  record.kdf = params;
  record.wrapped_keyset = std::move(*wrapped);
  // The public keys are copied into the record while `keyset` is still whole; it is moved away at
  // the end.
  record.enc_pk.assign(enc_pk.begin(), enc_pk.end());
  record.sig_pk.assign(keyset.signing_public().begin(), keyset.signing_public().end());
  record.primary_vault = vault_id;
  record.secret_key = std::move(*sealed);
  // The store is written before the held state changes, so a failed write leaves the core without
  // an account and locked.
  if (auto r = save_account(record); !r) return std::unexpected(std::move(r.error()));

  guard->account = std::move(record);
  guard->unlocked = UnlockedKeys{share(std::move(keyset)), share(std::move(*vault_key)),
                                 LoginSecret(keys->opaque_password.span())};
  return secret_key.to_display();
}

CoreResult<void> CoreImpl::unlock(SecretString master_password, SecretString secret_key_text) {
  auto guard = lock_inner();
  if (!guard->account) return std::unexpected(CoreError::NoAccount{});
  // Work goes on in a copy, so a failure at a later step leaves the held account as it was.
  AccountRecord record = *guard->account;
  auto secret_key = nb_crypto::SecretKey::parse(secret_key_text.view());
  if (!secret_key) return std::unexpected(CoreError::from(secret_key.error()));
  if (auto bounded = check_kdf_maxima(record.kdf); !bounded) return bounded;
  // The sealed rows need no key: they are read while the keys are derived, and opened as they
  // come once the vault key is. The vault's own row is read first, so that the unlock never
  // waits for the store while it reads them.
  const bool primary = !record.primary_vault.is_nil();
  auto vault_row = primary ? store_->vault(record.primary_vault)
                           : nb_store::StoreResult<std::optional<nb_store::VaultRow>>{};
  auto reading = primary ? inner_->listing->prefetch(*environment_, store_, record.primary_vault)
                         : ListingCache::ReadAhead{};
  auto keys = nb_crypto::derive_keys(master_password.view(), secret_key->bytes(), record.account_id,
                                     record.kdf);
  // Told before the result is checked, so the read-ahead learns that the derivation is over even
  // when it failed.
  reading.keys_derived();
  if (!keys) return std::unexpected(CoreError::from(keys.error()));
  // A wrong password or Secret Key shows up here: it derives a different key, and the wrapped
  // keyset does not open with it.
  auto keyset = AccountKeyset::unwrap(
      record.account_id, key_of(keys->unlock_key.span(), record.account_id), record.wrapped_keyset);
  if (!keyset) return std::unexpected(CoreError::from(keyset.error()));
  // A failed read of the row was not checked above; it travels inside `vault_row` to this call.
  auto vault_key = open_vault_key(*keyset, record.primary_vault, vault_row);
  if (!vault_key) return std::unexpected(std::move(vault_key.error()));
  // A record without a sealed Secret Key gets one now, after the unwrap has proved the typed one
  // right. confirm_master_password depends on this copy. If saving fails, the unlock fails too and
  // the new keys are not installed.
  if (!record.secret_key) {
    auto sealed =
        seal_secret_key(record.account_id, keyset->encryption().public_bytes(), *secret_key);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    record.secret_key = std::move(*sealed);
    if (auto r = save_account(record); !r) return r;
    guard->account = std::move(record);
  }
  auto shared_key = share(std::move(*vault_key));
  // Reads the held account because `record` may have been moved from just above. The vault key is
  // shared between the read-ahead and the unlocked state.
  reading.open_with(guard->account.value(), shared_key);
  guard->unlocked = UnlockedKeys{share(std::move(*keyset)), std::move(shared_key),
                                 LoginSecret(keys->opaque_password.span())};
  return {};
}

// The keys are swapped out under the lock but destroyed after its release, since `dropped`
// outlives the explicit unlock. The listing is also cleared without the state lock held.
void CoreImpl::lock() {
  std::optional<UnlockedKeys> dropped;
  auto guard = lock_inner();
  dropped.swap(guard->unlocked);
  guard.lock.unlock();
  inner_->listing->clear();
}

bool CoreImpl::is_locked() const {
  return !lock_inner()->unlocked;
}

bool CoreImpl::has_account() const {
  return lock_inner()->account.has_value();
}

// Answers from the account record, so it can be true while the core is locked.
bool CoreImpl::has_local_unlock() const {
  auto guard = lock_inner();
  return guard->account && guard->account->local_unlock;
}

// Asks the store rather than the guarded state. A failed read and a missing session both give
// false.
bool CoreImpl::is_logged_in() const {
  auto session = store_->get_meta(kMetaSession);
  return session && *session;
}

// Checks the password without changing any state. It works on a snapshot, so the slow derivation
// does not hold the state lock, and the Secret Key comes from the sealed copy, so the user types
// only the password.
CoreResult<void> CoreImpl::confirm_master_password(SecretString master_password) {
  auto snapshot = unlocked_snapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  const AccountRecord& record = snapshot->account;
  if (auto bounded = check_kdf_maxima(record.kdf); !bounded) return bounded;
  auto secret_key = open_secret_key_copy(
      record, *snapshot->keyset,
      "unlock with the master password and Secret Key once on this device first");
  if (!secret_key) return std::unexpected(std::move(secret_key.error()));
  auto keys = nb_crypto::derive_keys(master_password.view(), secret_key->bytes(), record.account_id,
                                     record.kdf);
  if (!keys) return std::unexpected(CoreError::from(keys.error()));
  // Only the success of the unwrap matters; the keyset it yields is dropped. Any failure here is
  // reported as bad credentials.
  if (!AccountKeyset::unwrap(record.account_id, key_of(keys->unlock_key.span(), record.account_id),
                             record.wrapped_keyset))
    return std::unexpected(CoreError::BadCredentials{});
  return {};
}

// ---- Local unlock key ----

CoreResult<nb_proto::Envelope> seal_auth_input(std::span<const std::uint8_t> luk,
                                               const nb_base::Uuid& account_id,
                                               const LoginSecret& login_secret) {
  // unlock_with_local_key must use the same `info` and label to open this.
  const SymKey key = local_unlock_key(luk, labels::kLocalUnlockAuthInput, account_id);
  auto sealed = key.seal(login_secret.span(), labelled_aad(labels::kAadAuthInput, account_id));
  if (!sealed) return std::unexpected(CoreError::from(sealed.error()));
  return std::move(*sealed);
}

// Returns a fresh random key that is not itself put in the record; only what it seals is. Calling
// this again replaces the record, so a key handed out earlier no longer opens it.
CoreResult<SecretBytes> CoreImpl::enable_local_unlock() {
  auto guard = lock_inner();
  if (!guard->unlocked) return std::unexpected(CoreError::Locked{});
  const auto& keys = *guard->unlocked;
  const auto& account_id = keys.keyset->account_id();
  SecretBytes luk(32);
  nb_base::random_bytes(luk);
  // This is a second wrapping of the same keyset. The one under the password stays in place, so
  // both ways of unlocking work side by side.
  auto wrapped = keys.keyset->wrap(local_unlock_key(luk, labels::kLocalUnlockKeyset, account_id));
  if (!wrapped) return std::unexpected(CoreError::from(wrapped.error()));
  // Without a login secret this stays empty, and a later local unlock then has no login secret
  // either.
  std::optional<nb_proto::Envelope> auth_input;
  if (keys.login_secret) {
    auto sealed = seal_auth_input(luk, account_id, *keys.login_secret);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    auth_input = std::move(*sealed);
  }
  if (!guard->account) return std::unexpected(CoreError::NoAccount{});
  AccountRecord record = *guard->account;
  record.local_unlock = nb_proto::LocalUnlockRecord{std::move(*wrapped), std::move(auth_input)};
  if (auto r = save_account(record); !r) return std::unexpected(std::move(r.error()));
  guard->account = std::move(record);
  return luk;
}

// Needs no keys, so it works while locked, and it leaves a current unlock alone. Disabling twice
// succeeds.
CoreResult<void> CoreImpl::disable_local_unlock() {
  auto guard = lock_inner();
  if (!guard->account) return std::unexpected(CoreError::NoAccount{});
  AccountRecord record = *guard->account;
  record.local_unlock.reset();
  if (auto r = save_account(record); !r) return r;
  guard->account = std::move(record);
  return {};
}

// Unlocks without the password derivation, and neither reads ahead nor changes the stored record.
CoreResult<void> CoreImpl::unlock_with_local_key(SecretBytes luk_in) {
  const SecretBytes luk = std::move(luk_in);  // wiped when this call returns
  if (luk.size() != 32)
    return std::unexpected(CoreError::invalid("local unlock key must be 32 bytes"));
  auto guard = lock_inner();
  if (!guard->account) return std::unexpected(CoreError::NoAccount{});
  const AccountRecord record = *guard->account;
  if (!record.local_unlock)
    return std::unexpected(CoreError::invalid("local unlock is not enabled"));
  auto keyset = AccountKeyset::unwrap(
      record.account_id, local_unlock_key(luk, labels::kLocalUnlockKeyset, record.account_id),
      record.local_unlock->keyset);
  if (!keyset) return std::unexpected(CoreError::from(keyset.error()));
  std::optional<LoginSecret> login_secret;
  // A missing auth input is fine, but one that does not open or is not 32 bytes long fails the
  // whole unlock.
  if (const auto& sealed = record.local_unlock->auth_input) {
    const SymKey key = local_unlock_key(luk, labels::kLocalUnlockAuthInput, record.account_id);
    auto plain = key.open(*sealed, labelled_aad(labels::kAadAuthInput, record.account_id));
    if (!plain) return std::unexpected(CoreError::from(plain.error()));
    if (plain->size() != 32) return std::unexpected(CoreError::internal("auth input length"));
    login_secret.emplace(std::span<const std::uint8_t, 32>(plain->data(), 32));
  }
  auto vault_key = open_vault_key(*keyset, record.primary_vault);
  if (!vault_key) return std::unexpected(std::move(vault_key.error()));
  // Installed last, once everything has opened, so a failure leaves the previous lock state
  // untouched.
  guard->unlocked = UnlockedKeys{share(std::move(*keyset)), share(std::move(*vault_key)),
                                 std::move(login_secret)};
  return {};
}

}  // namespace nb_ffi
