/*
 * Sends JSON messages to a NativeMessageHandler and compares its answers, mostly as whole objects,
 * so that an extra or missing field fails too. The handler works on a ControlledVault, which
 * counts calls, remembers the last URL asked for and can be told how the next call ends; otherwise
 * the answers come from the MockVaultService behind it. Both sides are asynchronous, and
 * QCoro::waitFor runs each call to its end before the test goes on. The last test uses the same
 * kind of vault to check passkeysInItem without a handler.
 */
#include "nb_kit_platform/native_message_handler.hpp"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>

#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_kit_platform/passkey_rules.hpp"
#include "nb_kit_test/controlled_vault.hpp"

// Messages print as JSON in failures.
inline void PrintTo(const QJsonObject& o, std::ostream* os) {
  *os << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

namespace nb_kit_platform {
namespace {

using nb_kit::VaultError;

class NativeMessageHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One more login, without user name or password, beside the two demonstration items.
    nb_kit::ItemDetail bare;
    bare.kind = nb_kit::ItemKind::login;
    bare.title = "Bare";
    bare.urls = {"https://bare.example"};
    // The vault gives out the id when it saves, so the id is taken from the result and not set
    // beforehand.
    bareID_ = QCoro::waitFor(vault_->save(bare)).value();
  }
  QJsonObject ask(QJsonObject message) {
    return QCoro::waitFor(handler_.handle(std::move(message)));
  }
  // Looks the id up by title. A title that is not there gives an empty string, which a fill
  // request answers with bad_request.
  std::string idOf(const char* title) {
    const auto items = QCoro::waitFor(vault_->listItems()).value();
    for (const auto& item : items) {
      if (item.title == title) return item.id;
    }
    return {};
  }
  static QJsonObject error(const char* code) { return {{"type", "error"}, {"code", code}}; }

  // Members are built in this order, and each of these three needs the one before it: the mock,
  // the vault around it, then the handler.
  std::shared_ptr<nb_kit_memory::MockVaultService> mock_ =
      std::make_shared<nb_kit_memory::MockVaultService>(
          true, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), nullptr);
  std::shared_ptr<nb_kit_test::ControlledVault> vault_ =
      std::make_shared<nb_kit_test::ControlledVault>(mock_);
  NativeMessageHandler handler_{vault_};
  std::string bareID_;
};

TEST_F(NativeMessageHandlerTest, HelloNeedsNoOriginAndTellsWhetherThereIsAnAccount) {
  EXPECT_EQ(ask({{"type", "hello"}}),
            (QJsonObject{{"type", "hello"}, {"version", "1"}, {"paired", true}}));
  // The false makes a vault without an account. hello still answers normally and reports it as
  // paired: false.
  NativeMessageHandler empty(std::make_shared<nb_kit_memory::MockVaultService>(
      false, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), nullptr));
  EXPECT_EQ(QCoro::waitFor(empty.handle({{"type", "hello"}})).value("paired"), false);
}

TEST_F(NativeMessageHandlerTest, BadRequestsAreToldApart) {
  // The rows also fix the order of the checks. The origin is judged before the type is looked up,
  // so "other" without an origin is a bad_request, while "Query" with a good origin is an
  // unknown_type. Types are case-sensitive, and an origin with a user name is refused even without
  // a password.
  const struct {
    QJsonObject message;
    const char* code;
  } cases[] = {
      {{}, "bad_request"},
      {{{"origin", "https://a.example"}}, "bad_request"},
      {{{"type", 7}, {"origin", "https://a.example"}}, "bad_request"},
      {{{"type", "query"}}, "bad_request"},
      {{{"type", "query"}, {"origin", 5}}, "bad_request"},
      {{{"type", "query"}, {"origin", "ftp://example.com"}}, "bad_request"},
      {{{"type", "query"}, {"origin", "https://"}}, "bad_request"},
      {{{"type", "query"}, {"origin", "not a url"}}, "bad_request"},
      {{{"type", "query"}, {"origin", "https://ann@example.com"}}, "bad_request"},
      {{{"type", "query"}, {"origin", "https://ann:pw@example.com"}}, "bad_request"},
      {{{"type", "fill"}, {"origin", "https://a.example"}, {"itemId", ""}}, "bad_request"},
      {{{"type", "fill"}, {"origin", "https://a.example"}}, "bad_request"},
      {{{"type", "Query"}, {"origin", "https://a.example"}}, "unknown_type"},
      {{{"type", "other"}}, "bad_request"},
      {{{"type", "save"}, {"origin", "https://a.example"}}, "unavailable"},
      {{{"type", "save"}}, "bad_request"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ask(c.message), error(c.code)) << QJsonDocument(c.message).toJson().toStdString();
  }
  // None of these requests got as far as a lookup, not even the fill requests whose origin was
  // good.
  EXPECT_EQ(vault_->count("itemsForURL"), 0);
}

TEST_F(NativeMessageHandlerTest, OriginsAreNormalisedBeforeTheVaultIsAsked) {
  const struct {
    const char* origin;
    const char* asked;
  } cases[] = {{"HTTPS://Example.COM:8443/login?x=1", "https://example.com:8443"},
               {"https://example.com:443", "https://example.com:443"},
               {"https://example.com", "https://example.com"},
               {"http://www.example.com/path#frag", "http://www.example.com"}};
  for (const auto& c : cases) {
    // The answer does not matter here, only the URL that the vault was asked for.
    ask({{"type", "query"}, {"origin", c.origin}});
    EXPECT_EQ(vault_->lastURL, c.asked);
  }
}

