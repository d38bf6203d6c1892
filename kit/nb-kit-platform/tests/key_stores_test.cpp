/*
 * Runs the key stores against a MemoryKeyring, which records its calls and can be told to fail, to
 * lock or to refuse access groups, and a ScriptedAuthentication that answers in the owner's place.
 * A test sets their state, calls the store, and compares the result with the stored items, the
 * recorded calls or the number of prompts. The store shares both objects with the test, so their
 * state can change after the store is made. failNext arms one failure for one kind of operation,
 * so it stands right before the call it is meant for.
 */
#include "nb_kit_platform/key_stores.hpp"

#include <gtest/gtest.h>

#include "scripted_authentication.hpp"

namespace nb_kit_platform {
namespace {

using nb_kit::StoreError;
using Op = MemoryKeyring::Operation;
using Kind = StoreError::Kind;

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}
std::string text(const nb_kit::SecretBytes& b) {
  return {b.begin(), b.end()};
}

class LocalUnlockKeyStoreTest : public ::testing::Test {
 protected:
  // Stores made here share the fixture's keyring and authentication, so a new store sees what an
  // earlier one saved.
  LocalUnlockKeyStore store(std::optional<std::string> group = std::nullopt) {
    return LocalUnlockKeyStore("org.nimbrale.luk", std::move(group), keyring_, auth_);
  }
  std::shared_ptr<MemoryKeyring> keyring_ = std::make_shared<MemoryKeyring>();
  std::shared_ptr<test::ScriptedAuthentication> auth_ =
      std::make_shared<test::ScriptedAuthentication>();
};

TEST_F(LocalUnlockKeyStoreTest, ASecondSaveReplacesTheFirst) {
  auto s = store();
  ASSERT_TRUE(s.save(bytes("first")));
  ASSERT_TRUE(s.save(bytes("second")));
  // One item, so the second save replaced the first and did not add another beside it.
  EXPECT_EQ(keyring_->items(), 1u);
  EXPECT_EQ(text(s.load("Unlock").value()), "second");
  EXPECT_TRUE(s.exists());
  ASSERT_TRUE(s.deleteKey());
  EXPECT_FALSE(s.exists());
}

TEST_F(LocalUnlockKeyStoreTest, NothingSavedIsNotFoundWithoutAPrompt) {
  auto s = store();
  EXPECT_EQ(s.load("Unlock").error(), StoreError(Kind::notFound));
  EXPECT_EQ(auth_->asked(), 0);
  EXPECT_FALSE(s.exists());
  EXPECT_TRUE(s.deleteKey());
}

TEST_F(LocalUnlockKeyStoreTest, TheOwnersAnswerDecidesTheLoad) {
  auto s = store();
  ASSERT_TRUE(s.save(bytes("key")));
  // A row without an error is the one where the load succeeds. Refusing and closing the prompt
  // both count as cancelled, while authentication that cannot run at all is accessControl.
  const struct {
    Authorization answer;
    std::optional<Kind> error;
  } cases[] = {{Authorization::authorized, std::nullopt},
               {Authorization::denied, Kind::cancelled},
               {Authorization::dismissed, Kind::cancelled},
               {Authorization::unavailable, Kind::accessControl}};
  for (const auto& c : cases) {
    auth_->answer = c.answer;
    const auto loaded = s.load("Unlock");
    if (c.error) {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error(), StoreError(*c.error));
    } else {
      EXPECT_EQ(text(loaded.value()), "key");
    }
  }
  // One prompt for each of the four loads: an earlier approval is not remembered for the next
  // load.
  EXPECT_EQ(auth_->asked(), 4);
  EXPECT_TRUE(s.exists());  // a refused prompt takes nothing away
}

TEST_F(LocalUnlockKeyStoreTest, WithoutAuthenticationNoKeyIsSaved) {
  auth_->available_ = false;
  auto s = store();
  // The save is refused before anything reaches the keyring, so no key is left that could not be
  // guarded by a prompt.
  EXPECT_EQ(s.save(bytes("key")).error(), StoreError(Kind::accessControl));
  EXPECT_EQ(keyring_->items(), 0u);
  EXPECT_FALSE(LocalUnlockKeyStore::biometryAvailable(*auth_));
  EXPECT_EQ(LocalUnlockKeyStore::biometryName(), "system authentication");
}

