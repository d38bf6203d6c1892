// The account's life on both store kinds: creation, unlock, lock, the password check, the local
// unlock key and the stored state a core loads.
#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "nb_base/hash.hpp"
#include "nb_base/json.hpp"
#include "nb_crypto/aad.hpp"
#include "nb_crypto/labels.hpp"
#include "nb_crypto/secret_key.hpp"

namespace nb_ffi::test {
namespace {

// Runs every test once for each backing, with a new vault each time, so that both stores must show
// the same behaviour.
class AccountTest : public testing::TestWithParam<Backing> {
 protected:
  Vault vault{GetParam()};
  // A reference to a shared account, which spares each test a key derivation of its own. It is
  // const: tests that need another record change a copy and seed that.
  const PreparedAccount& prepared = PreparedAccount::get();
};

INSTANTIATE_TEST_SUITE_P(Stores, AccountTest, testing::Values(Backing::memory, Backing::sqlite),
                         backing_name);

TEST_P(AccountTest, AnEmptyStoreHoldsNothing) {
  auto core = vault.open();
  EXPECT_FALSE(core->has_account());
  EXPECT_FALSE(core->has_local_unlock());
  EXPECT_FALSE(core->is_logged_in());
  EXPECT_TRUE(core->is_locked());
  EXPECT_EQ(core->server_url(), std::nullopt);
  EXPECT_TRUE(core->server_pins().empty());
  // Each operation that needs an account reports its absence first, whatever password or key it
  // was given. Locking has nothing to report and is harmless here.
  EXPECT_EQ(err(core->account_id()), CoreError(CoreError::NoAccount{}));
  EXPECT_EQ(err(core->unlock(secret("x"), secret("y"))), CoreError(CoreError::NoAccount{}));
  EXPECT_EQ(err(core->disable_local_unlock()), CoreError(CoreError::NoAccount{}));
  EXPECT_EQ(err(core->confirm_master_password(secret("x"))), CoreError(CoreError::NoAccount{}));
  core->lock();
  // The placeholder key of a vault not yet adopted needs no store.
  const auto keyset = nb_crypto::AccountKeyset::generate(Uuid::v4());
  // The nil vault id selects the placeholder, so this works although the store has no vault row to
  // open.
  const auto key = ok(core->open_vault_key(keyset, Uuid::nil()));
  EXPECT_EQ(key.id(), Uuid::nil());
  EXPECT_EQ(std::count(key.key_bytes().begin(), key.key_bytes().end(), 0), 32);
}

TEST_P(AccountTest, MasterPasswordsAreCountedInCharacters) {
  auto core = vault.open();
  // Nine two-byte letters are 18 bytes but 9 characters.
  EXPECT_EQ(err(core->create_account(secret("ééééééééé"))),
            CoreError::invalid("master password must be at least 10 characters"));
  // The bytes ff and fe occur in no valid UTF-8. The text has 16 bytes, so it is the encoding that
  // is refused and not the length. The space after fe also ends the hex escape.
  EXPECT_EQ(err(core->create_account(secret("\xff\xfe password text"))),
            CoreError::invalid("master password must be valid UTF-8"));
  // Neither refused password left a half-made account behind, so the same core can still create
  // one. Ten letters are exactly the minimum.
  EXPECT_FALSE(core->has_account());
  ok(core->create_account(secret("éééééééééé")));
  EXPECT_TRUE(core->has_account());
}

TEST_P(AccountTest, CreateLockAndUnlock) {
  auto core = vault.open();
  // The Secret Key comes back as display text, and that same text must parse again and later serve
  // for the unlock.
  const SecretString key = ok(core->create_account(secret("a long master password")));
  EXPECT_TRUE(nb_crypto::SecretKey::parse(key.view()).has_value());
  EXPECT_FALSE(core->is_locked());

  // The stored record: eight members in order, a sealed Secret Key copy and no local unlock.
  const std::string json = vault.meta(kMetaAccount).value();
  const auto value = nb_base::json::parse(json).value();
  std::vector<std::string> keys;
  for (const auto& m : value.members())
    keys.push_back(m.key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"account_id", "kdf", "wrapped_keyset", "enc_pk", "sig_pk",
                                      "primary_vault", "local_unlock", "secret_key"}));
  // The absent local unlock is written as null and not left out, which keeps the member list the
  // same with and without it.
  EXPECT_TRUE(value.find("local_unlock")->is_null());
  EXPECT_TRUE(value.find("secret_key")->is_object());
  const AccountRecord record = vault.account();
  EXPECT_EQ(ok(core->account_id()), record.account_id.to_string());
  // 65536 KiB is 64 MiB of memory for each derivation.
  EXPECT_EQ(record.kdf.m_kib, 65536u);
  // Creating the account also stores its first vault, so the record never points at a missing row.
  EXPECT_TRUE(vault.store().vault(record.primary_vault).value().has_value());

