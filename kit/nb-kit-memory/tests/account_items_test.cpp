// The in-memory service's account, unlock and biometric unlock; its items, page lookup,
// one-time codes, generator and theme.
#include <algorithm>

#include "service_fixture.hpp"

namespace nb_kit_memory {
namespace {

using namespace test;
using nb_kit::ItemDetail;

// Adds nothing to the fixture; it gives these tests their own suite name.
class Memory : public TwoDevices {};

// The limit applies to grapheme clusters. The nine accented letters are 27 bytes and 18 code
// points, so a count of either would wrongly accept them.
TEST_F(Memory, MasterPasswordLengthCountsCharactersAsSeen) {
  const struct {
    std::string password;
    bool accepted;
  } cases[] = {
      {"123456789", false},
      {"1234567890", true},
      // Nine letters each with a combining accent: 18 code points, 9 characters.
      {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", false},
      // Ten thumbs with a skin tone: 20 code points, 10 characters.
      {"👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽", true},
  };
  // One service takes all the cases in turn, so creating an account must also work when an earlier
  // case has already made one.
  for (const auto& c : cases) {
    EXPECT_EQ(describe(wait(a.createAccount(text(c.password)))),
              c.accepted ? "ok" : "invalid(master password must be at least 10 characters)")
        << c.password;
  }
}

TEST_F(Memory, CreateAccountReplacesTheAccountAndKeepsTheItems) {
  const auto key = wait(a.createAccount(text("first password")));
  ASSERT_TRUE(key);
  // The in-memory service hands out this fixed secret key, which lets tests compare it literally.
  EXPECT_EQ(*key, text("N1-DEMO22-22222-22222-22222-22222-2"));
  save(a, loginItem("kept"));
  ASSERT_TRUE(wait(a.createAccount(text("second password"))));
  EXPECT_EQ(titles(*wait(a.listItems())), std::vector<std::string>{"kept"});
  // Locking makes the next two calls check credentials against the replacement account. The key
  // from the first creation fits it as well, so the password alone decides between them.
  wait(a.lock());
  EXPECT_EQ(describe(wait(a.unlock(text("first password"), *key))), "badCredentials");
  EXPECT_EQ(describe(wait(a.unlock(text("second password"), *key))), "ok");
}

TEST_F(Memory, UnlockComparesSecretsExactly) {
  const auto key = wait(a.createAccount(text(kPassword)));
  ASSERT_TRUE(key);
  wait(a.lock());
  std::string lower(key->view());
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  // Neither letter case nor surrounding spaces are forgiven: the lower-cased key and the padded
  // one both fail, and the vault stays locked after them.
  for (const std::string& wrong : {lower, " " + std::string(key->view()) + " "})
    EXPECT_EQ(describe(wait(a.unlock(text(kPassword), text(wrong)))), "badCredentials") << wrong;
  EXPECT_TRUE(wait(a.isLocked()));
  EXPECT_EQ(describe(wait(a.unlock(text(kPassword), *key))), "ok");
  // Repeats the call on a vault that is now open: right credentials succeed there too.
  EXPECT_EQ(describe(wait(a.unlock(text(kPassword), *key))), "ok");
}

TEST_F(Memory, SeededServiceHoldsTheDemonstration) {
  // The first argument asks for the seeded state: an account and two items exist without any
  // createAccount call, and the vault starts unlocked.
  MockVaultService seeded(true, keysA, server, MockVaultSettings::demonstration(),
                          clock.environment());
  EXPECT_TRUE(wait(seeded.hasAccount()));
  EXPECT_FALSE(wait(seeded.isLocked()));
  const auto items = wait(seeded.listItems());
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ(items->at(0).title, "Bank");
  EXPECT_EQ(items->at(1).title, "Example");
  const auto detail = wait(seeded.item(items->at(0).id));
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->password, text("demo-Bank"));
  // Upper-casing the id must change nothing, the same form that newly saved items get.
  EXPECT_EQ(detail->id, QString::fromStdString(detail->id).toUpper().toStdString());

  // Unlocked, but the master password is not proven until it is typed.
  configure(seeded, keyA, "demo");
  // Being unlocked is not enough to register: the service is configured, yet it refuses until an
  // unlock with password and key has succeeded.
  EXPECT_EQ(describe(wait(seeded.registerAccount(text("setup-token")))), "notAuthenticated");
  const auto demo = MockVaultSettings::demonstration();
  // Run on a vault that is already open, this unlock matters for proving the password, not for
  // opening anything.
  ASSERT_TRUE(wait(seeded.unlock(text(demo.demoPassword), text(demo.demoSecretKey))));
  EXPECT_EQ(describe(wait(seeded.registerAccount(text("setup-token")))), "ok");
  // Registration marks every item, so the first sync uploads the vault.
  EXPECT_EQ(report(wait(seeded.syncNow())), "pulled 0 pushed 2 merged 0");
}

// ---- biometric unlock ----

class RefusingKeyStore final : public nb_kit::LocalKeyStoring {
 public:
  std::expected<void, nb_kit::StoreError> save(std::span<const std::uint8_t>) override {
    // Carries a specific keychain status, so a test can tell whether the service passes the
    // store's own error on or replaces it.
    return std::unexpected(nb_kit::StoreError::keychain(-25291));
  }
  std::expected<nb_kit::SecretBytes, nb_kit::StoreError> load(std::string_view) override {
    // Answers as an empty store does, in keeping with exists() and with saves that never succeed.
    return std::unexpected(nb_kit::StoreError(nb_kit::StoreError::Kind::notFound));
  }
  std::expected<void, nb_kit::StoreError> deleteKey() override { return {}; }
  bool exists() override { return false; }
};

TEST_F(Memory, BiometricUnlockThroughTheKeyStore) {
  ASSERT_TRUE(wait(a.createAccount(text(kPassword))));
  // Before enabling there is no key to use, so the call reports unavailability and not bad
  // credentials.
  EXPECT_EQ(describe(wait(a.unlockWithBiometrics())), "biometricsUnavailable");
  ASSERT_TRUE(wait(a.enableBiometricUnlock()));
  EXPECT_TRUE(wait(a.isBiometricUnlockEnabled()));

  // On an unlocked vault: succeeds and leaves the password proven (registration still works).
  configure(a, keyA, "desk");
  // createAccount left the password proven. Registering right after this call shows that a
  // biometric unlock of an open vault does not take that away.
  EXPECT_EQ(describe(wait(a.unlockWithBiometrics())), "ok");
  EXPECT_EQ(describe(wait(a.registerAccount(text("setup-token")))), "ok");

  // Locked and opened by biometrics, the password is not proven.
  wait(a.lock());
  EXPECT_EQ(describe(wait(a.unlockWithBiometrics())), "ok");
  EXPECT_FALSE(wait(a.isLocked()));
  // With its sessions gone the device has to sign in again, and a biometric unlock did not supply
  // the password for that. The sync therefore ends in notAuthenticated although the vault is open.
  server->expireSessions();
  EXPECT_EQ(report(wait(a.syncNow())), "notAuthenticated");

  // A key the store gave up: off for good.
  ASSERT_TRUE(keysA->deleteKey());
  EXPECT_EQ(describe(wait(a.unlockWithBiometrics())), "biometricsUnavailable");
  // Puts a key straight into the store, bypassing the service. Once the missing key has switched
  // the feature off, a key turning up later must not switch it on again.
  ASSERT_TRUE(keysA->save(nb_kit::Bytes(32, 1)));
  EXPECT_FALSE(wait(a.isBiometricUnlockEnabled()));
  EXPECT_TRUE(keysA->exists());  // not cleaned up here
}

TEST_F(Memory, BiometricUnlockRefusesAnotherKey) {
  ASSERT_TRUE(wait(a.createAccount(text(kPassword))));
  ASSERT_TRUE(wait(a.enableBiometricUnlock()));
  wait(a.lock());
  // Overwrites the stored key with other bytes of the same length, so loading works and only the
  // comparison with the enabled key can fail.
  ASSERT_TRUE(keysA->save(nb_kit::Bytes(32, 9)));
  EXPECT_EQ(describe(wait(a.unlockWithBiometrics())), "badCredentials");
  EXPECT_TRUE(wait(a.isLocked()));
  // A wrong key leaves the feature enabled, unlike a missing one, which turns it off.
  EXPECT_TRUE(wait(a.isBiometricUnlockEnabled()));
  // Makes the store's next operation fail with this status, which the service reports as a
  // cancelled prompt. The wrong key is still stored, so badCredentials would mean the failure was
  // ignored.
  keysA->setFailNext(-25293);
  EXPECT_EQ(describe(wait(a.unlockWithBiometrics())), "cancelled");
}

// The key store's own error is not handed on: the user hears what the core-backed service says.
TEST_F(Memory, AFailedKeySaveLeavesBiometricUnlockOff) {
  // Uses its own store in place of the fixture's, so the save inside enableBiometricUnlock is what
  // fails.
  MockVaultService vault(false, std::make_shared<RefusingKeyStore>(), server,
                         MockVaultSettings::demonstration(), clock.environment());
  ASSERT_TRUE(wait(vault.createAccount(text(kPassword))));
  EXPECT_EQ(describe(wait(vault.enableBiometricUnlock())), "biometricsUnavailable");
  EXPECT_FALSE(wait(vault.isBiometricUnlockEnabled()));
  EXPECT_EQ(describe(wait(vault.unlockWithBiometrics())), "biometricsUnavailable");
}

TEST_F(Memory, AFailedRandomSourceLeavesBiometricUnlockOff) {
  auto environment = clock.environment();
  // Reports failure for requests of exactly 32 bytes and success for other sizes. Account creation
  // still works, and the failure lands on the biometric key.
  environment.random = [](std::span<std::uint8_t> out) { return out.size() != 32; };
  MockVaultService vault(false, keysA, server, MockVaultSettings::demonstration(), environment);
  ASSERT_TRUE(wait(vault.createAccount(text(kPassword))));
  EXPECT_EQ(describe(wait(vault.enableBiometricUnlock())), "biometricsUnavailable");
  // No key may reach the store when its random bytes could not be drawn.
  EXPECT_FALSE(keysA->exists());
}

// ---- items ----

TEST_F(Memory, ListingPutsFavouritesFirstThenLowerCasedTitles) {
  ASSERT_TRUE(wait(a.createAccount(text(kPassword))));
  auto favourite = loginItem("zulu");
  favourite.favorite = true;
  save(a, loginItem("Bank"));
  save(a, loginItem("example"));
  save(a, loginItem("alpha"));
  save(a, favourite);
  save(a, loginItem("Écluse"));
  const auto items = wait(a.listItems());
  ASSERT_TRUE(items);
  std::vector<std::string> listed;
  for (const auto& s : *items)
    listed.push_back(s.title);
  // The favourite leads although "zulu" would sort last. "Bank" follows "alpha" because case is
  // folded before comparing; in plain byte order its capital would put it first. "Écluse" folds to
  // "é", which lies above the ASCII letters, so it ends the list and not beside "example".
  EXPECT_EQ(listed, (std::vector<std::string>{"zulu", "alpha", "Bank", "example", "Écluse"}));
}

TEST_F(Memory, SaveGivesNewItemsAnIdAndReplacesKnownOnes) {
  ASSERT_TRUE(wait(a.createAccount(text(kPassword))));
  EXPECT_EQ(describe(wait(a.item("missing"))), "notFound");
  auto item = loginItem("note");
  // Present but empty, as opposed to no secret at all; the hasTotp check below depends on this
  // difference.
  item.totp = text("");
  const auto id = save(a, item);
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id, QString::fromStdString(id).toUpper().toStdString());
  item.id = id;
  item.title = "renamed";
  // Moves time on so that modifiedAt can match the clock only if the second save stamped the item
  // again.
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(save(a, item), id);
  const auto listed = wait(a.listItems());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().title, "renamed");
  EXPECT_TRUE(listed->front().hasTotp);  // an empty secret counts
  EXPECT_EQ(wait(a.item(id))->modifiedAt, clock.now());
  // An unknown id creates the item under it.
  item.id = "my-own-id";
  // The caller's id is kept as given, without being brought into the form of generated ids.
  EXPECT_EQ(save(a, item), "my-own-id");
}