TEST_F(NativeMessageHandlerTest, QueryListsTheMatchingLogins) {
  const QJsonObject answer = ask({{"type", "query"}, {"origin", "https://www.example.com"}});
  EXPECT_EQ(
      answer,
      (QJsonObject{{"type", "identities"},
                   {"items", QJsonArray{QJsonObject{{"id", QString::fromStdString(idOf("Example"))},
                                                    {"title", "Example"},
                                                    {"username", "demo@example.com"}}}}}));
  // A login without a user name sends an empty string. A missing field would be an undefined
  // value, which does not equal "".
  EXPECT_EQ(ask({{"type", "query"}, {"origin", "https://bare.example"}})
                .value("items")
                .toArray()
                .at(0)
                .toObject()
                .value("username"),
            "");
  // No matching login is an ordinary answer with an empty list, not an error.
  EXPECT_EQ(ask({{"type", "query"}, {"origin", "https://nothing.example"}}),
            (QJsonObject{{"type", "identities"}, {"items", QJsonArray{}}}));
}

TEST_F(NativeMessageHandlerTest, FillHandsOutOnlyALoginThatMatchesThePage) {
  const QString example = QString::fromStdString(idOf("Example"));
  EXPECT_EQ(
      ask({{"type", "fill"}, {"origin", "https://www.example.com"}, {"itemId", example}}),
      (QJsonObject{
          {"type", "credential"}, {"username", "demo@example.com"}, {"password", "demo-Example"}}));
  // Missing fields are sent as empty strings here too, so a credential has the same shape for any
  // login.
  EXPECT_EQ(ask({{"type", "fill"},
                 {"origin", "https://bare.example"},
                 {"itemId", QString::fromStdString(bareID_)}}),
            (QJsonObject{{"type", "credential"}, {"username", ""}, {"password", ""}}));
  // Taken after the two fills that succeeded, so the comparison below measures the refused request
  // alone.
  const int fetched = vault_->count("item");
  // The id is a real one, but its login does not belong to this page. Knowing an id is not enough
  // to get the password.
  EXPECT_EQ(ask({{"type", "fill"}, {"origin", "https://online.bank.test"}, {"itemId", example}}),
            error("origin_mismatch"));
  EXPECT_EQ(vault_->count("item"), fetched);  // never fetched
}

TEST_F(NativeMessageHandlerTest, VaultFailuresMapToCodes) {
  const QJsonObject query{{"type", "query"}, {"origin", "https://www.example.com"}};
  // The failure is used up by one call, so the same query serves for the next one. Only locked and
  // noAccount have codes of their own here; a network failure becomes internal.
  vault_->failNext("itemsForURL", VaultError(VaultError::Kind::locked));
  EXPECT_EQ(ask(query), error("locked"));
  vault_->failNext("itemsForURL", VaultError(VaultError::Kind::noAccount));
  EXPECT_EQ(ask(query), error("not_paired"));
  vault_->failNext("itemsForURL", VaultError(VaultError::Kind::network));
  EXPECT_EQ(ask(query), error("internal"));
  // An item deleted between the listing and the fetch.
  vault_->failNext("item", VaultError(VaultError::Kind::notFound));
  // idOf runs after the failure is armed but calls listItems, so the failure is still waiting when
  // the handler fetches the item.
  EXPECT_EQ(ask({{"type", "fill"},
                 {"origin", "https://www.example.com"},
                 {"itemId", QString::fromStdString(idOf("Example"))}}),
            error("internal"));
  // This time the mock itself is locked, behind the wrapper, to show that a real lock gives the
  // same code as the injected one.
  QCoro::waitFor(mock_->lock());
  EXPECT_EQ(ask(query), error("locked"));
}

TEST(PasskeysInItem, ListsOneItemsPasskeysOldestFirstInAStableOrder) {
  auto mock = std::make_shared<nb_kit_memory::MockVaultService>(
      true, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), nullptr);
  nb_kit_test::ControlledVault vault(mock);
  // All times fall on one day and differ by the hour alone.
  const auto t = [](int hour) { return nb_kit::Date(std::chrono::hours(24 * 20000 + hour)); };
  // For item "a" the expected order is 3, 4, 1: the passkeys 3 and 4 share hour 9 and keep their
  // listed order, and 1 follows with hour 10. Passkey 2 is the oldest but belongs to "b", so it
  // must not appear.
  const std::vector<nb_kit::PasskeySummary> listed = {{"a", {1}, "rp", {9}, "u1", t(10)},
                                                      {"b", {2}, "rp", {9}, "u2", t(8)},
                                                      {"a", {3}, "rp", {9}, "u3", t(9)},
                                                      {"a", {4}, "rp", {9}, "u4", t(9)}};
  vault.answerNext("listPasskeys", listed);
  const auto inA = QCoro::waitFor(passkeysInItem(vault, "a")).value();
  ASSERT_EQ(inA.size(), 3u);
  EXPECT_EQ(inA[0].credentialID, nb_kit::Bytes{3});
  EXPECT_EQ(inA[1].credentialID, nb_kit::Bytes{4});
  EXPECT_EQ(inA[2].credentialID, nb_kit::Bytes{1});
  // answerNext covers one call, so the list is set again for the second question.
  vault.answerNext("listPasskeys", listed);
  // An item without passkeys, or one that is not known, gives an empty list and not an error.
  EXPECT_TRUE(QCoro::waitFor(passkeysInItem(vault, "none")).value().empty());
  vault.failNext("listPasskeys", VaultError(VaultError::Kind::locked));
  // The vault's error comes back unchanged, so a locked vault is not mistaken for an item without
  // passkeys.
  EXPECT_EQ(QCoro::waitFor(passkeysInItem(vault, "a")).error(),
            VaultError(VaultError::Kind::locked));
}

}  // namespace
}  // namespace nb_kit_platform
