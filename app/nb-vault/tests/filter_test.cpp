// The sidebar's filters, the displayed items with the search, the badges, the account footer and
// the empty states, as tables.
#include <gtest/gtest.h>

#include "nb_vault/filter.hpp"

namespace nb_vault {
namespace {

using nb_kit::ItemKind;
using nb_kit::ItemSummary;

// Builds a summary with just the fields the filters and the search need; by default it is a login
// without tags.
ItemSummary item(std::string id, std::string title, std::vector<std::string> tags = {},
                 ItemKind kind = ItemKind::login) {
  ItemSummary s;
  s.id = std::move(id);
  s.title = std::move(title);
  s.kind = kind;
  s.tags = std::move(tags);
  return s;
}

// Reduces items to their ids, so that one comparison checks both which items are shown and in what
// order.
std::vector<std::string> ids(const std::vector<ItemSummary>& items) {
  std::vector<std::string> out;
  for (const auto& i : items)
    out.push_back(i.id);
  return out;
}

TEST(VaultFilterTest, ParsesAndRoundTrips) {
  // A row with neither a category nor a tag means that the text must be rejected. An empty tag is
  // not the same as no tag: it expects a tag filter whose name is empty.
  struct Case {
    std::string raw;
    std::optional<std::string> category;  // raw value of the category
    std::optional<std::string> tag;
  };
  // Matching is case sensitive, so "All" and "Tag:Work" give nothing. Only the first "tag:" is
  // taken as the prefix: "tag:tag:x" names the tag "tag:x".
  const Case cases[] = {
      {"all", "all", {}},
      {"favorites", "favorites", {}},
      {"secureNotes", "secureNotes", {}},
      {"identities", "identities", {}},
      {"All", {}, {}},
      {"securenotes", {}, {}},
      {"", {}, {}},
      {"tag:", {}, ""},
      {"tag:Work", {}, "Work"},
      {"tag:tag:x", {}, "tag:x"},
      {"Tag:Work", {}, {}},
  };
  for (const auto& c : cases) {
    const auto parsed = VaultFilter::parse(c.raw);
    // Rejected texts stop here, because everything below reads the parsed filter.
    if (!c.category && !c.tag) {
      EXPECT_FALSE(parsed) << c.raw;
      continue;
    }
    ASSERT_TRUE(parsed) << c.raw;
    EXPECT_EQ(parsed->rawValue(), c.raw);
    EXPECT_EQ(parsed->isTag(), c.tag.has_value()) << c.raw;
    if (c.tag) {
      EXPECT_EQ(parsed->tagName(), *c.tag);
    }
    if (c.category) {
      EXPECT_EQ(rawValue(*parsed->categoryValue()), *c.category);
    }
    // Writing a filter out and parsing it again must give an equal filter, so a stored raw value
    // restores the same choice.
    EXPECT_EQ(VaultFilter::parse(parsed->rawValue()), parsed);
  }
  // Filters compare by exact spelling, although a tag filter ignores case when it selects items.
  EXPECT_NE(VaultFilter::tag("Work"), VaultFilter::tag("work"));
  // A tag may share its name with a category without being taken for it; the prefix keeps their
  // raw values apart.
  EXPECT_NE(VaultFilter::tag("all"), VaultFilter::category(VaultCategory::all));
  EXPECT_EQ(VaultFilter::tag("tag:x").rawValue(), "tag:tag:x");
}

TEST(VaultFilterTest, TitlesAndSymbols) {
  struct Case {
    std::optional<VaultFilter> filter;
    QString title;
    std::string_view symbol;
  };
  // No filter looks the same as the "all" category. A tag filter uses the tag's own name as its
  // title.
  const Case cases[] = {
      {std::nullopt, "All items", "tray.full"},
      {VaultFilter::category(VaultCategory::all), "All items", "tray.full"},
      {VaultFilter::category(VaultCategory::favorites), "Favourites", "star"},
      {VaultFilter::category(VaultCategory::logins), "Logins", "key"},
      {VaultFilter::category(VaultCategory::secureNotes), "Secure notes", "note.text"},
      {VaultFilter::category(VaultCategory::cards), "Cards", "creditcard"},
      {VaultFilter::category(VaultCategory::identities), "Identities", "person.text.rectangle"},
      {VaultFilter::tag("Work"), "Work", "tag"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(title(c.filter), c.title);
    EXPECT_EQ(symbol(c.filter), c.symbol);
  }
}

// A small vault whose items carry "work" in different places: in a title, a tag, a username or a
// URL, alone or inside a longer word. Each search can then show which fields it looks at.
class DisplayedItemsTest : public ::testing::Test {
 protected:
  DisplayedItemsTest() {
    auto card = item("card", "Visa", {}, ItemKind::card);
    auto note = item("note", "Plans", {"home"}, ItemKind::secureNote);
    note.favorite = true;
    auto mail = item("mail", "Mail", {});
    // This item matches "work" through its username alone.
    mail.username = "ann@work.example";
    auto site = item("site", "Shop");
    // The match is in the second URL and in capitals, so a search that read only the first URL or
    // minded case would miss it.
    site.urls = {"https://a.example", "https://WORK.example/login"};
    // The order here is the order the results must keep.
    items = {item("homework", "Homework"),
             item("tagged-homework", "Alpha", {"Homework"}),
             item("tagged-workflow", "Beta", {"WORKFLOW"}),
             item("tagged-work", "Gamma", {"work"}),
             item("spaced", "Fix #work now"),
             item("my-work", "My work"),
             item("greek", "\u03a3\u03af\u03c3\u03c5\u03c6\u03bf\u03c2"),  // Σίσυφος
             card,
             note,
             mail,
             site};
    // The search is built from the list, so the list has to be complete first.
    search = ItemSearch(items);
  }
  std::vector<std::string> shown(std::optional<VaultFilter> filter, const QString& text) {
    return ids(search.displayed(filter, text));
  }
  std::vector<ItemSummary> items;
  ItemSearch search;
};

TEST_F(DisplayedItemsTest, SearchTable) {
  const auto all = VaultFilter::category(VaultCategory::all);
  struct Case {
    std::optional<VaultFilter> filter;
    QString search;
    std::vector<std::string> expected;
  };
  // "#work" skips "spaced", whose title contains that very text, because a leading "#" looks at
  // tags only. " work" finds "My work" but not "Fix #work now", where the "#" stands between the
  // space and the word.
  const std::vector<Case> cases = {
      // A lone "#" is an empty tag query: nothing.
      {all, "#", {}},
      // Tags only, case folded: Homework and WORKFLOW contain work; a title alone does not count.
      {all, "#work", {"tagged-homework", "tagged-workflow", "tagged-work"}},
      {all, "#WoRk", {"tagged-homework", "tagged-workflow", "tagged-work"}},
      // Plain text: titles, usernames, URLs and tags, in the list's order.
      {all,
       "work",
       {"homework", "tagged-homework", "tagged-workflow", "tagged-work", "spaced", "my-work",
        "mail", "site"}},
      // Not trimmed: a leading space is part of the needle.
      {all, " work", {"my-work"}},
      // A "#" after the first character is plain text.
      {all, " #work", {"spaced"}},
      // Unicode case folding, not lower-casing: final sigma and capital sigma meet.
      {all, "\u03a3\u038a\u03a3\u03a5\u03a6\u039f\u03a3", {"greek"}},  // ΣΊΣΥΦΟΣ
      // The search works inside the filter.
      {VaultFilter::category(VaultCategory::cards), "Mail", {}},
      {VaultFilter::category(VaultCategory::cards), "", {"card"}},
      {VaultFilter::category(VaultCategory::favorites), "", {"note"}},
      {VaultFilter::category(VaultCategory::secureNotes), "#home", {"note"}},
      {VaultFilter::tag("HOMEWORK"), "", {"tagged-homework"}},
      {VaultFilter::tag("nothing"), "", {}},
  };
  // The filter and the search text are printed on failure, as the rows have no names of their own.
  for (const auto& c : cases)
    EXPECT_EQ(shown(c.filter, c.search), c.expected)
        << (c.filter ? c.filter->rawValue() : "none") << " / " << c.search.toStdString();
  // Without a filter every item shows, in order.
  EXPECT_EQ(shown(std::nullopt, "").size(), items.size());
}

TEST(SidebarTest, BadgesCountEveryItemAndOneRowPerTagIgnoringCase) {
  // The favourite is also a login and shares its tag with the next item in another spelling, so it
  // must be counted in several rows.
  auto fav = item("f", "Fav", {"Work"});
  fav.favorite = true;
  const std::vector<ItemSummary> items = {fav, item("w", "w", {"work"}),
                                          item("c", "Card", {}, ItemKind::card),
                                          item("n", "Note", {"home"}, ItemKind::secureNote)};
  const auto bar = sidebar(items);
  ASSERT_EQ(bar.categories.size(), 6u);
  // Four items in all, one favourite, two logins, one note, one card and no identity. The badges
  // after the first add up to five, because the favourite counts as a login as well. A category
  // without items keeps its row, with zero.
  const int counts[] = {4, 1, 2, 1, 1, 0};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(bar.categories[i].count, counts[i]) << i;
    EXPECT_EQ(bar.categories[i].filter, VaultFilter::category(kAllCategories[i]));
  }
  // Three tagged items give two rows, since "Work" and "work" are one tag.
  ASSERT_EQ(bar.tags.size(), 2u);
  // The order ignores case: by plain character codes "Work" would come before "home".
  EXPECT_EQ(bar.tags[0].title, "home");
  // The row shows the spelling of the earlier item.
  EXPECT_EQ(bar.tags[1].title, "Work");
  EXPECT_EQ(bar.tags[1].count, 2);
  EXPECT_EQ(bar.tags[1].symbol, "tag");
  // The one row selects both spellings.
  EXPECT_EQ(ids(ItemSearch(items).displayed(bar.tags[1].filter, "")),
            (std::vector<std::string>{"f", "w"}));
  EXPECT_TRUE(sidebar({item("x", "x")}).tags.empty());
}

TEST(AccountFooterTest, FourStates) {
  struct Case {
    std::string url;
    bool signedIn;
    AccountFooter expected;
  };
  // Without a server the texts stay the same whether signed in or not; only the flag changes. With
  // one, the symbol and the second line follow the sign-in state, and the first line is the host
  // alone, without scheme, port or path.
  const Case cases[] = {
      {"", false, {"laptopcomputer", false, "On this computer only", "No server"}},
      {"", true, {"laptopcomputer", true, "On this computer only", "No server"}},
      {"https://sync.example.com:8443/api/v1",
       true,
       {"checkmark.icloud", true, "sync.example.com", "Signed in"}},
      {"https://sync.example.com:8443/api/v1",
       false,
       {"exclamationmark.icloud", false, "sync.example.com", "Not signed in"}},
      // Not a URL with a host: the text itself.
      {"sync.example.com",
       false,
       {"exclamationmark.icloud", false, "sync.example.com", "Not signed in"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(accountFooter(c.url, c.signedIn), c.expected) << c.url << c.signedIn;
}

TEST(EmptyListTest, SearchThenFilterThenEmptyVault) {
  using K = EmptyList::Kind;
  const auto cards = VaultFilter::category(VaultCategory::cards);
  struct Case {
    QString search;
    bool hasItems;
    std::optional<VaultFilter> filter;
    K kind;
    std::string_view symbol;
    QString title;
    QString description;
  };
  // The rows fix the order of the cases. A search text wins even in an empty vault; without one,
  // an empty vault wins over the chosen filter; only then is the filter named, with its own symbol
  // and title.
  const Case cases[] = {
      {"zz", true, cards, K::searchResults, "magnifyingglass", "No Results for \u201czz\u201d",
       "Check the spelling or try a new search."},
      {"zz", false, std::nullopt, K::searchResults, "magnifyingglass",
       "No Results for \u201czz\u201d", "Check the spelling or try a new search."},
      {"", true, cards, K::nothingInFilter, "creditcard", "Nothing in Cards", ""},
      {"", true, VaultFilter::tag("Trips"), K::nothingInFilter, "tag", "Nothing in Trips", ""},
      {"", true, std::nullopt, K::nothingInFilter, "tray.full", "Nothing in All items", ""},
      {"", false, cards, K::noItems, "key", "No items yet", "Click + to add a login."},
  };
  for (const auto& c : cases) {
    const auto e = emptyList(c.search, c.hasItems, c.filter);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.symbol, c.symbol);
    EXPECT_EQ(e.title, c.title);
    EXPECT_EQ(e.description, c.description);
  }
}

TEST(BlankLoginTest, IsAnEmptyLoginOfNow) {
  // A fixed moment shows that the date comes from the argument and not from the system clock.
  const auto now = nb_kit::Date(std::chrono::seconds(1'800'000'000));
  const auto blank = blankLogin(now);
  EXPECT_TRUE(blank.id.empty());
  EXPECT_EQ(blank.kind, ItemKind::login);
  EXPECT_TRUE(blank.title.empty());
  // The optional fields must be absent, not present with empty text.
  EXPECT_FALSE(blank.username || blank.password || blank.totp || blank.notes || blank.signInWith);
  EXPECT_TRUE(blank.urls.empty() && blank.tags.empty());
  EXPECT_FALSE(blank.favorite);
  EXPECT_EQ(blank.modifiedAt, now);
}

}  // namespace
}  // namespace nb_vault