// The key is saved and the prompt approved, so the outcome depends on the read status alone.
// Statuses without a meaning of their own keep their number inside StoreError::keychain.
TEST_F(LocalUnlockKeyStoreTest, ReadStatusesMapToOutcomes) {
  const struct {
    OSStatus status;
    StoreError error;
  } cases[] = {{status::itemNotFound, StoreError(Kind::notFound)},
               {status::success, StoreError(Kind::notFound)},  // read gave no data
               {status::authFailed, StoreError(Kind::cancelled)},
               {status::userCanceled, StoreError(Kind::cancelled)},
               {status::internalComponent, StoreError::keychain(status::internalComponent)},
               {status::missingEntitlement, StoreError::keychain(status::missingEntitlement)}};
  auto s = store();
  ASSERT_TRUE(s.save(bytes("key")));
  for (const auto& c : cases) {
    keyring_->failNext(Op::read, c.status);
    EXPECT_EQ(s.load("Unlock").error(), c.error) << c.status;
  }
}

TEST_F(LocalUnlockKeyStoreTest, ExistsCountsAnItemThatCannotBeReadWithoutTheUser) {
  auto s = store();
  // Nothing is saved yet, so the answer follows from the status alone. interactionNotAllowed and
  // authFailed speak of an item that is there but closed, and so count as existing.
  for (OSStatus st : {status::success, status::interactionNotAllowed, status::authFailed}) {
    keyring_->failNext(Op::find, st);
    EXPECT_TRUE(s.exists()) << st;
  }
  for (OSStatus st : {status::itemNotFound, status::missingEntitlement, status::notAvailable}) {
    keyring_->failNext(Op::find, st);
    EXPECT_FALSE(s.exists()) << st;
  }
  // A key in a locked keyring is there, and a load asks before the keyring is opened.
  ASSERT_TRUE(s.save(bytes("key")));
  keyring_->lock(true);
  EXPECT_TRUE(s.exists());
  // The approved prompt does not open the locked keyring, so the read fails and shows as
  // cancelled. The count of one also shows that exists() did not ask.
  EXPECT_EQ(s.load("Unlock").error(), StoreError(Kind::cancelled));
  EXPECT_EQ(auth_->asked(), 1);
}

TEST_F(LocalUnlockKeyStoreTest, ARefusedAccessGroupIsTriedOnceMoreWithoutIt) {
  keyring_->refuseAccessGroups(true);
  auto s = store("group.org.nimbrale");
  ASSERT_TRUE(s.save(bytes("key")));
  EXPECT_TRUE(s.exists());
  EXPECT_EQ(text(s.load("Unlock").value()), "key");
  ASSERT_TRUE(s.deleteKey());
  // Every call went first with the group, then without it.
  const auto calls = keyring_->calls();
  // The calls are compared in pairs, 0 with 1, 2 with 3 and so on. An odd number would make
  // calls[i + 1] run past the end.
  ASSERT_EQ(calls.size() % 2, 0u);
  for (std::size_t i = 0; i < calls.size(); i += 2) {
    EXPECT_EQ(calls[i].operation, calls[i + 1].operation);
    EXPECT_EQ(calls[i].query.accessGroup, "group.org.nimbrale");
    EXPECT_FALSE(calls[i + 1].query.accessGroup);
  }
}

