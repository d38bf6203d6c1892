/*
 * Runs the passkey registration screen's logic at three levels against an in-memory vault. The
 * fixture fills the mock directly and hands the code under test a ControlledVault around it, which
 * counts, fails or holds calls by name. The first test loads a view without a window and reads its
 * state, the second passes a hand-made state to describe, and the third clicks through the real
 * widget. The vault belongs to the fixture, so the cases of one table share its contents and its
 * call counts.
 */
#include "nb_autofill/registration.hpp"

#include <gtest/gtest.h>
#include <QRadioButton>
#include <QTest>

#include "eventually.hpp"

#include "nb_autofill/widgets.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_kit_test/controlled_vault.hpp"

namespace nb_autofill {
namespace {

using nb_kit::ItemKind;
using Refusal = RegistrationRefusal;

// Both spell the same visible name, but é is one code point here and e plus a combining accent
// below, so a plain string comparison would call them different.
constexpr const char* kJoseNFC = "jos\u00e9";
constexpr const char* kJoseNFD = "jose\u0301";

class RegistrationTest : public ::testing::Test {
 public:
  // The account comes first, then the items, and the passkey last because it takes the id of the
  // decomposed login. The capitals, the note and the other site are near misses: their ids are
  // dropped, and their turning up as candidates would fail the first test.
  RegistrationTest() {
    QCoro::waitFor(mock_->createAccount(nb_kit::SecretString("correct horse battery"))).value();
    decomposed_ = add("Example", "https://example.com/login", kJoseNFD, ItemKind::login);
    shared_ = add("Example (shared)", "https://example.com", "", ItemKind::login);
    add("Example (capitals)", "https://example.com", "JOS\u00c9", ItemKind::login);
    add("Example note", "https://example.com", std::nullopt, ItemKind::secureNote);
    add("Elsewhere", "https://other.example", kJoseNFC, ItemKind::login);
    stored_ = QCoro::waitFor(mock_->createPasskey("example.com", {5}, kJoseNFC,
                                                  nb_kit::Bytes(32, 1), decomposed_))
                  .value()
                  .credentialID;
  }
  // Without a user the username is left unset, which is not the same input as the empty string
  // given to the shared login.
  std::string add(const char* title, const char* url, std::optional<const char*> user,
                  ItemKind kind) {
    nb_kit::ItemDetail d;
    d.kind = kind;
    d.title = title;
    if (user) d.username = *user;
    d.urls = {url};
    return QCoro::waitFor(mock_->save(std::move(d))).value();
  }
  PasskeyRegistrationRequest request(std::vector<nb_kit::Bytes> excluded = {},
                                     std::vector<std::int64_t> algorithms = {-7}) const {
    return {"example.com", kJoseNFC, {1, 2, 3}, nb_kit::Bytes(32, 4), algorithms, excluded};
  }