// Only hosts are compared, ignoring case, scheme and port, so "plain" matches an https page
// despite http and 8080. "bare" has no "//" and thus no host, which keeps it out even for its own
// name. Pages without a host, or that are no URL at all, give an empty list and not an error.
TEST_F(Memory, ItemsForAPageMatchTheExactHost) {
  ASSERT_TRUE(wait(a.createAccount(text(kPassword))));
  save(a, loginItem("shop", "https://shop.example.com/login"));
  save(a, loginItem("bare", "shop.example.com"));
  save(a, loginItem("plain", "http://shop.example.com:8080/x"));
  const struct {
    const char* page;
    std::vector<std::string> expected;
  } cases[] = {
      {"https://SHOP.Example.com/cart?x=1", {"plain", "shop"}},
      {"https://www.shop.example.com/", {}},
      {"https://example.com/", {}},
      {"shop.example.com", {}},
      {"https://shop example.com", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const auto found = wait(a.itemsForURL(c.page));
    ASSERT_TRUE(found) << c.page;
    EXPECT_EQ(titles(*found), c.expected) << c.page;
  }
}

TEST_F(Memory, DeletingAnItemTakesItsPasskeys) {
  ASSERT_TRUE(wait(a.createAccount(text(kPassword))));
  // Creating a passkey also creates the item that holds it; itemID names that item, and deleting
  // it must remove both.
  const auto registration =
      wait(a.createPasskey("example.com", {1}, "alice", nb_kit::Bytes(32, 0), std::nullopt));
  ASSERT_TRUE(registration);
  EXPECT_EQ(describe(wait(a.deleteItem("missing"))), "notFound");
  EXPECT_EQ(describe(wait(a.deleteItem(registration->itemID))), "ok");
  EXPECT_TRUE(wait(a.listPasskeys())->empty());
  EXPECT_EQ(describe(wait(a.item(registration->itemID))), "notFound");
}

TEST_F(Memory, OneTimeCodesDependOnTheStepAndTheSecretsLength) {
  const auto at = [](std::int64_t t) { return nb_kit::Date(std::chrono::seconds(t)); };
  // Expected codes rise by 7919 per 30-second step and by 1 per character of the secret: "abc"
  // gives 104732 at step 0, 112651 at step 1 and 120570 at step 2. "xyz" matches "abc" because
  // only the length counts. At step 1,000,003 the step's share is back to zero, leaving 104729 for
  // an empty secret. The seconds left are 30 minus t modulo 30, so 59 leaves 1 and 60 starts a
  // full period.
  const struct {
    std::int64_t t;
    const char* secret;
    const char* code;
    std::int64_t remaining;
  } cases[] = {
      {0, "abc", "104732", 30},
      {59, "abc", "112651", 1},
      {60, "abc", "120570", 30},
      {60, "xyz", "120570", 30},
      {60, "é", "120568", 30},  // one character, two bytes
      {30LL * 1'000'003, "", "104729", 30},
  };
  for (const auto& c : cases) {
    const auto code = a.totp(text(c.secret), at(c.t));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->code, text(c.code)) << c.t << " " << c.secret;
    EXPECT_EQ(code->secondsRemaining, c.remaining);
    EXPECT_EQ(code->period, 30);
  }
}

