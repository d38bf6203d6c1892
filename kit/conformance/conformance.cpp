/*
 * Runs a VaultService through its interface alone: each test takes one or both services of the
 * fixture's World, runs their tasks to the end with wait(), and compares the outcome with a fixed
 * error, an error kind or the target's Expectations. The helpers build on each other:
 * createAccount leaves an unlocked vault with a server and a device key, registerFirst also
 * registers it on the server, and joinSecond signs the second device in with the first one's
 * approval. Steps within a test are ordered, since later checks rely on the account, lock and
 * server state that earlier ones left. The last two tests keep a request waiting at the server
 * through a Hold and use the service meanwhile.
 */
#include "conformance.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include <qcoro/qcorotask.h>

#include "nb_base/codec.hpp"
#include "nb_base/hash.hpp"

namespace nb_kit_conformance {
namespace {

using nb_kit::Bytes;
using nb_kit::ItemDetail;
using nb_kit::ItemKind;
using nb_kit::Result;
using nb_kit::SecretBytes;
using nb_kit::SecretString;
using nb_kit::VaultError;
using Kind = VaultError::Kind;

// Every account is created with this password, and the second device must repeat it to sign in.
// Its 28 characters are well above the minimum of 10 that the default shortPasswordMessage names.
constexpr std::string_view kPassword = "correct horse battery staple";

// Only an error of kind invalid has its message() read here; other kinds are shown by their
// description alone.
std::string show(const VaultError& e) {
  std::string text = "\"" + e.errorDescription() + "\"";
  if (e.is(Kind::invalid)) text += " (invalid: " + e.message() + ")";
  return text;
}

// Returns an AssertionResult rather than a bool so that a failing EXPECT_TRUE prints the vault's
// error. It never reads the value, so it works for a Result of any type.
template <class T>
testing::AssertionResult succeeded(const Result<T>& result) {
  if (result) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "failed with " << show(result.error());
}

// Compares the whole error with ==, for cases where the exact error is part of the contract. An
// unexpected success is reported as a failure too.
template <class T>
testing::AssertionResult failsWith(const Result<T>& result, const VaultError& expected) {
  if (result) return testing::AssertionFailure() << "succeeded; expected " << show(expected);
  if (result.error() == expected) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "failed with " << show(result.error()) << "; expected " << show(expected);
}

// Looks only at the kind of the error, for cases where implementations may word the message
// differently.
template <class T>
testing::AssertionResult failsAs(const Result<T>& result, Kind kind) {
  if (result) return testing::AssertionFailure() << "succeeded";
  if (result.error().is(kind)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "failed with " << show(result.error());
}

SecretString text(std::string_view s) {
  return SecretString(s);
}

// Username and password derive from the title, so a test can predict them: "apple" gives
// "user@apple" and "pw-apple". The id is left at its default; save() returns the one to use
// afterwards.
ItemDetail login(std::string title, std::string url, bool favorite = false) {
  ItemDetail item;
  item.kind = ItemKind::login;
  item.title = std::move(title);
  // Reads item.title, not title, which was moved from on the line above.
  item.username = "user@" + item.title;
  item.password = text("pw-" + item.title);
  item.urls = {std::move(url)};
  item.favorite = favorite;
  return item;
}

// Keeps the order of the list, so comparing the result also checks how the vault sorts.
std::vector<std::string> titles(const std::vector<nb_kit::ItemSummary>& items) {
  std::vector<std::string> out;
  for (const auto& item : items)
    out.push_back(item.title);
  return out;
}

// Verifies an ES256 signature with the SubjectPublicKeyInfo of a registration.
bool verifies(const Bytes& spki, const Bytes& message, const Bytes& signature) {
  // d2i_PUBKEY advances the pointer it is given, so it gets this copy. It returns null for bytes
  // that do not parse, which counts as a signature that does not verify.
  const unsigned char* p = spki.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // OpenSSL returns 1 only for success and may return 0 or a negative value otherwise, hence the
  // comparisons with 1. A null ctx stops the chain, and EVP_MD_CTX_free accepts null, so one path
  // frees everything.
  const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(),
                                   message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace

// ---- helpers over a world ----

namespace {

// An account on the device with this server and a device key, its Secret Key returned.
SecretString createAccount(World& world, nb_kit::VaultService& service) {
  // The checks here are EXPECT, as gtest's ASSERT macros need a function that returns void. After
  // a failed creation the caller gets an empty SecretString and its own checks go on.
  auto secretKey = wait(service.createAccount(text(kPassword)));
  EXPECT_TRUE(succeeded(secretKey));
  EXPECT_TRUE(succeeded(wait(service.configureServer(world.serverURL(), {}))));
  EXPECT_TRUE(succeeded(
      wait(service.setDeviceKey(world.newDeviceKey(), "first", nb_kit::DevicePlatform::linux))));
  return secretKey ? *secretKey : SecretString();
}

// The first device's account, registered on the server.
SecretString registerFirst(World& world) {
  auto secretKey = createAccount(world, world.first());
  EXPECT_TRUE(succeeded(wait(world.first().registerAccount(text(world.setupToken())))));
  return secretKey;
}

// The second device, set up for the server and signed in to the first device's account.
void joinSecond(World& world, const SecretString& secretKey) {
  // An ASSERT that fails in here leaves only this function; the calling test continues and reports
  // its own failures.
  auto& second = world.second();
  EXPECT_TRUE(succeeded(wait(second.configureServer(world.serverURL(), {}))));
  EXPECT_TRUE(succeeded(
      wait(second.setDeviceKey(world.newDeviceKey(), "second", nb_kit::DevicePlatform::linux))));
  // With the right password and Secret Key, a device the account does not know yet still gets only
  // pendingApproval.
  auto first = wait(second.login(text(kPassword), secretKey, std::nullopt));
  ASSERT_TRUE(succeeded(first));
  EXPECT_EQ(*first, nb_kit::LoginOutcome::pendingApproval);

  // The id to approve has to come from the first device's list, where the newcomer appears as
  // pending, not current, and under the name given to setDeviceKey.
  auto devices = wait(world.first().listDevices());
  ASSERT_TRUE(succeeded(devices));
  const auto pending =
      std::find_if(devices->begin(), devices->end(), [](const auto& d) { return d.isPending(); });
  ASSERT_NE(pending, devices->end());
  EXPECT_FALSE(pending->current);
  EXPECT_EQ(pending->name, "second");
  ASSERT_TRUE(succeeded(wait(world.first().approveDevice(pending->id))));

  // The login is repeated because the first one ended as pending; with the approval in place the
  // same credentials now give ok.
  auto again = wait(second.login(text(kPassword), secretKey, std::nullopt));
  ASSERT_TRUE(succeeded(again));
  EXPECT_EQ(*again, nb_kit::LoginOutcome::ok);
}

}  // namespace

// ---- account and lock ----

TEST_P(VaultServiceConformance, AccountAndLockChecks) {
  auto& vault = world().first();
  // A vault without an account already counts as locked. The three flags of VaultState are, in
  // order, account present, locked and biometric unlock enabled.
  EXPECT_FALSE(wait(vault.hasAccount()));
  EXPECT_TRUE(wait(vault.isLocked()));
  EXPECT_EQ(wait(vault.state()), (nb_kit::VaultState{false, true, false}));
  // The missing account takes precedence: although isLocked() is true here, the error is noAccount
  // and not locked.
  EXPECT_TRUE(failsWith(wait(vault.listItems()), VaultError(Kind::noAccount)));
  EXPECT_TRUE(
      failsWith(wait(vault.unlock(text(kPassword), text("N1-X"))), VaultError(Kind::noAccount)));

  // Nine characters, one short of the default minimum of 10. The refusal must leave no account
  // behind, since the creation that follows has to succeed.
  EXPECT_TRUE(failsWith(wait(vault.createAccount(text("123456789"))),
                        VaultError::invalid(expect().shortPasswordMessage)));
  const auto secretKey = wait(vault.createAccount(text(kPassword)));
  ASSERT_TRUE(succeeded(secretKey));
  EXPECT_TRUE(secretKey->view().starts_with("N1-"));
  EXPECT_TRUE(wait(vault.hasAccount()));
  // Creating the account leaves the vault unlocked, so no unlock() is needed before the first use.
  // The other tests rely on this through createAccount.
  EXPECT_FALSE(wait(vault.isLocked()));
  EXPECT_EQ(wait(vault.state()), (nb_kit::VaultState{true, false, false}));
  EXPECT_TRUE(succeeded(wait(vault.listItems())));

  wait(vault.lock());
  EXPECT_TRUE(wait(vault.isLocked()));
  EXPECT_EQ(wait(vault.state()), (nb_kit::VaultState{true, true, false}));
  EXPECT_TRUE(failsWith(wait(vault.listItems()), VaultError(Kind::locked)));
  EXPECT_TRUE(
      failsWith(wait(vault.save(login("a", "https://a.example"))), VaultError(Kind::locked)));
  EXPECT_TRUE(failsWith(wait(vault.unlock(text("wrong password!"), *secretKey)),
                        VaultError(Kind::badCredentials)));
  // A failed unlock must leave the vault locked, and the right credentials must still work right
  // after it.
  EXPECT_TRUE(wait(vault.isLocked()));
  EXPECT_TRUE(succeeded(wait(vault.unlock(text(kPassword), *secretKey))));
  EXPECT_FALSE(wait(vault.isLocked()));
}

// ---- items ----

TEST_P(VaultServiceConformance, ItemsAndTheirOrder) {
  auto& vault = world().first();
  createAccount(world(), vault);
  auto z = wait(vault.save(login("zebra", "https://zebra.example", /*favorite=*/true)));
  auto a = wait(vault.save(login("apple", "https://apple.example")));
  auto b = wait(vault.save(login("Banana", "https://banana.example")));
  ASSERT_TRUE(succeeded(z) && succeeded(a) && succeeded(b));

  const auto listed = wait(vault.listItems());
  ASSERT_TRUE(succeeded(listed));
  // Favourites come first, then titles without regard to case. Sorting by byte value would put
  // "Banana" ('B' is 0x42) before "apple" ('a' is 0x61), so this title set tells the two orders
  // apart.
  EXPECT_EQ(titles(*listed), (std::vector<std::string>{"zebra", "apple", "Banana"}));

  const auto read = wait(vault.item(*a));
  ASSERT_TRUE(succeeded(read));
  EXPECT_EQ(read->id, *a);
  EXPECT_EQ(read->title, "apple");
  EXPECT_EQ(read->username, "user@apple");
  EXPECT_EQ(read->password, text("pw-apple"));
  EXPECT_EQ(read->urls, std::vector<std::string>{"https://apple.example"});

  // A second save under the id replaces the item.
  ItemDetail changed = *read;
  changed.title = "apricot";
  // Saving with an id already in the vault returns that same id; a new one would mean a second
  // item was added.
  EXPECT_EQ(wait(vault.save(changed)), Result<std::string>(*a));
  const auto relisted = wait(vault.listItems());
  ASSERT_TRUE(succeeded(relisted));
  EXPECT_EQ(titles(*relisted), (std::vector<std::string>{"zebra", "apricot", "Banana"}));

  EXPECT_TRUE(succeeded(wait(vault.deleteItem(*b))));
  EXPECT_TRUE(failsWith(wait(vault.item(*b)), VaultError(Kind::notFound)));
  // Deleting is not idempotent: a second delete of the same id reports notFound.
  EXPECT_TRUE(failsWith(wait(vault.deleteItem(*b)), VaultError(Kind::notFound)));
}

TEST_P(VaultServiceConformance, AnItemReadThenLocked) {
  auto& vault = world().first();
  const auto secretKey = createAccount(world(), vault);
  const auto id = wait(vault.save(login("apple", "https://apple.example")));
  ASSERT_TRUE(succeeded(id));

  const auto read = wait(vault.itemThenLock(*id));
  ASSERT_TRUE(succeeded(read));
  EXPECT_EQ(read->title, "apple");
  EXPECT_EQ(read->password, text("pw-apple"));
  EXPECT_TRUE(wait(vault.isLocked()));
  // On a locked vault the call fails with locked, even though the item still exists.
  EXPECT_TRUE(failsWith(wait(vault.itemThenLock(*id)), VaultError(Kind::locked)));

  // A failed read locks too.
  ASSERT_TRUE(succeeded(wait(vault.unlock(text(kPassword), secretKey))));
  // The item is deleted while the vault is unlocked, so the read below fails with notFound and not
  // with locked. That failure must not leave the vault open.
  ASSERT_TRUE(succeeded(wait(vault.deleteItem(*id))));
  EXPECT_TRUE(failsWith(wait(vault.itemThenLock(*id)), VaultError(Kind::notFound)));
  EXPECT_TRUE(wait(vault.isLocked()));
}

TEST_P(VaultServiceConformance, ItemsForAPage) {
  auto& vault = world().first();
  createAccount(world(), vault);
  ASSERT_TRUE(succeeded(wait(vault.save(login("shop", "https://shop.example.com/login")))));
  ASSERT_TRUE(succeeded(wait(vault.save(login("other", "https://other.example.org")))));

  // The saved item is at /login. The path is ignored and the host compared without case, so /cart
  // and SHOP both match; the subdomain depends on the target. Text that is no URL gives a
  // successful empty list, not an error.
  const struct {
    const char* page;
    bool matches;
  } cases[] = {
      {"https://shop.example.com/cart", true},
      {"https://SHOP.example.com/", true},
      {"https://www.shop.example.com/", expect().subdomainMatches},
      {"https://unrelated.example.net/", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    const auto found = wait(vault.itemsForURL(c.page));
    ASSERT_TRUE(succeeded(found)) << c.page;
    EXPECT_EQ(titles(*found),
              c.matches ? std::vector<std::string>{"shop"} : std::vector<std::string>{})
        << c.page;
  }
}

TEST_P(VaultServiceConformance, SynchronousOperations) {
  auto& vault = world().first();
  // With a period of 30 seconds, second 59 is 29 seconds into the second period (59 mod 30), so
  // exactly 1 second remains. A fixed time keeps the result independent of the clock.
  const auto at = nb_kit::Date(std::chrono::seconds(59));
  const auto code = vault.totp(text("JBSWY3DPEHPK3PXP"), at);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(code->code.size(), 6u);
  EXPECT_EQ(code->secondsRemaining, 1);
  EXPECT_EQ(code->period, 30);
  // The target decides whether a bad secret is refused, so a value is expected exactly when
  // totpRefusesBadSecret is false. The spkiPin check below follows the same pattern.
  EXPECT_EQ(vault.totp(text("not base32 at all!"), at).has_value(), !expect().totpRefusesBadSecret);

  // Lengths out of range are clamped rather than refused: 4 becomes 8 and 1000 becomes 128.
  EXPECT_EQ(vault.generatePassword(4, false).size(), 8u);
  EXPECT_EQ(vault.generatePassword(1000, true).size(), 128u);
  const auto password = vault.generatePassword(64, false);
  EXPECT_EQ(std::string_view(password).find_first_of("0O1lI!@#"), std::string_view::npos);

  EXPECT_EQ(vault.spkiPin(Bytes{1, 2, 3}).has_value(), !expect().spkiPinRefusesNonCertificate);

  EXPECT_TRUE(failsAs(vault.parseSetupPayload(text("https://example.com")), Kind::invalid));
}

// ---- passkeys and theme ----

TEST_P(VaultServiceConformance, PasskeysSignForTheirRelyingParty) {
  auto& vault = world().first();
  createAccount(world(), vault);
  const Bytes hash(32, 0x42);
  const Bytes user{1, 2, 3};

  // The client data hash is a SHA-256 value, so 31 bytes are one too few and must be refused.
  EXPECT_TRUE(
      failsAs(wait(vault.createPasskey("example.com", user, "alice", Bytes(31, 0), std::nullopt)),
              Kind::invalid));
  const auto registration =
      wait(vault.createPasskey("example.com", user, "alice", hash, std::nullopt));
  ASSERT_TRUE(succeeded(registration));
  const auto rpHash = nb_base::sha256(nb_base::as_bytes("example.com"));
  // WebAuthn authenticator data starts with 32 bytes of relying party hash, 1 of flags and 4 of
  // counter, 37 in all. A registration appends the credential, so it may be longer. The ASSERT
  // also keeps the comparison below from reading past the end.
  ASSERT_GE(registration->authenticatorData.size(), 37u);
  EXPECT_TRUE(std::equal(rpHash.begin(), rpHash.end(), registration->authenticatorData.begin()));
  // The size of a COSE P-256 key in CBOR: 1 byte for the map, 2 each for key type, algorithm and
  // curve, and 35 for each of the two 32-byte coordinates, 1 + 6 + 70 = 77.
  EXPECT_EQ(registration->cosePublicKey.size(), 77u);
  // A passkey is also a vault item, so item() must find it by the id from the registration.
  EXPECT_TRUE(succeeded(wait(vault.item(registration->itemID))));

  const auto listed = wait(vault.passkeysForRP("example.com", {}));
  ASSERT_TRUE(succeeded(listed));
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().credentialID, registration->credentialID);
  EXPECT_EQ(listed->front().userName, "alice");
  EXPECT_EQ(listed->front().userHandle, user);

  const auto assertion =
      wait(vault.passkeyAssertion(registration->credentialID, "example.com", hash));
  ASSERT_TRUE(succeeded(assertion));
  // An assertion carries no credential data, so here the size is exactly the 37 bytes of the fixed
  // part.
  EXPECT_EQ(assertion->authenticatorData.size(), 37u);
  EXPECT_EQ(assertion->userHandle, user);
  // The signature covers the authenticator data followed by the client data hash, in that order.
  // verifies() applies SHA-256 to the joined bytes, so they are passed unhashed.
  Bytes message = assertion->authenticatorData;
  message.insert(message.end(), hash.begin(), hash.end());
  EXPECT_TRUE(verifies(registration->publicKeySPKI, message, assertion->signature));
  // The credential exists, but for another relying party it must look as if it did not.
  EXPECT_TRUE(failsWith(wait(vault.passkeyAssertion(registration->credentialID, "other.com", hash)),
                        VaultError(Kind::notFound)));

  EXPECT_TRUE(succeeded(wait(vault.deletePasskey(registration->credentialID))));
  const auto after = wait(vault.listPasskeys());
  ASSERT_TRUE(succeeded(after));
  EXPECT_TRUE(after->empty());
  EXPECT_TRUE(
      failsWith(wait(vault.deletePasskey(registration->credentialID)), VaultError(Kind::notFound)));
}

TEST_P(VaultServiceConformance, ThemeTravelsWithTheVault) {
  auto& vault = world().first();
  EXPECT_TRUE(failsWith(wait(vault.appTheme()), VaultError(Kind::noAccount)));
  createAccount(world(), vault);
  const nb_kit::SyncedTheme theme{"ocean", "dark"};
  EXPECT_TRUE(succeeded(wait(vault.setAppTheme(theme))));
  EXPECT_EQ(wait(vault.appTheme()), Result<nb_kit::SyncedTheme>(theme));
}

// ---- biometric unlock: the vault's record and the store's key ----

TEST_P(VaultServiceConformance, BiometricUnlockStates) {
  auto& vault = world().first();
  // The key store is reached directly so that the test can remove or add its key behind the
  // vault's back and separate the two halves.
  auto& keys = world().firstKeys();
  createAccount(world(), vault);
  const auto unavailable = VaultError(Kind::biometricsUnavailable);

  // Neither half.
  EXPECT_FALSE(wait(vault.isBiometricUnlockEnabled()));
  EXPECT_TRUE(failsWith(wait(vault.unlockWithBiometrics()), unavailable));

  // Both halves.
  ASSERT_TRUE(succeeded(wait(vault.enableBiometricUnlock())));
  EXPECT_TRUE(wait(vault.isBiometricUnlockEnabled()));
  EXPECT_EQ(wait(vault.state()), (nb_kit::VaultState{true, false, true}));
  wait(vault.lock());
  EXPECT_EQ(wait(vault.state()), (nb_kit::VaultState{true, true, true}));
  // The denial covers one attempt only: the next unlock succeeds without a reset. A cancelled
  // prompt must keep both halves, or one refusal would turn biometric unlock off.
  keys.setDenyNext(true);
  EXPECT_TRUE(failsWith(wait(vault.unlockWithBiometrics()), VaultError(Kind::cancelled)));
  EXPECT_TRUE(wait(vault.isBiometricUnlockEnabled()));
  EXPECT_TRUE(succeeded(wait(vault.unlockWithBiometrics())));
  EXPECT_FALSE(wait(vault.isLocked()));

  // The vault's record without the store's key: the record goes too.
  ASSERT_TRUE(keys.deleteKey().has_value());
  EXPECT_TRUE(failsWith(wait(vault.unlockWithBiometrics()), unavailable));
  // A key is put back before asking, so the false that follows can only mean that the vault's own
  // record is gone.
  ASSERT_TRUE(keys.save(Bytes(32, 7)).has_value());
  EXPECT_FALSE(wait(vault.isBiometricUnlockEnabled()));

  // A key in the store that the vault has no record for.
  EXPECT_EQ(keys.exists(), !expect().staleKeyDropped);
  // Saved again before each query, because the one before may have dropped the key, depending on
  // staleKeyDropped. Here state() is the query and must treat the key as
  // isBiometricUnlockEnabled() did.
  ASSERT_TRUE(keys.save(Bytes(32, 7)).has_value());
  EXPECT_FALSE(wait(vault.state()).biometricUnlockEnabled);
  EXPECT_EQ(keys.exists(), !expect().staleKeyDropped);
  ASSERT_TRUE(keys.save(Bytes(32, 7)).has_value());
  EXPECT_TRUE(failsWith(wait(vault.unlockWithBiometrics()), unavailable));

  // Disabling must leave no key in the store, whatever the target's staleKeyDropped says.
  wait(vault.disableBiometricUnlock());
  EXPECT_FALSE(keys.exists());
  EXPECT_FALSE(wait(vault.isBiometricUnlockEnabled()));
}

// ---- server, devices, sync ----

TEST_P(VaultServiceConformance, ServerRules) {
  auto& vault = world().first();
  EXPECT_EQ(wait(vault.configuredServer()), std::nullopt);
  // Plain http is refused for a host that is not the local machine, and "abc" is no valid pin.
  // Both refusals must leave the configuration as it was, which the nullopt after them shows.
  EXPECT_TRUE(failsAs(wait(vault.configureServer("http://sync.example.com", {})), Kind::invalid));
  EXPECT_TRUE(
      failsAs(wait(vault.configureServer("https://sync.example.com", {"abc"})), Kind::invalid));
  EXPECT_EQ(wait(vault.configuredServer()), std::nullopt);

  // A pin is the base64 form of 32 bytes, 44 characters long.
  const std::string pin = nb_base::base64_encode(Bytes(32, 9));
  EXPECT_TRUE(succeeded(wait(vault.configureServer("https://sync.example.com", {pin}))));
  EXPECT_EQ(wait(vault.configuredServer()),
            (nb_kit::ServerConfiguration{"https://sync.example.com", {pin}}));
  // Plain http is accepted for loopback hosts. Each successful call replaces the configuration
  // before it, and none of them needs an account.
  EXPECT_TRUE(succeeded(wait(vault.configureServer("http://localhost:8443", {}))));
  EXPECT_TRUE(succeeded(wait(vault.configureServer("http://127.0.0.1:8443", {}))));

  // Nothing reaches a server without a device key.
  EXPECT_TRUE(failsWith(wait(vault.serverInfo()), VaultError(Kind::notConfigured)));
}

TEST_P(VaultServiceConformance, RegisterApproveAndSyncBetweenTwoDevices) {
  auto& first = world().first();
  auto& second = world().second();
  const auto secretKey = createAccount(world(), first);
  const auto info = wait(first.serverInfo());
  ASSERT_TRUE(succeeded(info));
  EXPECT_TRUE(info->setupOpen);
  EXPECT_FALSE(wait(first.isLoggedIn()));
  // A refused setup token must not use up the open setup: the same device registers with the right
  // token straight after.
  EXPECT_TRUE(failsWith(wait(first.registerAccount(text("wrong token"))),
                        VaultError::server(expect().wrongSetupTokenStatus)));
  ASSERT_TRUE(succeeded(wait(first.registerAccount(text(world().setupToken())))));
  EXPECT_TRUE(wait(first.isLoggedIn()));
  // The first registration closes the setup, so the server no longer reports it as open.
  EXPECT_FALSE(wait(first.serverInfo())->setupOpen);

  ASSERT_TRUE(succeeded(wait(first.save(login("mail", "https://mail.example")))));
  ASSERT_TRUE(succeeded(wait(first.save(login("bank", "https://bank.example")))));
  // The first device has to sync before the second joins and syncs, or the server would have no
  // items to give it.
  ASSERT_TRUE(succeeded(wait(first.syncNow())));

  joinSecond(world(), secretKey);
  ASSERT_TRUE(succeeded(wait(second.syncNow())));
  // Compares whole summaries, including ids and order, and not just the titles.
  EXPECT_EQ(wait(second.listItems()), wait(first.listItems()));

  // A change on one device reaches the other.
  auto items = wait(second.listItems());
  // The front of the sorted list is "bank", which comes before "mail"; the new title relies on
  // that.
  ASSERT_TRUE(succeeded(items) && !items->empty());
  auto changed = wait(second.item(items->front().id));
  ASSERT_TRUE(succeeded(changed));
  changed->title = "bank (joint)";
  ASSERT_TRUE(succeeded(wait(second.save(*changed))));
  // The order matters: the second device uploads its change first, then the first fetches it. The
  // item keeps its id on both devices.
  ASSERT_TRUE(succeeded(wait(second.syncNow())));
  ASSERT_TRUE(succeeded(wait(first.syncNow())));
  const auto seen = wait(first.item(changed->id));
  ASSERT_TRUE(succeeded(seen));
  EXPECT_EQ(seen->title, "bank (joint)");

  // Revoked by the first device, the second is out.
  const auto devices = wait(first.listDevices());
  ASSERT_TRUE(succeeded(devices));
  EXPECT_EQ(devices->size(), 2u);
  // With exactly two devices in the list, the one that is not current is the second.
  const auto other =
      std::find_if(devices->begin(), devices->end(), [](const auto& d) { return !d.current; });
  ASSERT_NE(other, devices->end());
  ASSERT_TRUE(succeeded(wait(first.revokeDevice(other->id))));
  // The revoked device learns of it from the failed sync, which also ends its signed-in state.
  EXPECT_TRUE(failsWith(wait(second.syncNow()), VaultError(Kind::deviceRevoked)));
  EXPECT_FALSE(wait(second.isLoggedIn()));
}

TEST_P(VaultServiceConformance, AddDeviceCodeSignsInANewDevice) {
  const auto secretKey = registerFirst(world());
  auto& second = world().second();
  const auto payload = wait(world().first().addDevicePayload());
  ASSERT_TRUE(succeeded(payload));
  const auto setup = second.parseSetupPayload(payload->payload);
  ASSERT_TRUE(succeeded(setup));
  // The code carries the Secret Key, so the person at the new device has to enter only the master
  // password.
  EXPECT_EQ(setup->secretKey, secretKey);
  EXPECT_TRUE(setup->ticket.has_value());

  // The second device gets a device key but no configureServer call, because loginWithSetup takes
  // the server from the code.
  ASSERT_TRUE(succeeded(
      wait(second.setDeviceKey(world().newDeviceKey(), "second", nb_kit::DevicePlatform::linux))));
  const auto outcome = wait(second.loginWithSetup(*setup, text(kPassword)));
  ASSERT_TRUE(succeeded(outcome));
  // The outcome is ok at once: no approval by the first device is needed, unlike in joinSecond.
  EXPECT_EQ(*outcome, nb_kit::LoginOutcome::ok);
  EXPECT_TRUE(wait(second.isLoggedIn()));
  EXPECT_EQ(wait(second.configuredServer())->url, setup->serverURL);
}

TEST_P(VaultServiceConformance, JoinLinkEndToEnd) {
  registerFirst(world());
  auto& first = world().first();
  auto& second = world().second();
  ASSERT_TRUE(succeeded(
      wait(second.setDeviceKey(world().newDeviceKey(), "laptop", nb_kit::DevicePlatform::linux))));
  // joinStart is given the URL because this device has no server configured yet.
  const auto session = wait(second.joinStart(world().serverURL()));
  ASSERT_TRUE(succeeded(session));

  // Before the other device approves, a poll succeeds but brings neither a code nor a setup.
  const auto waiting = wait(second.joinPoll());
  ASSERT_TRUE(succeeded(waiting));
  EXPECT_FALSE(waiting->code);
  EXPECT_FALSE(waiting->setup);

  // The first device reads the session from the QR content and learns the name of the joining
  // device. Both sides must then show the same code, so that a person can compare them before
  // joinSend() hands over the setup.
  const auto confirm = wait(first.joinApprove(session->qr));
  ASSERT_TRUE(succeeded(confirm));
  EXPECT_EQ(confirm->deviceName, "laptop");
  const auto hello = wait(second.joinPoll());
  ASSERT_TRUE(succeeded(hello));
  EXPECT_EQ(hello->code, confirm->code);

  ASSERT_TRUE(succeeded(wait(first.joinSend())));
  std::optional<nb_kit::SetupInfo> setup;
  // The setup may take more than one poll to arrive, so up to 20 are allowed. The limit turns a
  // setup that never comes into a failed check instead of an endless loop.
  for (int poll = 0; poll < 20 && !setup; ++poll) {
    auto progress = wait(second.joinPoll());
    ASSERT_TRUE(succeeded(progress));
    setup = progress->setup;
  }
  ASSERT_TRUE(setup);
  const auto outcome = wait(second.loginWithSetup(*setup, text(kPassword)));
  ASSERT_TRUE(succeeded(outcome));
  EXPECT_EQ(*outcome, nb_kit::LoginOutcome::ok);
}

// ---- export, import ----

TEST_P(VaultServiceConformance, ExportImportsBack) {
  auto& vault = world().first();
  createAccount(world(), vault);
  ASSERT_TRUE(succeeded(wait(vault.save(login("mail", "https://mail.example")))));
  ASSERT_TRUE(succeeded(wait(vault.save(login("bank", "https://bank.example")))));
  const SecretString passphrase("export passphrase 1");

  // Nine characters with the spaces but only five without them; such a passphrase must be refused
  // as invalid.
  EXPECT_TRUE(failsAs(wait(vault.exportEncrypted(text("  short  "))), Kind::invalid));
  const auto file = wait(vault.exportEncrypted(passphrase));
  ASSERT_TRUE(succeeded(file));
  // Makes sure that the four bytes read for the file mark exist.
  ASSERT_GE(file->size(), 4u);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(file->data()), 4), "NBEX");
  const SecretBytes data(file->begin(), file->end());

  const auto preview =
      wait(vault.importPreview(data, nb_kit::ImportFormat::nimbraleEncrypted(passphrase)));
  ASSERT_TRUE(succeeded(preview));
  EXPECT_EQ(preview->total, 2);
  EXPECT_EQ(preview->logins, 2);
  // Both items are still in the vault when the file is read back, so both count as duplicates, and
  // the skipping import below adds nothing.
  EXPECT_EQ(preview->duplicates, 2);
  EXPECT_TRUE(failsWith(wait(vault.importPreview(data, nb_kit::ImportFormat::nimbraleEncrypted(
                                                           text("another phrase!")))),
                        VaultError(Kind::badCredentials)));

  const auto skipped = wait(vault.importCommit(
      data, nb_kit::ImportFormat::nimbraleEncrypted(passphrase), nb_kit::DuplicateHandling::skip));
  ASSERT_TRUE(succeeded(skipped));
  EXPECT_EQ(skipped->imported, 0);
  EXPECT_EQ(skipped->skippedDuplicates, 2);
  EXPECT_EQ(wait(vault.listItems())->size(), 2u);
}

// ---- what runs while an operation waits for the server ----

TEST_P(VaultServiceConformance, OperationsAnswerWhileASyncWaits) {
  registerFirst(world());
  auto& vault = world().first();
  ASSERT_TRUE(succeeded(wait(vault.save(login("mail", "https://mail.example")))));

  // The hold has to be in place before syncNow() is called, or the request could pass the server
  // unheld.
  auto hold = world().holdNextSync();
  auto sync = vault.syncNow();
  // Waits until the request has arrived at the server; without this, the checks below could run
  // before the sync is really waiting.
  wait(hold->reached());
  EXPECT_TRUE(vault.totp(text("JBSWY3DPEHPK3PXP"), nb_kit::Date{}).has_value());
  EXPECT_EQ(vault.generatePassword(20, true).size(), 20u);
  EXPECT_TRUE(failsAs(vault.parseSetupPayload(text("nope")), Kind::invalid));
  (void)vault.spkiPin(Bytes{1});
  // Would not finish if the service queued its operations behind the sync, as that ends only after
  // release().
  const auto listed = wait(vault.listItems());
  ASSERT_TRUE(succeeded(listed));
  EXPECT_EQ(titles(*listed), std::vector<std::string>{"mail"});
  // Proves that the answers above came while the sync was still waiting, not after it had ended.
  EXPECT_FALSE(sync.isReady());

  // Must come before the wait for sync, which could not end while the server holds the request.
  hold->release();
  EXPECT_TRUE(succeeded(wait(sync)));
}

TEST_P(VaultServiceConformance, JoinCancelWhileAPollWaits) {
  auto& second = world().second();
  ASSERT_TRUE(succeeded(
      wait(second.setDeviceKey(world().newDeviceKey(), "laptop", nb_kit::DevicePlatform::linux))));
  ASSERT_TRUE(succeeded(wait(second.joinStart(world().serverURL()))));

  auto hold = world().holdNextJoinPoll();
  auto poll = second.joinPoll();
  wait(hold->reached());
  // The cancel has to complete while the poll's request is still held. The server's answer, let
  // through afterwards, must not revive the session: the poll ends as cancelled.
  wait(second.joinCancel());
  hold->release();
  EXPECT_TRUE(failsWith(wait(poll), VaultError::invalid(expect().joinCancelledMessage)));
  // Once cancelled, the session is gone, so another poll is invalid and does not start a new one.
  EXPECT_TRUE(failsAs(wait(second.joinPoll()), Kind::invalid));
}

}  // namespace nb_kit_conformance