  // Must stay declared above vault_, whose initializer uses it; members are initialized in
  // declaration order.
  std::shared_ptr<nb_kit_memory::MockVaultService> mock_ =
      std::make_shared<nb_kit_memory::MockVaultService>(
          false, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), nullptr);
  std::shared_ptr<nb_kit_test::ControlledVault> vault_ =
      std::make_shared<nb_kit_test::ControlledVault>(mock_);
  std::string decomposed_, shared_;
  nb_kit::Bytes stored_;
};

TEST_F(RegistrationTest, CandidatesAndRefusals) {
  const struct {
    const char* name;
    std::function<PasskeyRegistrationRequest(RegistrationTest&)> request;
    // Name of the vault call to fail, or null for none.
    const char* failing;
    std::optional<Refusal> refusal;
    bool ready;
    std::function<std::vector<std::string>(RegistrationTest&)> candidates;
    int lookups;  // of stored passkeys
  } cases[] = {
      {"the same name in another Unicode form and the login without a name; not the capitals",
       [](RegistrationTest& t) { return t.request(); }, nullptr, std::nullopt, true,
       [](RegistrationTest& t) {
         return std::vector{t.decomposed_, t.shared_};
       },
       0},
      {"an excluded credential the vault holds",
       [](RegistrationTest& t) {
         return t.request({{7}, t.stored_});
       },
       nullptr, Refusal::alreadyRegistered, false,
       [](RegistrationTest&) { return std::vector<std::string>{}; }, 1},
      {"excluded credentials the vault does not hold",
       [](RegistrationTest& t) { return t.request({{7}}); }, nullptr, std::nullopt, true,
       [](RegistrationTest& t) {
         return std::vector{t.decomposed_, t.shared_};
       },
       1},
      {"a failed passkey lookup lets the registration go on",
       [](RegistrationTest& t) { return t.request({t.stored_}); }, "passkeysForRP", std::nullopt,
       true,
       [](RegistrationTest& t) {
         return std::vector{t.decomposed_, t.shared_};
       },
       1},
      {"no excluded credentials: no check, even without an algorithm we sign with",
       [](RegistrationTest& t) { return t.request({}, {-257}); }, nullptr, std::nullopt, true,
       [](RegistrationTest& t) {
         return std::vector{t.decomposed_, t.shared_};
       },
       0},
      {"a failed item lookup leaves only the automatic choice",
       [](RegistrationTest& t) { return t.request(); }, "itemsForURL", std::nullopt, true,
       [](RegistrationTest&) { return std::vector<std::string>{}; }, 0},
  };
  for (const auto& c : cases) {
    // The counter runs on across the cases, so each case checks the difference from its own start.
    const int before = vault_->count("passkeysForRP");
    if (c.failing)
      vault_->failNext(c.failing, nb_kit::VaultError(nb_kit::VaultError::Kind::locked));
    std::vector<Refusal> refusals;
    // The refusal callback writes to a local declared before the view, so the vector outlives it.
    // The save callback does nothing, as this test never saves.
    PasskeyRegistrationView view(
        vault_, c.request(*this), {}, [&](Refusal r) { refusals.push_back(r); },
        [](std::optional<std::string>) -> nb_kit::Task<void> { co_return; });
    QCoro::waitFor(view.load());
    // Comparing whole vectors also fails on a refusal reported twice.
    EXPECT_EQ(refusals, c.refusal ? std::vector{*c.refusal} : std::vector<Refusal>{}) << c.name;
    EXPECT_EQ(view.state().ready, c.ready) << c.name;
    std::vector<std::string> ids;
    for (const auto& item : view.state().candidates)
      ids.push_back(item.id);
    auto expected = c.candidates(*this);
    // Both lists are sorted, so the test fixes which logins are offered but not their order.
    std::ranges::sort(ids);
    std::ranges::sort(expected);
    EXPECT_EQ(ids, expected) << c.name;
    EXPECT_EQ(vault_->count("passkeysForRP") - before, c.lookups) << c.name;
    const auto d = describe(view.state(), view.request());
    // Being ready and having a choice are separate: after the failed item lookup there are no
    // candidates, so saveIn is absent, yet saving is enabled.
    EXPECT_EQ(d.saveIn.has_value(), !ids.empty()) << c.name;
    EXPECT_EQ(d.saveEnabled, c.ready) << c.name;
  }
}

// Fills the state by hand, so the texts are checked without a load. The choices are one with no id
// for the automatic case, then the candidates in their order; a login without a username keeps the
// dash and its trailing space, as in "Shared — ".
TEST_F(RegistrationTest, TheChoicesReadAsTitleDashUser) {
  PasskeyRegistrationView::State state;
  nb_kit::ItemSummary named;
  named.id = "a";
  named.title = "Example";
  named.username = "jos\u00e9";
  nb_kit::ItemSummary unnamed;
  unnamed.id = "b";
  unnamed.title = "Shared";
  state.candidates = {named, unnamed};
  state.ready = true;
  const auto d = describe(state, request());
  EXPECT_EQ(d.fields, (std::vector<RegistrationDescription::Field>{{"Website", "example.com"},
                                                                   {"Account", kJoseNFC}}));
  ASSERT_TRUE(d.saveIn.has_value());
  EXPECT_EQ(*d.saveIn,
            (std::vector<RegistrationDescription::Choice>{
                {std::nullopt, "Automatically (a new login unless this account already has one)"},
                {"a", "Example \u2014 jos\u00e9"},
                {"b", "Shared \u2014 "}}));
  EXPECT_TRUE(d.saveEnabled);
  // ready is still true here, so this shows that a save under way disables the button by itself.
  state.saving = true;
  const auto saving = describe(state, request());
  EXPECT_FALSE(saving.saveEnabled);
  EXPECT_TRUE(saving.saveBusy);
}

// Holds the item lookup to look at the widget while it loads, releases it, picks a choice and
// presses save twice. The callback must get one target: nullopt for the automatic choice, the
// login's id otherwise.
TEST_F(RegistrationTest, SaveWaitsForTheLoadAndTakesOnePress) {
  const struct {
    const char* name;
    std::function<std::optional<std::string>(RegistrationTest&)> choose;
  } cases[] = {
      {"automatic", [](RegistrationTest&) { return std::optional<std::string>{}; }},
      {"a candidate", [](RegistrationTest& t) { return std::optional<std::string>{t.shared_}; }},
  };
  for (const auto& c : cases) {
    std::vector<std::optional<std::string>> saves;
    // Must come before the widget is made, or the lookup could finish before the loading state is
    // checked.
    vault_->hold("itemsForURL");
    PasskeyRegistrationWidget widget(vault_, request(), {}, {},
                                     [&](std::optional<std::string> target) -> nb_kit::Task<void> {
                                       saves.push_back(std::move(target));
                                       co_return;
                                     });
    widget.resize(420, 580);
    widget.show();
    auto* save = widget.findChild<QWidget*>("savePasskey");
    ASSERT_NE(save, nullptr);
    // Waiting until the lookup is really held makes the two checks below speak of a load in
    // progress, not of one that has yet to start.
    ASSERT_TRUE(test::eventually([&] { return vault_->waiting("itemsForURL") == 1u; })) << c.name;
    EXPECT_FALSE(save->isEnabled()) << c.name;
    EXPECT_FALSE(widget.findChild<QWidget*>("saveIn")->isVisible()) << c.name;
    vault_->release("itemsForURL");
    ASSERT_TRUE(test::eventually([&] { return save->isEnabled(); })) << c.name;
    const auto target = c.choose(*this);
    // The buttons are found by object name, "saveIn-" followed by the item id or by "automatic".
    auto* choice = widget.findChild<QRadioButton*>(
        target ? QString::fromStdString("saveIn-" + *target) : QString("saveIn-automatic"));
    ASSERT_NE(choice, nullptr) << c.name;
    // On the indicator: the button reacts to its label, not to its whole width.
    QTest::mouseClick(choice, Qt::LeftButton, {}, QPoint(8, choice->height() / 2));
    QTest::mouseClick(save, Qt::LeftButton);
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(saves, std::vector{target}) << c.name;
    // The callback has already returned by now, so the button stays disabled after a finished save
    // too.
    EXPECT_FALSE(save->isEnabled()) << c.name;
  }
}

}  // namespace
}  // namespace nb_autofill