TEST_F(Memory, GeneratedPasswordsUseTheUnambiguousAlphabet) {
  // Leaves out i, l and o in both cases and the digits 0 and 1, which are easily misread for one
  // another.
  const std::string_view alphabet = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKMNPQRSTUVWXYZ23456789";
  const auto shortOne = a.generatePassword(4, false);
  // Lengths are clamped to 8 through 128 and not refused: 4 and -5 both give 8, and 1000 gives
  // 128.
  EXPECT_EQ(shortOne.size(), 8u);
  EXPECT_EQ(shortOne.view().find_first_not_of(alphabet), std::string_view::npos);
  const auto withSymbols = a.generatePassword(120, true);
  EXPECT_EQ(withSymbols.view().find_first_not_of(std::string(alphabet) + "!@#$%^&*-_=+"),
            std::string_view::npos);
  // No longer than the core gives.
  EXPECT_EQ(a.generatePassword(1000, false).size(), 128u);
  EXPECT_EQ(a.generatePassword(-5, false).size(), 8u);
}

TEST_F(Memory, ThemeIsKeptAsGiven) {
  EXPECT_EQ(describe(wait(a.setAppTheme({"ocean", std::nullopt}))), "noAccount");
  ASSERT_TRUE(wait(a.createAccount(text(kPassword))));
  // Neither value is a known choice, yet both must come back unchanged: the service stores the
  // theme without checking it.
  const nb_kit::SyncedTheme odd{"no such theme", "sideways"};
  EXPECT_EQ(describe(wait(a.setAppTheme(odd))), "ok");
  EXPECT_EQ(wait(a.appTheme()), nb_kit::Result<nb_kit::SyncedTheme>(odd));
  // The theme belongs to the vault but must not show up among its items.
  EXPECT_TRUE(wait(a.listItems())->empty());
  wait(a.lock());
  EXPECT_EQ(describe(wait(a.appTheme())), "locked");
}

}  // namespace
}  // namespace nb_kit_memory
