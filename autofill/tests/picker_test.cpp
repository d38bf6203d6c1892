/*
 * Checks the list from which the user picks a credential, in three steps: describe() turning a
 * state into sections and rows, CredentialPicker filling that state from the vault, and
 * CredentialPickerWidget giving a clicked row's pick to its callback. The first step uses states
 * made by hand and needs no vault. The other two share a fixture with a filled mock vault, wrapped
 * so that a test can count the picker's calls or make one fail. The state is read after load() has
 * finished, as that is what fills it.
 */
#include "nb_autofill/picker.hpp"

#include <gtest/gtest.h>
#include <QTest>

#include "eventually.hpp"

#include "nb_autofill/widgets.hpp"
#include "nb_kit_memory/mock_vault_service.hpp"
#include "nb_kit_test/controlled_vault.hpp"

namespace nb_autofill {
namespace {

using nb_kit::ItemKind;
using nb_kit::ItemSummary;
using nb_kit::PasskeySummary;

// Makes a summary with just the fields that these cases depend on; the rest keep their defaults.
ItemSummary item(std::string id, std::string title, std::optional<std::string> user,
                 bool totp = false) {
  ItemSummary s;
  s.id = std::move(id);
  s.title = std::move(title);
  s.username = std::move(user);
  s.hasTotp = totp;
  return s;
}

// The credential can be chosen so that one list can hold two passkeys that differ in nothing else.
PasskeySummary passkey(std::string user, nb_kit::Bytes credential = {9}) {
  return {"login-1", std::move(credential), "github.com", {1}, std::move(user), {}};
}

// A description as lines: "# header", then "objectName: title / subtitle" per row, then the
// empty panel's description.
std::vector<std::string> lines(const PickerDescription& d) {
  // Plain lines make a whole description comparable in one step, order included. A missing
  // subtitle is written as "-", so the router without a user name reads "item-3: Router / -".
  std::vector<std::string> out;
  for (const auto& section : d.sections) {
    out.push_back("# " + section.header);
    for (const auto& row : section.rows) {
      out.push_back(row.objectName + ": " + row.title + " / " + row.subtitle.value_or("-"));
    }
  }
  if (d.empty) out.push_back("empty: " + d.empty->title + " / " + d.empty->description);
  return out;
}

// Each state lists passkeys, matched items, other items and the search text, in that order.
// Passkeys are shown only with a passkey request, under the site's name, and a passkey without a
// user name takes the site as its title.
TEST(PickerDescription, SectionsRowsAndTheEmptyState) {
  const PasskeyListRequest github{"github.com", {}, {}};
  const auto login = item("1", "GitHub", "octocat");
  const auto mail = item("2", "Mail", "ann@example.org");
  const auto router = item("3", "Router", std::nullopt);
  const struct {
    const char* name;
    CredentialPicker::State state;
    bool codesOnly;
    std::optional<PasskeyListRequest> request;
    // The header of the rest depends on what matched before the search: "Other items" if something
    // did, "All items" if not. Searching for "mail" hides the matched GitHub login, yet Mail stays
    // under "Other items". The search does not filter passkeys, so "zzz" leaves octocat's in
    // place.
    std::vector<std::string> shown;
  } cases[] = {
      {"passkeys, suggestions, the rest",
       {{passkey("octocat")}, {login}, {mail, router}, {}},
       false,
       github,
       {"# Passkeys for github.com", "passkey-octocat: octocat / github.com", "# Suggested",
        "item-1: GitHub / octocat", "# Other items", "item-2: Mail / ann@example.org",
        "item-3: Router / -"}},
      {"no passkey request, no passkey section",
       {{passkey("octocat")}, {login}, {}, {}},
       false,
       std::nullopt,
       {"# Suggested", "item-1: GitHub / octocat"}},
      {"nothing matched: all items",
       {{}, {}, {mail}, {}},
       false,
       std::nullopt,
       {"# All items", "item-2: Mail / ann@example.org"}},
      {"a search in capitals finds the user name",
       {{}, {login}, {mail}, "OCTO"},
       false,
       std::nullopt,
       {"# Suggested", "item-1: GitHub / octocat"}},
      {"the search filters the rest under its first header",
       {{}, {login}, {mail}, "mail"},
       false,
       std::nullopt,
       {"# Other items", "item-2: Mail / ann@example.org"}},
      {"a search that finds nothing keeps the passkeys and shows no panel",
       {{passkey("octocat")}, {login}, {mail}, "zzz"},
       false,
       github,
       {"# Passkeys for github.com", "passkey-octocat: octocat / github.com"}},
      {"passkeys without user names read as the site",
       {{passkey("", {1}), passkey("", {2})}, {}, {}, {}},
       false,
       github,
       {"# Passkeys for github.com", "passkey-: github.com / github.com",
        "passkey-: github.com / github.com"}},
      {"nothing at all",
       {},
       false,
       std::nullopt,
       {"empty: No logins / Add one in the Nimbrale app."}},
      {"no codes", {}, true, std::nullopt, {"empty: No logins / No items with one-time codes."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lines(describe(c.state, c.codesOnly, c.request)), c.shown) << c.name;
  }
}

// A vault with three logins, two notes and a passkey. Two logins and one note belong to
// github.com, and one of those logins has no one-time code, so matching, kind and codes can each
// be told apart.
class PickerTest : public ::testing::Test {
 public:
  // The members declared further down are already initialised when this body runs, so mock_ can be
  // used here. The account comes first because the mock is made without one, and github_ has to be
  // saved before the passkey that is attached to its id.
  PickerTest() {
    QCoro::waitFor(mock_->createAccount(nb_kit::SecretString("correct horse battery"))).value();
    github_ = add("GitHub", "https://github.com/login", "octocat", ItemKind::login, true);
    work_ = add("GitHub (work)", "https://github.com", "mona", ItemKind::login, false);
    mail_ = add("Mail", "https://mail.example.org", "ann", ItemKind::login, true);
    note_ = add("Recovery codes", "https://github.com", std::nullopt, ItemKind::secureNote, false);
    // Its id is not kept, as no case expects this note: it matches none of the pages, and an
    // unmatched note must not be among the other items.
    add("Wi-Fi", "https://router.example", std::nullopt, ItemKind::secureNote, false);
    passkey_ = QCoro::waitFor(mock_->createPasskey("github.com", {9, 9}, "octocat",
                                                   nb_kit::Bytes(32, 1), github_))
                   .value()
                   .credentialID;
  }

  // Saves straight into the mock, so filling the vault does not go through the wrapper that counts
  // and fails calls. Returns the id the vault gave.
  std::string add(const char* title, const char* url, std::optional<const char*> user,
                  ItemKind kind, bool totp) {
    nb_kit::ItemDetail d;
    d.kind = kind;
    d.title = title;
    if (user) d.username = *user;
    d.urls = {url};
    if (totp) d.totp = nb_kit::SecretString("JBFHX9CSUMMI2IFV");
    return QCoro::waitFor(mock_->save(std::move(d))).value();
  }

  std::shared_ptr<nb_kit_memory::MockVaultService> mock_ =
      std::make_shared<nb_kit_memory::MockVaultService>(
          false, std::make_shared<nb_kit::InMemoryLocalKeyStore>(), nullptr);
  // Wraps mock_ and so must be declared after it. Both see the same items.
  std::shared_ptr<nb_kit_test::ControlledVault> vault_ =
      std::make_shared<nb_kit_test::ControlledVault>(mock_);
  std::string github_, work_, mail_, note_;
  nb_kit::Bytes passkey_;
};

// The lists come from three lookups, and an error in one must leave the others whole. When the
// page lookup fails, nothing is matched and the three logins all move to the others, while the
// GitHub note disappears, since notes are listed only when matched.
TEST_F(PickerTest, LoadsEachListOnceAndAFailureOnlyShortensItsOwn) {
  // Sorts the ids, because their order is the vault's own. Duplicates are kept, so a login listed
  // twice, once for each of two pages, would fail the comparison.
  const auto ids = [](const std::vector<ItemSummary>& items) {
    std::vector<std::string> out;
    for (const auto& i : items)
      out.push_back(i.id);
    std::ranges::sort(out);
    return out;
  };
  const struct {
    const char* name;
    std::vector<std::string> urls;
    // With codes only, the work login matches the page but has no code. It must be dropped, not
    // moved to the others, which hold Mail alone.
    bool codesOnly;
    bool passkeys;
    const char* failing;
    std::function<std::vector<std::string>(PickerTest&)> matched;
    std::function<std::vector<std::string>(PickerTest&)> others;
    std::size_t passkeyCount;
  } cases[] = {
      {"a login found for two pages is listed once, at its first; notes only when matched",
       {"https://github.com/login", "https://github.com/"},
       false,
       true,
       nullptr,
       [](PickerTest& t) {
         return std::vector{t.github_, t.work_, t.note_};
       },
       [](PickerTest& t) { return std::vector{t.mail_}; },
       1},
      {"codes only: a matched login without a code is in neither list",
       {"https://github.com"},
       true,
       false,
       nullptr,
       [](PickerTest& t) { return std::vector{t.github_}; },
       [](PickerTest& t) { return std::vector{t.mail_}; },
       0},
      {"the passkey lookup fails",
       {"https://github.com"},
       false,
       true,
       "passkeysForRP",
       [](PickerTest& t) {
         return std::vector{t.github_, t.work_, t.note_};
       },
       [](PickerTest& t) { return std::vector{t.mail_}; },
       0},
      {"the page lookup fails",
       {"https://github.com"},
       false,
       true,
       "itemsForURL",
       [](PickerTest&) { return std::vector<std::string>{}; },
       [](PickerTest& t) {
         return std::vector{t.github_, t.work_, t.mail_};
       },
       1},
      {"the list fails",
       {"https://github.com"},
       false,
       true,
       "listItems",
       [](PickerTest& t) {
         return std::vector{t.github_, t.work_, t.note_};
       },
       [](PickerTest&) { return std::vector<std::string>{}; },
       1},
  };
  for (const auto& c : cases) {
    // The wrapper counts over the whole test and the cases share it, so each case looks at the
    // increase.
    auto before = vault_->count("passkeysForRP");
    if (c.failing)
      vault_->failNext(c.failing, nb_kit::VaultError(nb_kit::VaultError::Kind::locked));
    std::optional<PasskeyListRequest> request;
    // Without a request the picker must not look for passkeys at all, which the count of 0 below
    // checks.
    if (c.passkeys) request = PasskeyListRequest{"github.com", {}, {}};
    CredentialPicker picker(vault_, c.urls, c.codesOnly, request, {});
    auto sorted = [&](std::vector<std::string> v) {
      std::ranges::sort(v);
      return v;
    };
    QCoro::waitFor(picker.load());
    // Each once (the order is the vault's).
    EXPECT_EQ(ids(picker.state().matched), sorted(c.matched(*this))) << c.name;
    EXPECT_EQ(ids(picker.state().others), sorted(c.others(*this))) << c.name;
    EXPECT_EQ(picker.state().passkeys.size(), c.passkeyCount) << c.name;
    // One lookup is expected even in the case where it fails, so a failure must not lead to a
    // second try.
    EXPECT_EQ(vault_->count("passkeysForRP") - before, c.passkeys ? 1 : 0) << c.name;
  }
}

TEST_F(PickerTest, ClickingARowGivesItsPick) {
  std::vector<CredentialPicker::Pick> picks;
  CredentialPickerWidget widget(vault_, {"https://github.com/login"}, false,
                                PasskeyListRequest{"github.com", {}, {}},
                                [&](CredentialPicker::Pick p) { picks.push_back(std::move(p)); });
  widget.resize(420, 580);
  widget.show();
  QWidget* row = nullptr;
  // Both rows must be there before the first click, as they come from different lookups. Mail does
  // not match the page, so its row also shows that other items can be picked.
  ASSERT_TRUE(test::eventually([&] {
    row = widget.findChild<QWidget*>(QString::fromStdString("item-" + mail_));
    return row != nullptr && widget.findChild<QWidget*>("passkey-octocat") != nullptr;
  }));
  QTest::mouseClick(row, Qt::LeftButton);
  QTest::mouseClick(widget.findChild<QWidget*>("passkey-octocat"), Qt::LeftButton);
  ASSERT_EQ(picks.size(), 2u);
  // A pick holds either an item's id or a whole passkey summary. std::get throws if the row gave
  // the other kind, so these lines check the kind as well as the value.
  EXPECT_EQ(std::get<std::string>(picks[0]), mail_);
  EXPECT_EQ(std::get<PasskeySummary>(picks[1]).credentialID, passkey_);
}

}  // namespace
}  // namespace nb_autofill