  EXPECT_EQ(err(core->create_account(secret("another long password"))),
            CoreError::invalid("an account already exists on this device"));
  // The refused second creation must not touch the record: replacing it would lose the wrapped
  // keyset and with it the data.
  EXPECT_EQ(vault.meta(kMetaAccount), json);

  core->lock();
  // The second call checks that locking a locked core is harmless.
  core->lock();
  EXPECT_TRUE(core->is_locked());
  EXPECT_EQ(err(core->unlocked_snapshot()), CoreError(CoreError::Locked{}));

  // A wrong check character is a malformed key; a well-formed other key is a wrong one.
  std::string bad_check(key.view());
  // Picks a character that surely differs from the present one: a final '0' becomes '1' and
  // anything else becomes '0'.
  bad_check.back() = bad_check.back() == '0' ? '1' : '0';
  EXPECT_EQ(err(core->unlock(secret("a long master password"), secret(bad_check))),
            CoreError::invalid("Secret Key"));
  const auto other = nb_crypto::SecretKey::generate().to_display();
  EXPECT_EQ(err(core->unlock(secret("a long master password"), other)),
            CoreError(CoreError::BadCredentials{}));
  // A wrong password and a wrong Secret Key give the same error, so a caller cannot tell which of
  // the two failed.
  EXPECT_EQ(err(core->unlock(secret("a wrong master password"), key)),
            CoreError(CoreError::BadCredentials{}));
  EXPECT_TRUE(core->is_locked());

  ok(core->unlock(secret("a long master password"), key));
  EXPECT_FALSE(core->is_locked());
  // A second core on the same store sees the same account, locked.
  auto again = vault.open();
  EXPECT_TRUE(again->has_account());
  EXPECT_TRUE(again->is_locked());
  // The account id is readable while locked, as it comes from the stored record and needs no key.
  EXPECT_EQ(ok(again->account_id()), record.account_id.to_string());
}

TEST_P(AccountTest, UnlockAddsAMissingSecretKeyCopyOnce) {
  AccountRecord record = prepared.record;
  // Without its sealed copy the Secret Key is unknown to a core unlocked by the local key. The
  // password check needs both secrets, so it asks for a full unlock instead of reporting a wrong
  // password.
  record.secret_key.reset();
  prepared.seed(vault, record);
  auto core = prepared.unlocked(vault);
  EXPECT_EQ(err(core->confirm_master_password(prepared.password)),
            CoreError::invalid("unlock with the master password and Secret Key once on this "
                               "device first"));
  EXPECT_EQ(err(core->setup_payload_for_kit()), CoreError(CoreError::NotConfigured{}));

  // A full unlock is given the Secret Key and so can seal the missing copy into the record. The
  // second one finds the copy and leaves the record alone.
  ok(core->unlock(prepared.password, prepared.secret_key));
  const auto stored = vault.meta(kMetaAccount);
  EXPECT_TRUE(vault.account().secret_key.has_value());
  ok(core->unlock(prepared.password, prepared.secret_key));
  EXPECT_EQ(vault.meta(kMetaAccount), stored);  // a fresh seal would differ

  // The password is now enough, since the Secret Key comes from the sealed copy. A wrong password
  // is reported without locking the core, and neither check writes to the store.
  ok(core->confirm_master_password(prepared.password));
  EXPECT_EQ(err(core->confirm_master_password(secret("not the password"))),
            CoreError(CoreError::BadCredentials{}));
  EXPECT_FALSE(core->is_locked());
  EXPECT_EQ(vault.meta(kMetaAccount), stored);
  core->lock();
  // The correct password does not help once the core is locked: the check confirms an open session
  // and is no second way to unlock.
  EXPECT_EQ(err(core->confirm_master_password(prepared.password)), CoreError(CoreError::Locked{}));
}

