/*
 * Checks how logins and passkeys become autofill identities and how those reach the system's
 * store. The first two tests compare pure conversions with exact lists, so order and duplicates
 * count as well as content. The last one drives replaceAll, add and removeAll against
 * RecordingStore, which keeps each batch it receives, and blocks on every coroutine with
 * QCoro::waitFor.
 */
#include "nb_kit_platform/autofill_identity_sync.hpp"

#include <gtest/gtest.h>

namespace nb_kit_platform {
namespace {

using Type = ServiceIdentifier::Type;

nb_kit::ItemSummary login(std::string id, std::vector<std::string> urls,
                          std::optional<std::string> user, bool totp = false) {
  nb_kit::ItemSummary item;
  item.id = std::move(id);
  item.title = "Title " + item.id;
  item.username = std::move(user);
  item.urls = std::move(urls);
  item.hasTotp = totp;
  return item;
}

ServiceIdentifier domain(std::string host) {
  return {std::move(host), Type::domain};
}

// Pins the rules by example. Both URLs of login 1 reduce to example.com and give one identity.
// Login 2 lists b.example first, yet a.example comes out first, while login 1's example.com still
// precedes it: hosts are sorted within an item, not across items. Login 4 has no usable host.
// Login 5 has no user name, so its one-time code carries the title instead. The note is left out
// despite its URL and code.
TEST(AutoFillIdentitySync, BuildsIdentitiesHostByHostForLoginsOnly) {
  nb_kit::ItemSummary note = login("n", {"https://note.example"}, "u", true);
  note.kind = nb_kit::ItemKind::secureNote;
  const auto ids = AutoFillIdentitySync::identities({
      login("1", {"https://Example.com/login", "example.com/signup"}, "ann"),
      login("2", {"https://b.example", "a.example"}, "bob", true),
      login("3", {"ftp://files.example"}, ""),  // an empty user name: no password identity
      login("4", {"https://", "not a url"}, "cat"),
      login("5", {"sso.example"}, std::nullopt, true),
      note,
  });
  const std::vector<CredentialIdentity> expected = {
      PasswordIdentity{domain("example.com"), "ann", "1"},
      PasswordIdentity{domain("a.example"), "bob", "2"},
      OneTimeCodeIdentity{domain("a.example"), "bob", "2"},
      PasswordIdentity{domain("b.example"), "bob", "2"},
      OneTimeCodeIdentity{domain("b.example"), "bob", "2"},
      OneTimeCodeIdentity{domain("sso.example"), "Title 5", "5"},
  };
  EXPECT_EQ(ids, expected);
}

TEST(AutoFillIdentitySync, TurnsServiceIdentifiersIntoPageUrls) {
  EXPECT_EQ(AutoFillIdentitySync::pageURLs({{" example.com ", Type::domain},
                                            {"example.com/login", Type::url},
                                            {"ftp://example.com", Type::url},
                                            {"https://A.example", Type::url},
                                            {"https://a.example", Type::url},
                                            {"https://a.example", Type::url},
                                            {"http://plain.example/x?y", Type::url},
                                            {"https://", Type::url}}),
            (std::vector<std::string>{"https://example.com", "https://example.com/login",
                                      "https://A.example", "https://a.example",
                                      "http://plain.example/x?y"}));
}

// A store that records what it is given.
class RecordingStore : public CredentialIdentityStore {
 public:
  nb_kit::Task<bool> isEnabled() override { co_return enabled; }
  nb_kit::Task<StoreResult> replaceCredentialIdentityEntries(
      std::vector<CredentialIdentity> identities) override {
    // The batch is recorded before the failure is decided, so a failing call also adds to
    // replaced.
    replaced.push_back(std::move(identities));
    co_return fail ? StoreResult(std::unexpected("store failed")) : StoreResult{};
  }
  nb_kit::Task<StoreResult> saveCredentialIdentityEntries(
      std::vector<CredentialIdentity> identities) override {
    saved.push_back(std::move(identities));
    co_return StoreResult{};
  }
  nb_kit::Task<StoreResult> removeAllCredentialIdentities() override {
    ++removals;
    co_return StoreResult{};
  }
  bool enabled = true;
  bool fail = false;
  std::vector<std::vector<CredentialIdentity>> replaced, saved;
  int removals = 0;
};

TEST(AutoFillIdentitySync, ReplacesAddsAndRemovesOnlyWhenTheStoreIsEnabled) {
  RecordingStore store;
  nb_kit::PasskeySummary passkey{"item-9", {1, 2}, "rp.example", {3}, "pat", {}};
  const std::vector<nb_kit::ItemSummary> items = {login("1", {"a.example"}, "ann")};
  ASSERT_TRUE(QCoro::waitFor(AutoFillIdentitySync::replaceAll(store, items, {passkey})));
  ASSERT_EQ(store.replaced.size(), 1u);
  const std::vector<CredentialIdentity> all = {
      PasswordIdentity{domain("a.example"), "ann", "1"},
      PasskeyIdentity{"rp.example", "pat", {1, 2}, {3}, "item-9"}};
  EXPECT_EQ(store.replaced[0], all);
  ASSERT_TRUE(QCoro::waitFor(AutoFillIdentitySync::add(store, passkey)));
  ASSERT_EQ(store.saved.size(), 1u);
  EXPECT_EQ(store.saved[0], std::vector<CredentialIdentity>{all[1]});
  store.fail = true;
  EXPECT_EQ(QCoro::waitFor(AutoFillIdentitySync::replaceAll(store, items, {})).error(),
            "store failed");

  store.enabled = false;
  ASSERT_TRUE(QCoro::waitFor(AutoFillIdentitySync::replaceAll(store, items, {passkey})));
  ASSERT_TRUE(QCoro::waitFor(AutoFillIdentitySync::add(store, passkey)));
  // Two batches are the first replaceAll and the one that failed. The calls made while the store
  // was disabled report success but hand nothing over.
  EXPECT_EQ(store.replaced.size(), 2u);
  EXPECT_EQ(store.saved.size(), 1u);
  // The store is still disabled here, and the removal is expected to reach it nonetheless:
  // clearing does not depend on the enabled state.
  ASSERT_TRUE(QCoro::waitFor(AutoFillIdentitySync::removeAll(store)));
  EXPECT_EQ(store.removals, 1);
  // This system's store is never enabled.
  EXPECT_FALSE(QCoro::waitFor(CredentialIdentityStore::shared()->isEnabled()));
}

}  // namespace
}  // namespace nb_kit_platform