TEST_F(LocalUnlockKeyStoreTest, WithoutAGroupTheEntitlementFailureIsFinal) {
  for (std::optional<std::string> group :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto s = store(group);  // an empty group is no group
    // The failure lasts for one call, so a second try would succeed and save the key. Getting the
    // error back shows that there was no second try.
    keyring_->failNext(Op::add, status::missingEntitlement);
    EXPECT_EQ(s.save(bytes("key")).error(), StoreError::keychain(status::missingEntitlement));
    keyring_->failNext(Op::find, status::missingEntitlement);
    EXPECT_FALSE(s.exists());
    // A load starts with a find, so this failure stops it before the prompt and the read.
    keyring_->failNext(Op::find, status::missingEntitlement);
    EXPECT_EQ(s.load("Unlock").error(), StoreError::keychain(status::missingEntitlement));
    for (const auto& call : keyring_->calls())
      EXPECT_FALSE(call.query.accessGroup);
  }
}

TEST_F(LocalUnlockKeyStoreTest, AFailedDeleteIsReported) {
  auto s = store();
  keyring_->failNext(Op::remove, status::authFailed);
  // Only a missing item counts as a successful delete; other failures reach the caller, who must
  // not believe the key is gone.
  EXPECT_EQ(s.deleteKey().error(), StoreError::keychain(status::authFailed));
}

TEST(SecretKeyStore, SavesLoadsAndForgets) {
  auto keyring = std::make_shared<MemoryKeyring>();
  SecretKeyStore s("org.nimbrale.secret-key", std::nullopt, keyring);
  EXPECT_EQ(s.account, "secret-key");
  EXPECT_FALSE(s.load());
  ASSERT_TRUE(s.save("N1-AAAAAA"));
  ASSERT_TRUE(s.save("N1-BBBBBB"));
  EXPECT_EQ(s.load().value(), "N1-BBBBBB");
  s.deleteKey();
  EXPECT_FALSE(s.load());
  s.deleteKey();  // nothing to delete: no effect
}

TEST(SecretKeyStore, AFailedSaveKeepsTheKeyStoredBefore) {
  auto keyring = std::make_shared<MemoryKeyring>();
  SecretKeyStore s("org.nimbrale.secret-key", std::nullopt, keyring);
  ASSERT_TRUE(s.save("N1-AAAAAA"));
  // save() writes with a single replace. Deleting first and adding afterwards would lose the old
  // key when the second step fails.
  keyring->failNext(Op::replace, status::internalComponent);
  EXPECT_EQ(s.save("N1-BBBBBB").error(), StoreError::keychain(status::internalComponent));
  EXPECT_EQ(s.load().value(), "N1-AAAAAA");
}

TEST(SecretKeyStore, BytesThatAreNotUtf8AndReadFailuresLoadAsNothing) {
  auto keyring = std::make_shared<MemoryKeyring>();
  SecretKeyStore s("org.nimbrale.secret-key", "group", keyring);
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8.
  const std::uint8_t bad[] = {0x4e, 0x31, 0xff, 0xfe};
  // Written straight to the keyring under the same service, account and group as the store, so
  // that load() meets these bytes.
  ASSERT_EQ(
      keyring->replace(
          withAccessGroup(genericPasswordQuery("org.nimbrale.secret-key", "secret-key"), "group"),
          bad),
      status::success);
  EXPECT_FALSE(s.load());
  ASSERT_TRUE(s.save("N1-AAAAAA"));
  // load() has no error to give: a failed read looks the same as no key, although one is stored
  // here.
  keyring->failNext(Op::read, status::authFailed);
  EXPECT_FALSE(s.load());
  keyring->refuseAccessGroups(true);
  ASSERT_TRUE(s.save("N1-CCCCCC"));  // through the group-less second try
  // The load also tries again without the group, or it would miss the item just saved.
  EXPECT_EQ(s.load().value(), "N1-CCCCCC");
}

TEST(InMemorySecretKeyStore, HoldsOneValue) {
  InMemorySecretKeyStore s(nb_kit::SecretString("N1-AAAAAA"));
  EXPECT_EQ(s.load().value(), "N1-AAAAAA");
  ASSERT_TRUE(s.save("N1-BBBBBB"));
  EXPECT_EQ(s.load().value(), "N1-BBBBBB");
  s.deleteKey();
  EXPECT_FALSE(s.load());
}

}  // namespace
}  // namespace nb_kit_platform
