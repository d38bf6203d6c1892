/*
 * Runs SafariWebExtensionHandler in process against a mock vault and checks replies, log lines and
 * the vault's lock state. A message goes through ask, which wraps it in an item, and answer, which
 * hands it to the handler in a RecordingContext and unwraps the single reply. The handler works on
 * vault_, a counting wrapper round mock_; the tests arrange and inspect state on mock_ directly,
 * so their own calls stay out of the counts. Each test begins with system authentication on and
 * the vault locked.
 */
#include "nb_safari/handler.hpp"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>

#include "nb_kit/defaults.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_kit_test/controlled_vault.hpp"
#include "nb_test/log_capture.hpp"

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in QJsonObject's own
// namespace and not in nb_safari. With it a failed comparison shows the JSON text.
inline void PrintTo(const QJsonObject& o, std::ostream* os) {
  *os << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

namespace nb_safari {
namespace {

// The request's items as given, and every completion it receives.
class RecordingContext final : public ExtensionContext {
 public:
  explicit RecordingContext(std::vector<std::optional<ExtensionItem>> items)
      : items_(std::move(items)) {}
  std::vector<std::optional<ExtensionItem>> inputItems() const override { return items_; }
  // Appends instead of overwriting, so that a second completion of the same request shows up as a
  // count of 2.
  void completeRequestReturningItems(std::vector<ExtensionItem> items) override {
    completions.push_back(std::move(items));
  }
  std::vector<std::vector<ExtensionItem>> completions;

 private:
  std::vector<std::optional<ExtensionItem>> items_;
};

// The shape the handler expects: one item whose user information holds the message under
// kMessageKey.
std::vector<std::optional<ExtensionItem>> carrying(QJsonObject message) {
  return {ExtensionItem{QJsonObject{{kMessageKey, message}}}};
}

// The handler's log lines while it lives.
class LogCapture : public nb_test::LogCapture {
 public:
  // Fixes the logging category, so a test just declares one before the request whose lines it
  // wants.
  LogCapture() : nb_test::LogCapture("org.nimbrale.safari") {}
};

class SafariHandlerTest : public ::testing::Test {
 public:
  SafariHandlerTest() {
    // The user unlocked with the master password a moment ago and turned system
    // authentication on; every message then meets a freshly opened, locked service.
    recheck_->recordPasswordUnlock(std::chrono::system_clock::now());
    QCoro::waitFor(mock_->enableBiometricUnlock()).value();
    // Goes to mock_ and not to vault_, so it does not add to the lock counts that the tests
    // compare with 2 and 0.
    QCoro::waitFor(mock_->lock());
  }

  SafariWebExtensionHandler handler() {
    // The handler receives a function that opens the service, not the service. Each call counts in
    // opened_ but returns the same vault_, so lock state and call counts carry over from one
    // request to the next.
    return SafariWebExtensionHandler({[this] {
                                        ++opened_;
                                        return vault_;
                                      },
                                      recheck_});
  }
  // The reply to the request, which must be completed exactly once with one item.
  QJsonObject answer(std::vector<std::optional<ExtensionItem>> items) {
    // Shared with respond and kept here, so the completions can still be read when the handler is
    // done.
    auto context = std::make_shared<RecordingContext>(std::move(items));
    const auto h = handler();
    QCoro::waitFor(h.respond(SafariWebExtensionHandler::message(*context), context));
    EXPECT_EQ(context->completions.size(), 1u);
    // EXPECT_EQ does not leave the function, so this guards the indexing below. The empty object
    // it returns then fails the caller's comparison.
    if (context->completions.size() != 1 || context->completions[0].size() != 1) return {};
    const auto& info = context->completions[0][0].userInfo;
    EXPECT_TRUE(info.has_value());
    return info ? info->value(kMessageKey).toObject() : QJsonObject();
  }
  QJsonObject ask(QJsonObject message) { return answer(carrying(std::move(message))); }

  // The members are declared in order of need: keys_ goes into mock_ and mock_ into vault_. Moving
  // one above its source would use it before it is constructed.
  std::shared_ptr<nb_kit::InMemoryLocalKeyStore> keys_ =
      std::make_shared<nb_kit::InMemoryLocalKeyStore>();
  std::shared_ptr<nb_kit_memory::MockVaultService> mock_ =
      std::make_shared<nb_kit_memory::MockVaultService>(true, keys_, nullptr);
  std::shared_ptr<nb_kit_test::ControlledVault> vault_ =
      std::make_shared<nb_kit_test::ControlledVault>(mock_);
  std::shared_ptr<nb_kit::PasswordRecheck> recheck_ =
      std::make_shared<nb_kit::PasswordRecheck>(std::make_shared<nb_kit::MemoryDefaults>());
  int opened_ = 0;
};

TEST_F(SafariHandlerTest, TheMessageIsTheFirstItemsObjectUnderMessageOrElseEmpty) {
  const QJsonObject hello{{"type", "hello"}};
  // Each case gives the items and the message expected from them. A nullopt item stands for one of
  // another class, and an empty object is the answer for whatever cannot be read as a message.
  const struct {
    const char* name;
    std::vector<std::optional<ExtensionItem>> items;
    QJsonObject message;
  } cases[] = {
      {"no items", {}, {}},
      {"an item of another class", {std::nullopt}, {}},
      {"no user information", {ExtensionItem{}}, {}},
      {"no message key", {ExtensionItem{QJsonObject{{"other", hello}}}}, {}},
      {"a message that is not an object", {ExtensionItem{QJsonObject{{kMessageKey, "hello"}}}}, {}},
      {"a message that is an array",
       {ExtensionItem{QJsonObject{{kMessageKey, QJsonArray{1}}}}},
       {}},
      {"the message", carrying(hello), hello},
      {"only the first item counts", {std::nullopt, carrying(hello)[0]}, {}},
  };
  for (const auto& c : cases) {
    // message is static and reads just the context, so these cases open no service.
    RecordingContext context(c.items);
    EXPECT_EQ(SafariWebExtensionHandler::message(context), c.message) << c.name;
  }
}

TEST_F(SafariHandlerTest, EveryRequestGetsOneReplyOverAFreshService) {
  EXPECT_EQ(ask({{"type", "hello"}}),
            (QJsonObject{{"type", "hello"}, {"version", "1"}, {"paired", true}}));
  EXPECT_EQ(answer({}), (QJsonObject{{"type", "error"}, {"code", "bad_request"}}));
  // One opening for hello and one for the request without items: even a request that ends in
  // bad_request opens the service.
  EXPECT_EQ(opened_, 2);
  EXPECT_EQ(vault_->count("unlockWithBiometrics"), 0) << "hello needs no unlock";
}

TEST_F(SafariHandlerTest, QueryAndFillUnlockWithSystemAuthenticationAndLockBeforeTheReply) {
  const QJsonObject query{{"type", "query"}, {"origin", "https://www.example.com"}};
  const QJsonObject items = ask(query);
  ASSERT_EQ(items.value("type"), "identities") << QJsonDocument(items).toJson().toStdString();
  const QJsonArray found = items.value("items").toArray();
  ASSERT_FALSE(found.isEmpty());
  // The reply has already arrived here, so a vault still open would mean the handler answered
  // without locking.
  EXPECT_TRUE(QCoro::waitFor(mock_->isLocked()));

  // Uses an id from the query's reply, as the extension would, so the fill names an item that
  // exists and matches the origin.
  const QJsonObject fill{{"type", "fill"},
                         {"origin", "https://www.example.com"},
                         {"itemId", found[0].toObject().value("id")}};
  const QJsonObject filled = ask(fill);
  EXPECT_EQ(filled.value("type"), "credential");
  EXPECT_TRUE(QCoro::waitFor(mock_->isLocked()));
  // One unlock and one lock for each of the two requests: the fill cannot ride on the query's
  // unlock.
  EXPECT_EQ(vault_->count("unlockWithBiometrics"), 2);
  EXPECT_EQ(vault_->count("lock"), 2);
}

TEST_F(SafariHandlerTest, WithoutSystemAuthenticationTheAnswerIsLocked) {
  const QJsonObject query{{"type", "query"}, {"origin", "https://www.example.com"}};
  const QJsonObject locked{{"type", "error"}, {"code", "locked"}};
  const struct {
    const char* name;
    // Takes the fixture as a parameter, since the lambdas in the table capture nothing.
    std::function<void(SafariHandlerTest&)> arrange;
  } cases[] = {
      {"the user refuses", [](SafariHandlerTest& t) { t.keys_->setDenyNext(true); }},
      {"the master password is due",
       [](SafariHandlerTest& t) {
         t.recheck_->defaults().remove(nb_kit::PasswordRecheck::kLastUnlockKey);
       }},
      {"system authentication off",
       [](SafariHandlerTest& t) { QCoro::waitFor(t.mock_->disableBiometricUnlock()); }},
  };
  for (const auto& c : cases) {
    c.arrange(*this);
    // Made anew for each case and after its arrangement, so the one line expected below belongs to
    // this request alone.
    LogCapture log;
    EXPECT_EQ(ask(query), locked) << c.name;
    EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"request failed: locked"}) << c.name;
    EXPECT_TRUE(QCoro::waitFor(mock_->isLocked())) << c.name;
  }
  // Counted over all three cases. The handler locks what it unlocked, and here no unlock
  // succeeded.
  EXPECT_EQ(vault_->count("lock"), 0) << "a service never unlocked is not locked";
}

TEST_F(SafariHandlerTest, AnOriginTheItemDoesNotMatchIsRefusedAndLogged) {
  const QJsonObject items = ask({{"type", "query"}, {"origin", "https://www.example.com"}});
  // A real id makes the origin the reason for the refusal, not an unknown item.
  const QString id = items.value("items").toArray()[0].toObject().value("id").toString();
  // Starts after the query, so the fill's failure is the one line it should hold.
  LogCapture log;
  EXPECT_EQ(ask({{"type", "fill"}, {"origin", "https://evil.example"}, {"itemId", id}}),
            (QJsonObject{{"type", "error"}, {"code", "origin_mismatch"}}));
  EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"request failed: origin_mismatch"});
  // A refusal after the unlock must lock the vault again, just as a successful fill does.
  EXPECT_TRUE(QCoro::waitFor(mock_->isLocked()));
}

}  // namespace
}  // namespace nb_safari
