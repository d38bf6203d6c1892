// The user texts of the kit's errors, and the in-memory key store's switches.
#include <gtest/gtest.h>

#include "nb_kit/device_key.hpp"
#include "nb_kit/local_key_store.hpp"
#include "nb_kit/vault_error.hpp"

namespace nb_kit {
namespace {

using K = VaultError::Kind;

// Checks the exact wording, so a change to any of these user texts has to be made here as well.
TEST(VaultError, Descriptions) {
  // The "invalid" rows test the capital: an empty message leaves only the full stop, a first
  // letter that is already a capital stays, accented letters are raised too, and bytes that are
  // not UTF-8 pass through untouched. Of the server rows only 429 has its own sentence; other
  // numbers are printed as they are, even a negative one.
  const struct {
    VaultError error;
    std::string text;
  } rows[] = {
      {VaultError::invalid(kOnlyTheApp), "Only the Nimbrale app can do this."},
      {VaultError::invalid(""), "."},
      {VaultError::invalid("Already Capital"), "Already Capital."},
      {VaultError::invalid("\u00dfeta"), "SSeta."},  // the upper-case form may be longer
      {VaultError::invalid("\u00e9t\u00e9 x"), "\u00c9t\u00e9 x."},
      {VaultError::invalid("\xff bytes"), "\xff bytes."},
      {VaultError::integrityAlarm("v", "r"),
       "Nimbrale detected that your server sent an older or altered copy of your vault, which "
       "could mean it was tampered with. Syncing has stopped to protect your data. The copy on "
       "this device is unchanged and still usable. Check your server before syncing again."},
      {VaultError::server(429), "Too many sign-in attempts. Wait a minute, then try again."},
      {VaultError::server(500), "The server returned an error (500)."},
      {VaultError::server(-1), "The server returned an error (-1)."},
      {VaultError(K::locked), "The vault is locked."},
      {VaultError(K::noAccount), "No vault on this device yet."},
      {VaultError(K::badCredentials), "Wrong master password or Secret Key."},
      {VaultError(K::notFound), "Item not found."},
      {VaultError(K::biometricsUnavailable),
       "Biometric unlock is not set up. Use your master password."},
      {VaultError(K::cancelled), "Cancelled."},
      {VaultError(K::notConfigured), "No sync server is set up on this device."},
      {VaultError(K::notAuthenticated), "Sign in to your server again with your master password."},
      {VaultError(K::pendingApproval), "Approve this device from one of your other devices."},
      {VaultError(K::deviceRevoked), "This device was removed from your account. Set it up again."},
      {VaultError(K::pinMismatch),
       "The server's certificate does not match the pinned key. Syncing stopped because someone "
       "may be intercepting the connection. Check your server and its pins before trying again."},
      {VaultError(K::network), "The server could not be reached."},
  };
  // The expected text doubles as the failure message, which tells the rows apart.
  for (const auto& row : rows)
    EXPECT_EQ(row.error.errorDescription(), row.text) << row.text;
}

// Changes one part at a time while the kind stays the same, so an operator== that looked only at
// the kind would fail. The last line then differs in kind alone.
TEST(VaultError, EqualityComparesPayloads) {
  EXPECT_EQ(VaultError::integrityAlarm("v", "r"), VaultError::integrityAlarm("v", "r"));
  EXPECT_NE(VaultError::integrityAlarm("v", "r"), VaultError::integrityAlarm("v", "s"));
  EXPECT_NE(VaultError::integrityAlarm("v", "r"), VaultError::integrityAlarm("w", "r"));
  EXPECT_NE(VaultError::server(500), VaultError::server(503));
  EXPECT_NE(VaultError::invalid("x"), VaultError::invalid("y"));
  EXPECT_NE(VaultError(K::locked), VaultError(K::noAccount));
}

// Only the keychain error shows its detail, the status number. The strings given to keyCreation
// and signing must not appear in the user's text.
TEST(DeviceKeyError, Descriptions) {
  EXPECT_EQ(DeviceKeyError::keychain(-25300).errorDescription(),
            "This device's sync key could not be read from the keyring (-25300).");
  EXPECT_EQ(DeviceKeyError::keyCreation("access control").errorDescription(),
            "This device's sync key could not be created.");
  EXPECT_EQ(DeviceKeyError::signing("x").errorDescription(),
            "This device's sync key could not sign the request.");
  EXPECT_EQ(DeviceKeyError::malformedSignature().errorDescription(),
            "This device's sync key returned a malformed signature.");
}

// The fingerprint is the first 32 hex digits, or 16 bytes, of the SHA-256 digest, in lower case.
TEST(DeviceFingerprint, OfAndFormatted) {
  // SHA-256("") = e3b0c442 98fc1c14 9afbf4c8 996fb924 ...
  EXPECT_EQ(DeviceFingerprint::of({}), "e3b0c44298fc1c149afbf4c8996fb924");
  // Listed letter by letter to get exactly three bytes; a string literal would add a terminating
  // zero and change the digest.
  const std::uint8_t abc[] = {'a', 'b', 'c'};  // SHA-256("abc") = ba7816bf 8f01cfea ...
  EXPECT_EQ(DeviceFingerprint::of(abc), "ba7816bf8f01cfea414140de5dae2223");
  // Groups of four, where the last may be shorter and no space follows it.
  EXPECT_EQ(DeviceFingerprint::formatted("abcdef"), "abcd ef");
  EXPECT_EQ(DeviceFingerprint::formatted(""), "");
  // 32 digits make eight groups with seven spaces between them.
  EXPECT_EQ(DeviceFingerprint::formatted("e3b0c44298fc1c149afbf4c8996fb924"),
            "e3b0 c442 98fc 1c14 9afb f4c8 996f b924");
}

// Each switch affects one load and then clears itself. With both set, the denial is used up first
// and the failure waits for the next load.
TEST(InMemoryLocalKeyStore, SwitchesAreOneShotDenyFirst) {
  InMemoryLocalKeyStore store;
  EXPECT_FALSE(store.exists());
  // An empty store reports notFound, which is distinct from a refusal.
  EXPECT_EQ(store.load("r").error(), StoreError(StoreError::Kind::notFound));
  EXPECT_TRUE(store.deleteKey());  // deleting nothing succeeds

  const std::uint8_t first[] = {1, 2};
  const std::uint8_t second[] = {3};
  ASSERT_TRUE(store.save(first));
  // A second save replaces the key, so the later load returns {3}.
  ASSERT_TRUE(store.save(second));
  EXPECT_TRUE(store.exists());

  // Both are set before any load, since only then does their order show.
  store.setDenyNext(true);
  store.setFailNext(-25293);
  EXPECT_EQ(store.load("r").error(), StoreError(StoreError::Kind::cancelled));
  EXPECT_FALSE(store.denyNext());
  EXPECT_EQ(store.load("r").error(), StoreError::keychain(-25293));
  // The failure switch is empty again once it has been used.
  EXPECT_EQ(store.failNext(), std::nullopt);
  // With both switches spent the load succeeds, and the key has survived the two refusals.
  EXPECT_EQ(store.load("r").value(), SecretBytes({3}));

  ASSERT_TRUE(store.deleteKey());
  EXPECT_FALSE(store.exists());
}

}  // namespace
}  // namespace nb_kit