// Parameters in the vault file that would cost more than one derivation may are refused before
// anything is derived: a pass count of 2^32 - 1 held the state lock for ever. Both derivations of
// the stored parameters check them: unlock, and the password check of a core that its local key
// unlocked.
TEST_P(AccountTest, StoredKdfParametersAboveTheBoundsAreRefusedBeforeDeriving) {
  // Each change is a lambda without captures and so converts to a plain function pointer. Each
  // case starts from a fresh copy of the record, which leaves one parameter at a time above its
  // bound.
  const struct {
    const char* name;
    void (*change)(nb_proto::KdfParams&);
  } cases[] = {
      {"11 passes", [](nb_proto::KdfParams& k) { k.t = 11; }},
      {"17 lanes", [](nb_proto::KdfParams& k) { k.p = 17; }},
      {"a 65-byte salt", [](nb_proto::KdfParams& k) { k.salt.assign(65, 1); }},
      {"1 GiB and 1 KiB", [](nb_proto::KdfParams& k) { k.m_kib = 1048577; }},
      {"2^32 - 1 passes", [](nb_proto::KdfParams& k) { k.t = 4294967295; }},
  };
  const CoreError above = CoreError::internal("KDF parameters above the allowed maximum");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountRecord record = prepared.record;
    c.change(record.kdf);
    prepared.seed(vault, record);
    auto core = vault.open();
    // The prepared password and key are correct, so only the bounds check can refuse them here.
    // The error also differs from the one for wrong credentials.
    EXPECT_EQ(err(core->unlock(prepared.password, prepared.secret_key)), above);
    EXPECT_TRUE(core->is_locked());
    // The local key opens the account without deriving from the password, so the parameters do not
    // stand in its way. This is how the password check is reached with bad parameters in the
    // record.
    ok(core->unlock_with_local_key(prepared.luk));
    EXPECT_EQ(err(core->confirm_master_password(prepared.password)), above);
  }
  // On the bounds the parameters are taken (and here derive other keys).
  AccountRecord record = prepared.record;
  // Both values are the largest allowed, one below the 11 passes and the 65 bytes refused above.
  // BadCredentials then shows that the derivation ran: the bounds let the values pass and the
  // changed input gave a key that does not fit.
  record.kdf.t = 10;
  record.kdf.salt.assign(64, 1);
  prepared.seed(vault, record);
  EXPECT_EQ(err(vault.open()->unlock(prepared.password, prepared.secret_key)),
            CoreError(CoreError::BadCredentials{}));
}

TEST_P(AccountTest, StoredAccountRecordsLoadTolerantlyButNotWhenDamaged) {
  std::string json = write_account(prepared.record);
  // Inserts the unknown member just before the closing brace, the last character of the record. A
  // record with members that this code does not know must still load.
  json.insert(json.size() - 1, R"(,"added_later":[1,{"x":null}])");
  vault.set_meta(kMetaAccount, json);
  EXPECT_TRUE(vault.open()->has_account());

  // Without the two optional members the account loads with neither.
  auto value = nb_base::json::parse(write_account(prepared.record)).value();
  erase_if(value.members(),
           [](const auto& m) { return m.key == "local_unlock" || m.key == "secret_key"; });
  nb_base::json::Writer w;
  w.value(value);
  vault.set_meta(kMetaAccount, w.view());
  auto core = vault.open();
  EXPECT_TRUE(core->has_account());
  EXPECT_FALSE(core->has_local_unlock());

  // The primary vault is required, unlike the two members removed before, so its absence makes the
  // whole record unreadable.
  erase_if(value.members(), [](const auto& m) { return m.key == "primary_vault"; });
  nb_base::json::Writer missing;
  missing.value(value);
  vault.set_meta(kMetaAccount, missing.view());
  // Calls from_store directly to get the failure as a value. The vault keeps ownership of the
  // store, hence the deleter that does nothing: a normal one would destroy an object the pointer
  // does not own.
  auto damaged =
      CoreImpl::from_store(std::shared_ptr<nb_store::Store>(&vault.store(), [](auto*) {}));
  ASSERT_FALSE(damaged.has_value());
  ASSERT_TRUE(damaged.error().is<CoreError::Internal>());
  // Only the member's name is looked for, so the wording around it may change.
  EXPECT_NE(damaged.error().get_if<CoreError::Internal>()->msg.find("primary_vault"),
            std::string::npos);
}

