// The detail's rows and rules, the passkey lines, and the edit form's bindings, as tables.
#include <gtest/gtest.h>

#include "nb_vault/detail.hpp"
#include "nb_vault/edit.hpp"

#include <QWidget>

namespace nb_vault {
namespace {

using nb_kit::ItemDetail;
using nb_kit::SecretString;
using K = DetailRow::Kind;

// The smallest item the tests start from: everything but the title is left at its default.
ItemDetail titled(std::string title) {
  ItemDetail item;
  item.title = std::move(title);
  return item;
}

std::vector<K> kinds(const std::vector<DetailRow>& rows) {
  std::vector<K> out;
  for (const auto& r : rows)
    out.push_back(r.kind);
  return out;
}
// Counts the rows that have a rule above them.
int rules(const std::vector<DetailRow>& rows) {
  int n = 0;
  for (const auto& r : rows)
    n += r.ruleBefore ? 1 : 0;
  return n;
}

// Each case gives an item, the expected kinds in order and the number of rules. Rules stand
// between rows, so n rows have n - 1 of them: five rows give 4, and one row or none gives 0.
TEST(DetailRowsTest, RowsAndRulesByShape) {
  auto signIn = titled("A");
  signIn.signInWith = nb_kit::SignInWith{"acme", "me"};
  auto signInUser = signIn;
  signInUser.username = "ann";
  auto full = titled("Mail");
  full.username = "ann";
  full.password = SecretString("pw");
  full.urls = {"https://a.example", "https://b.example"};
  auto passwordOnly = titled("P");
  passwordOnly.password = SecretString("pw");
  // Texts that are set but empty count like absent ones and give no rows.
  auto emptyTexts = titled("E");
  emptyTexts.username = "";
  emptyTexts.password = SecretString("");
  auto signInPassword = signIn;
  signInPassword.password = SecretString("pw");

  struct Case {
    const char* name;
    ItemDetail item;
    // Whether there is a one-time code row depends on this flag: both "full" cases use the same
    // item and differ only here.
    bool code;
    std::vector<K> expected;
    int rules;
  };
  const Case cases[] = {
      {"title only", titled("T"), false, {}, 0},
      {"empty texts", emptyTexts, false, {}, 0},
      {"sign-in only", signIn, false, {K::signInWith}, 0},
      {"sign-in and username", signInUser, false, {K::signInWith, K::username}, 1},
      {"sign-in and password", signInPassword, false, {K::signInWith, K::password}, 1},
      {"password only", passwordOnly, false, {K::password}, 0},
      {"full", full, false, {K::username, K::password, K::website, K::website}, 3},
      {"full with a code",
       full,
       true,
       {K::username, K::password, K::totp, K::website, K::website},
       4},
  };
  for (const auto& c : cases) {
    const auto rows = detailRows(c.item, c.code);
    EXPECT_EQ(kinds(rows), c.expected) << c.name;
    EXPECT_EQ(rules(rows), c.rules) << c.name;
    // The count alone would not notice a rule above the first row and a missing one further down.
    if (!rows.empty()) {
      EXPECT_FALSE(rows.front().ruleBefore) << c.name;
    }
  }
  // An unknown provider shows as its id, then the account.
  EXPECT_EQ(detailRows(signIn, false)[0].value, "acme \u00b7 me");
  // Index 2 is the first website, after the username and the password.
  EXPECT_EQ(detailRows(full, false)[2].value, "https://a.example");
}

TEST(PasskeyLinesTest, AnEmptyUserNameShowsTheRelyingParty) {
  nb_kit::PasskeySummary key;
  key.rpID = "example.com";
  key.userName = "ann";
  EXPECT_EQ(passkeyLines(key).name, "ann");
  EXPECT_TRUE(passkeyLines(key).created.startsWith("Created "));
  key.userName = "";
  EXPECT_EQ(passkeyLines(key).name, "example.com");
  EXPECT_EQ(passkeyLines(key).rpID, "example.com");
  const auto q = passkeyQuestion(key);
  EXPECT_EQ(q.title, "Delete this passkey?");
  EXPECT_EQ(q.message,
            "You will no longer be able to sign in to example.com as  with it, on any of your "
            "devices. Remove it from your account settings on example.com too.");
}

// Only the empty text is stored as absent. A single space and a trailing space are kept, so
// nothing is trimmed on the way in, for plain texts or for secrets.
TEST(EditBindingsTest, OptionalTextsStoreEmptyAsAbsent) {
  EXPECT_EQ(shownText(std::nullopt), "");
  EXPECT_EQ(storedText(""), std::nullopt);
  EXPECT_EQ(storedText(" "), " ");
  EXPECT_EQ(storedText("ann "), "ann ");
  EXPECT_EQ(storedSecret(""), std::nullopt);
  EXPECT_EQ(storedSecret("p w")->view(), "p w");
  EXPECT_EQ(shownSecret(SecretString("x")), "x");
}

TEST(EditBindingsTest, TheWebsiteFieldEditsTheFirstUrlOnly) {
  using V = std::vector<std::string>;
  struct Case {
    V before;
    QString typed;
    V after;
  };
  // A typed text replaces the first address and leaves the rest alone. Emptying the field removes
  // the first address, so {a, b, c} becomes {b, c} and b moves up into the field; with no
  // addresses it adds none.
  const Case cases[] = {
      {{}, "https://a", {"https://a"}},  {{}, "", {}},    {{"a", "b", "c"}, "x", {"x", "b", "c"}},
      {{"a", "b", "c"}, "", {"b", "c"}}, {{"a"}, "", {}}, {{"a"}, " a ", {" a "}},
  };
  for (const auto& c : cases) {
    // editWebsite changes the list in place, so it works on a copy of the constant case.
    auto urls = c.before;
    editWebsite(urls, c.typed);
    EXPECT_EQ(urls, c.after) << c.typed.toStdString();
  }
  EXPECT_EQ(shownWebsite({"a", "b"}), "a");
  EXPECT_EQ(shownWebsite({}), "");
}

// The title is compared with the empty text and not trimmed, so one space is enough.
TEST(EditBindingsTest, SaveNeedsATitleOfAnyCharacter) {
  EXPECT_FALSE(canSave(titled("")));
  EXPECT_TRUE(canSave(titled(" ")));
}

TEST(SignInWithTest, ChoicesAndWrites) {
  const auto none = signInChoices(std::nullopt);
  ASSERT_FALSE(none.empty());
  EXPECT_EQ(none.front(), (SignInChoice{"Password only", ""}));
  // The known providers plus the "Password only" entry, whose empty id means no provider.
  EXPECT_EQ(none.size(), nb_kit::SignInWith::providers().size() + 1);
  const std::string firstKnown(nb_kit::SignInWith::providers().front().id);
  // A known provider is in the list already and adds no entry; an unknown one adds one at the end.
  EXPECT_EQ(signInChoices(nb_kit::SignInWith{firstKnown, {}}).size(), none.size());
  // An unknown provider stays selectable, shown as it is stored (case-sensitive).
  const auto unknown = signInChoices(nb_kit::SignInWith{"Acme", {}});
  ASSERT_EQ(unknown.size(), none.size() + 1);
  EXPECT_EQ(unknown.back(), (SignInChoice{"Acme", "Acme"}));

  const nb_kit::SignInWith withAccount{"acme", "me"};
  // Changing the provider keeps the account, so "me" moves over to the new one. Choosing the empty
  // id drops the whole value, the account included.
  EXPECT_EQ(chooseProvider(withAccount, firstKnown), (nb_kit::SignInWith{firstKnown, "me"}));
  EXPECT_EQ(chooseProvider(std::nullopt, firstKnown), (nb_kit::SignInWith{firstKnown, {}}));
  EXPECT_EQ(chooseProvider(withAccount, ""), std::nullopt);
  EXPECT_EQ(editAccount(withAccount, ""), (nb_kit::SignInWith{"acme", {}}));
  EXPECT_EQ(editAccount(withAccount, "you "), (nb_kit::SignInWith{"acme", "you "}));
  // An account cannot stand without a provider, so the text typed here is not stored.
  EXPECT_EQ(editAccount(std::nullopt, "you"), std::nullopt);
}

TEST(TagsFieldTest, ParsingAndSuggestions) {
  // Four rules in one line: the leading # goes, "work" is dropped as a repeat of "Work" with the
  // first spelling kept, the double space inside "home office" becomes one, and the empty parts at
  // the end vanish.
  EXPECT_EQ(nb_kit::Tags::parse("#Work,  work , home  office,,"),
            (std::vector<std::string>{"Work", "home office"}));
  using V = std::vector<std::string>;
  // Tags that the item has already are left out whatever their case; the others keep their order
  // and spelling.
  EXPECT_EQ(tagSuggestions({"Finance", "home", "Work"}, {"work"}), (V{"Finance", "home"}));
  EXPECT_EQ(tagSuggestions({"Work"}, {"WORK"}), V{});
  EXPECT_EQ(tagSuggestions({}, {"a"}), V{});
  // The text has to parse back into the same list, which the next check confirms.
  EXPECT_EQ(withSuggestion({"work"}, "home"), "work, home");
  EXPECT_EQ(nb_kit::Tags::parse(withSuggestion({"work"}, "home").toStdString()),
            (V{"work", "home"}));
}

TEST(FlowRowTest, WrapsIntoRows) {
  const QSize chips[] = {{40, 20}, {50, 20}, {60, 20}};
  // The first two chips need 40 + 6 + 50 = 96 of the 100. The third would make it 96 + 6 + 60 =
  // 162 and starts a new row. The height is 20 + 6 + 20 = 46, with the gap between rows only.
  const auto rows = FlowRow::rows(chips, 100, 6);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (FlowRow::Row{{0, 1}, 96, 20}));
  EXPECT_EQ(rows[1], (FlowRow::Row{{2}, 60, 20}));
  EXPECT_EQ(FlowRow::measure(rows, 6), QSize(96, 46));
  // No width: one row.
  const auto one = FlowRow::rows(chips, std::nullopt, 6);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].width, 40 + 6 + 50 + 6 + 60);
  // With no rows there is no gap to count either, so the size is 0 by 0 and not negative.
  EXPECT_EQ(FlowRow::measure(FlowRow::rows({}, 100, 6), 6), QSize(0, 0));
  // Wider than the width: a row of its own.
  const QSize wide[] = {{10, 20}, {200, 30}, {10, 20}};
  const auto overflow = FlowRow::rows(wide, 100, 6);
  // 10 + 6 + 200 is over 100, so the wide chip leaves the first row; nothing fits after it, so the
  // last chip gets a third row. The wide one keeps its 200 and is not cut down.
  ASSERT_EQ(overflow.size(), 3u);
  EXPECT_EQ(overflow[1].width, 200);

  // Placed by the layout: x 0 and 46 in the first row, x 0 and 26 lower in the second.
  QWidget host;
  // The layout and the widgets belong to host, which deletes them at the end of the test.
  auto* flow = new FlowRow(6, &host);
  std::vector<QWidget*> widgets;
  for (const auto& s : chips) {
    auto* w = new QWidget(&host);
    w->setFixedSize(s);
    flow->addWidget(w);
    widgets.push_back(w);
  }
  // The host is never shown, so no layout pass would run by itself; setting the geometry places
  // the widgets at once.
  flow->setGeometry(QRect(0, 0, 100, 46));
  EXPECT_EQ(widgets[0]->geometry().topLeft(), QPoint(0, 0));
  EXPECT_EQ(widgets[1]->geometry().topLeft(), QPoint(46, 0));
  EXPECT_EQ(widgets[2]->geometry().topLeft(), QPoint(0, 26));
  EXPECT_EQ(flow->heightForWidth(100), 46);
}

}  // namespace
}  // namespace nb_vault