TEST_P(AccountTest, AStoredServerRecordThatDoesNotReadCountsAsNone) {
  // The three texts lack the pins, end too early and hold a number as the URL. The core opens all
  // the same with no server, whereas a damaged account record stops the load: a server can be set
  // up again.
  for (std::string_view bad :
       {R"({"url":"https://sync.example"})", "{", R"({"url":1,"pins":[]})"}) {
    vault.set_meta(kMetaServer, bad);
    EXPECT_EQ(vault.open()->server_url(), std::nullopt) << bad;
  }
  // Blanks around the object, an unknown member and another member order are all accepted.
  vault.set_meta(kMetaServer, R"( {"pins":["p"],"x":2,"url":"https://sync.example/"} )");
  auto core = vault.open();
  EXPECT_EQ(core->server_url(), "https://sync.example/");
  EXPECT_EQ(core->server_pins(), std::vector<std::string>{"p"});
}

TEST_P(AccountTest, LocalUnlockKey) {
  prepared.seed(vault);
  auto core = vault.open();
  EXPECT_TRUE(core->has_local_unlock());
  // The sizes lie on either side of the valid 32. The length is checked before the account, since
  // a core without one gives this error too and not NoAccount.
  for (std::size_t size : {31u, 33u}) {
    EXPECT_EQ(err(core->unlock_with_local_key(SecretBytes(size, 1))),
              CoreError::invalid("local unlock key must be 32 bytes"));
    EXPECT_EQ(err(CoreImpl::new_in_memory()->unlock_with_local_key(SecretBytes(size, 1))),
              CoreError::invalid("local unlock key must be 32 bytes"));
  }
  EXPECT_EQ(err(core->enable_local_unlock()), CoreError(CoreError::Locked{}));
  // A key of the right length that does not open the record is a wrong credential, and the core
  // stays locked.
  EXPECT_EQ(err(core->unlock_with_local_key(SecretBytes(32, 1))),
            CoreError(CoreError::BadCredentials{}));
  EXPECT_TRUE(core->is_locked());

  ok(core->unlock_with_local_key(prepared.luk));
  // Enabling makes a new random key and returns it to the caller. The record has room for one, so
  // the earlier key stops working, as the failed unlock further down shows.
  const SecretBytes second = ok(core->enable_local_unlock());
  EXPECT_EQ(second.size(), 32u);
  // Enabling changes the local unlock member only.
  AccountRecord expected = prepared.record;
  // Copies the one member that may differ from the stored record, so that the comparison of whole
  // records covers all the others.
  expected.local_unlock = vault.account().local_unlock;
  EXPECT_EQ(vault.account(), expected);
  EXPECT_TRUE(expected.local_unlock->auth_input.has_value());

  core->lock();
  EXPECT_EQ(err(core->unlock_with_local_key(prepared.luk)), CoreError(CoreError::BadCredentials{}));
  ok(core->unlock_with_local_key(second));
  EXPECT_FALSE(core->is_locked());
  // The sealed login secret came back: a key enabled now seals it again.
  ok(core->enable_local_unlock());
  EXPECT_TRUE(vault.account().local_unlock->auth_input.has_value());

  core->lock();
  // Disabling needs no unlocked core, as it removes a member and opens nothing. Doing it again at
  // the end is no error.
  ok(core->disable_local_unlock());
  EXPECT_FALSE(core->has_local_unlock());
  EXPECT_TRUE(vault.account().local_unlock == std::nullopt);
  // With the member gone even the last valid key gets a message of its own, not BadCredentials, so
  // a caller can tell a disabled feature from a wrong key.
  EXPECT_EQ(err(core->unlock_with_local_key(second)),
            CoreError::invalid("local unlock is not enabled"));
  ok(core->disable_local_unlock());
}

TEST_P(AccountTest, ALocalUnlockWithoutLoginSecretEnablesWithoutOne) {
  AccountRecord record = prepared.record;
  // Without the sealed login secret the local key still unlocks, but the session then has none to
  // pass on. A key enabled in that session therefore seals none either, and unlocks all the same.
  record.local_unlock->auth_input.reset();
  prepared.seed(vault, record);
  auto core = prepared.unlocked(vault);
  EXPECT_FALSE(ok(core->unlocked_snapshot()).login_secret.has_value());
  const SecretBytes luk = ok(core->enable_local_unlock());
  EXPECT_FALSE(vault.account().local_unlock->auth_input.has_value());
  core->lock();
  ok(core->unlock_with_local_key(luk));
}

TEST_P(AccountTest, AnAuthInputOfTheWrongLengthFailsTheUnlock) {
  // A damaged record: 31 bytes sealed where the 32-byte login secret belongs.
  namespace labels = nb_crypto::labels;
  AccountRecord record = prepared.record;
  // Rebuilds the key that seals the login secret: HKDF with SHA-256 over the local unlock key,
  // with this salt and the label as info. Any other input would give a key the core cannot open
  // the value with.
  const std::array<std::uint8_t, 32> no_salt{};
  const auto okm = nb_base::hkdf(nb_base::HashAlg::sha256, no_salt, prepared.luk,
                                 nb_base::as_bytes(labels::kLocalUnlockAuthInput), 32);
  const nb_crypto::SymKey key(std::span<const std::uint8_t, 32>(okm.data(), 32), Uuid::v4());
  // The associated data is the label followed by the 16 raw bytes of the account id. It must match
  // what the core uses, or opening would fail before the length is looked at.
  std::vector<std::uint8_t> aad(labels::kAadAuthInput.begin(), labels::kAadAuthInput.end());
  aad.insert(aad.end(), record.account_id.bytes.begin(), record.account_id.bytes.end());
  record.local_unlock->auth_input = key.seal(std::vector<std::uint8_t>(31, 9), aad).value();
  prepared.seed(vault, record);
  auto core = vault.open();
  // The error about the length shows that the value was opened and only then refused. The unlock
  // fails as a whole and does not go on without a login secret.
  EXPECT_EQ(err(core->unlock_with_local_key(prepared.luk)),
            CoreError::internal("auth input length"));
  EXPECT_TRUE(core->is_locked());
}

TEST_P(AccountTest, ANilPrimaryVaultUnlocksAndIsAdoptedAfterASync) {
  AccountRecord record = prepared.record;
  record.primary_vault = Uuid::nil();
  // The record names the nil vault and the store has no rows, so the unlock must manage with the
  // placeholder key.
  vault.set_account(record);  // and no vault rows at all
  auto core = vault.open();
  EXPECT_EQ(err(core->after_sync()), CoreError(CoreError::Locked{}));
  ok(core->unlock_with_local_key(prepared.luk));
  EXPECT_TRUE(ok(core->unlocked_snapshot()).vault_key->id().is_nil());

  // With no stored vault to adopt, this creates one and makes it the primary vault.
  ok(core->after_sync());
  EXPECT_EQ(vault.meta(kMetaSession), std::nullopt);  // no client: no session written
  const auto rows = vault.store().vaults().value();
  ASSERT_EQ(rows.size(), 1u);
  const auto snapshot = ok(core->unlocked_snapshot());
  // The adoption must reach both the unlocked state and the stored record. With only the first it
  // would be lost at the next start, with only the second the session would keep the placeholder.
  EXPECT_EQ(snapshot.account.primary_vault, rows[0].vault_id);
  EXPECT_EQ(vault.account().primary_vault, rows[0].vault_id);
  // Opening the stored row again with the keyset gives the same key id, so the wrapped key in the
  // store is the one the session now uses.
  EXPECT_EQ(snapshot.vault_key->id(),
            ok(core->open_vault_key(*snapshot.keyset, rows[0].vault_id)).id());
  // The name is sealed under the new vault key and bound to the account and vault ids, so it opens
  // only with exactly these two.
  const auto meta = snapshot.vault_key->open(
      *rows[0].meta, nb_crypto::Aad::build(nb_crypto::Aad::VaultMeta, snapshot.account.account_id,
                                           rows[0].vault_id));
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(std::string(meta->begin(), meta->end()), R"({"name":"Personal"})");

  // Adopted once: a second run changes nothing.
  ok(core->after_sync());
  EXPECT_EQ(vault.store().vaults().value().size(), 1u);
}

TEST_P(AccountTest, AfterSyncAdoptsTheFirstStoredVault) {
  // Here the record has lost its primary vault but the seeded row is still in the store. It is
  // adopted as it stands and no second vault is created.
  AccountRecord record = prepared.record;
  record.primary_vault = Uuid::nil();
  prepared.seed(vault, record);
  auto core = prepared.unlocked(vault);
  ok(core->after_sync());
  EXPECT_EQ(vault.account().primary_vault, prepared.record.primary_vault);
  EXPECT_EQ(vault.store().vaults().value().size(), 1u);
}

TEST_P(AccountTest, FingerprintsAndIds) {
  prepared.seed(vault);
  auto core = vault.open();
  // The fingerprint needs an unlocked core, although its value below is just the hex form of the
  // stored signature public key.
  EXPECT_EQ(err(core->account_fingerprint()), CoreError(CoreError::Locked{}));
  ok(core->unlock_with_local_key(prepared.luk));
  EXPECT_EQ(ok(core->account_fingerprint()), nb_base::hex_encode(prepared.record.sig_pk));
  EXPECT_EQ(ok(core->account_id()), prepared.record.account_id.to_string());
}

}  // namespace
}  // namespace nb_ffi::test
