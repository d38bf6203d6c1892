/*
 * Checks the import entry point, the duplicate planner and the notes helpers on small inputs, down
 * to the exact error texts. Most tests walk a table in which each row holds an input and its
 * expected outcome. The duplicate tests build on one another: the host taken from an item's URLs
 * becomes part of its key, and equal keys are what the planner skips or retitles.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nb_import/import.hpp"

namespace nb_import {
namespace {

using nb_model::Item;
using nb_model::ItemKind;

// The view is made from the text's own pointer and length, so callers pass string literals, which
// last for the whole program.
nb_base::ByteView bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Item item(std::string title, std::optional<std::string> user = std::nullopt,
          std::vector<std::string> urls = {}) {
  auto it = Item::create(title, 1000);
  it.username = std::move(user);
  it.urls = std::move(urls);
  return it;
}

TEST(ImportError, DisplayTexts) {
  const struct {
    ImportError error;
    std::string_view text;
  } cases[] = {
      {ImportError::too_large(104857600), "input is larger than the 104857600-byte limit"},
      {ImportError::too_many_entries(10000), "archive has more than 10000 entries"},
      {ImportError::malformed("more than 100000 items"), "malformed input: more than 100000 items"},
      {ImportError::wrong_passphrase(), "wrong passphrase or corrupted export"},
      {ImportError::passphrase_too_short(10), "export passphrase must be at least 10 characters"},
      {ImportError::unsupported("nimbrale-export version 2"),
       "unsupported export: nimbrale-export version 2"},
      {ImportError::crypto(), "crypto failure"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.error.to_string(), c.text);
}

// ---- The entry point ----

TEST(Parse, InputSizeLimitComesFirst) {
  // The encrypted-export reader refuses these bytes at once, so reaching it shows as its error.
  const Format encrypted = NimbraleEncrypted{nb_base::SecretString("wrong passphrase")};
  // 104,857,600 is 100 times 1,048,576. An input of exactly this size must still pass the check,
  // and the error from the reader shows that it did.
  const std::vector<std::uint8_t> at(104'857'600, 'x');
  const auto reached = parse(at, encrypted, 0);
  ASSERT_FALSE(reached.has_value());
  EXPECT_EQ(reached.error().to_string(), "malformed input: not a Nimbrale encrypted export");

  const std::vector<std::uint8_t> over(104'857'601, 'x');
  for (const Format& format : {Format(encrypted), Format(Csv{}), Format(OnePux{})}) {
    const auto refused = parse(over, format, 0);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), "input is larger than the 104857600-byte limit");
  }
}

TEST(Parse, ItemLimitAfterTheReader) {
  Limits limits;
  limits.max_items = 2;
  // One more data row than allowed is refused by the CSV reader itself with the same text; the
  // entry point's own test sees what a reader lets through.
  const auto at = parse_with_limits(bytes("title,notes\na,1\nb,2\n"), Csv{}, 7, limits);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->items.size(), 2u);
  // These rows have no time of their own, so the item takes the time passed to the parser.
  EXPECT_EQ(at->items[1].created_at, 7);
  const auto over = parse_with_limits(bytes("title,notes\na,1\nb,2\nc,3\n"), Csv{}, 7, limits);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().to_string(), "malformed input: more than 2 items");
}

TEST(Parse, CountsByKind) {
  Parsed parsed;
  parsed.items.push_back(item("a"));
  parsed.items.push_back(item("b"));
  // back() is "b" only until the next push_back, so the kind has to be set here.
  parsed.items.back().kind = ItemKind::Card;
  parsed.items.push_back(item("c"));
  EXPECT_EQ(parsed.count(ItemKind::Login), 2u);
  EXPECT_EQ(parsed.count(ItemKind::Card), 1u);
  EXPECT_EQ(parsed.count(ItemKind::Identity), 0u);
}

// ---- Duplicate keys ----

TEST(Dedup, PrimaryHost) {
  const struct {
    std::vector<std::string> urls;
    std::string host;
  } cases[] = {
      {{}, ""},
      {{"example.com"}, "example.com"},
      {{"https://WWW.Example.COM/login"}, "example.com"},
      {{"www.www.example.com"}, "www.example.com"},
      {{"localhost:3000"}, "localhost"},
      {{"not a url"}, "not a url"},
      {{"  https://b\u00FCcher.example/  ", "https://other.example"}, "xn--bcher-kva.example"},
      {{"https://[::1]:8080/"}, "[::1]"},
      {{"mailto:Someone@Example.com"}, "example.com"},  // read again as https://user:pw@host
      {{"\u00C9COLE"}, "xn--cole-9oa"},
      {{"NOT A URL \u00C9"}, "not a url \u00E9"},
  };
  for (const auto& c : cases) {
    Item it = item("t", std::nullopt, c.urls);
    EXPECT_EQ(dedup::primary_host(it), c.host) << testing::PrintToString(c.urls);
  }
}

TEST(Dedup, KeysIgnoreCaseAndSurroundingBlanks) {
  // The no-break space U+00A0 counts as a blank and is trimmed like the others.
  const auto a = dedup::key(item("  Bank\u00A0", " Jane.Doe ", {"https://www.bank.example/a"}));
  const auto b = dedup::key(item("bANK", "jane.doe", {"bank.example/other"}));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, (dedup::Key{"bank", "jane.doe", "bank.example"}));
  // Equal keys must have equal hashes, or a hash table would miss duplicates.
  EXPECT_EQ(std::hash<dedup::Key>{}(a), std::hash<dedup::Key>{}(b));
  EXPECT_EQ(dedup::key(item("\u0130STANBUL")).title, "i\u0307stanbul");  // full lower-case mapping
  EXPECT_NE(dedup::key(item("Bank", "jane")), dedup::key(item("Bank", "john")));
  // A missing username becomes an empty one, so two items without a user can still match on their
  // titles.
  EXPECT_EQ(dedup::key(item("Note")).user, "");
}

// ---- Duplicate planning ----

std::vector<std::string> titles(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& it : items)
    out.push_back(it.title);
  return out;
}

TEST(PlanDuplicates, Cases) {
  const std::string s(kImportedSuffix);
  // Each parsed item is compared with the vault and with the parsed items kept before it.
  // duplicates holds positions in the parsed list, so in each row its length equals skipped plus
  // retitled. The suffix is added until the key is free: with "N" in the vault, the parsed "N"
  // becomes "N" + s, and the parsed "N" + s then finds its own title taken and gets a second
  // suffix.
  const struct {
    std::string name;
    std::vector<Item> existing;
    std::vector<Item> parsed;
    bool add_suffix;
    std::vector<std::string> kept;
    std::uint32_t skipped, retitled;
    std::vector<std::size_t> duplicates;
  } cases[] = {
      {"nothing parsed", {item("a")}, {}, true, {}, 0, 0, {}},
      {"twice in the file, skip", {}, {item("a"), item("a")}, false, {"a"}, 1, 0, {1}},
      {"twice in the file, suffix", {}, {item("a"), item("a")}, true, {"a", "a" + s}, 0, 1, {1}},
      {"against the vault, skip",
       {item("Bank", "jane", {"https://www.bank.example/login"})},
       {item(" bank ", "JANE", {"bank.example/other/path"}), item("Mail")},
       false,
       {"Mail"},
       1,
       0,
       {0}},
      {"another user is no duplicate",
       {item("Bank", "jane", {"bank.example"})},
       {item("Bank", "john", {"bank.example"})},
       false,
       {"Bank"},
       0,
       0,
       {}},
      {"suffix taken already",
       {item("T", "u", {"h.example"}), item("T" + s, "u", {"h.example"})},
       {item("T", "u", {"h.example"})},
       true,
       {"T" + s + s},
       0,
       1,
       {0}},
      {"a retitled item blocks its new title",
       {item("N")},
       {item("N"), item("N" + s)},
       true,
       {"N" + s, "N" + s + s},
       0,
       2,
       {0, 1}},
      {"notes compare on titles",
       {item("Note")},
       {item("note"), item("Other")},
       false,
       {"Other"},
       1,
       0,
       {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Item> parsed = c.parsed;
    const auto plan = plan_duplicates(std::move(parsed), c.existing, c.add_suffix);
    EXPECT_EQ(titles(plan.kept), c.kept);
    EXPECT_EQ(plan.skipped, c.skipped);
    EXPECT_EQ(plan.retitled, c.retitled);
    EXPECT_EQ(plan.duplicates, c.duplicates);
  }
}

TEST(PlanDuplicates, KeptItemsAreTheParsedOnes) {
  std::vector<Item> parsed{item("a", "u", {"https://a.example"}), item("b")};
  parsed[0].password = nb_base::SecretString("pw");
  // The ids are copied before the move, since the items in parsed must not be relied on after it.
  const auto ids = std::vector{parsed[0].id, parsed[1].id};
  const auto plan = plan_duplicates(std::move(parsed), {}, false);
  ASSERT_EQ(plan.kept.size(), 2u);
  EXPECT_EQ(plan.kept[0].id, ids[0]);
  EXPECT_EQ(plan.kept[1].id, ids[1]);
  EXPECT_EQ(plan.kept[0].password, nb_base::SecretString("pw"));
}

// ---- Notes of unrecognised fields ----

TEST(Notes, FieldLines) {
  // The label is trimmed, and a blank one becomes "Field". The value goes in unchanged, with its
  // own blanks and line breaks, but a value of blanks alone adds no line.
  nb_base::SecretString text;
  push_field_line(text, "  Branch ", "North");
  push_field_line(text, " ", " two\nlines ");
  push_field_line(text, "Skipped", " \t\n");
  EXPECT_EQ(text.view(), "Branch: North\nField:  two\nlines \n");
}

TEST(Notes, BlockUnderTheNotes) {
  // Blanks at the end of the old notes are dropped before the empty line that sets off the heading
  // "H". Notes of blanks alone count as none, so the heading then comes first. Line breaks at the
  // end of the block are dropped too.
  const struct {
    std::optional<std::string> notes;
    std::string lines;
    std::optional<std::string> result;
  } cases[] = {
      {"Hello", "Branch: North\n", "Hello\n\nH\nBranch: North"},
      {std::nullopt, "A: 1\nB: 2\n\n", "H\nA: 1\nB: 2"},
      {"Hello \n\n", "A: 1\n", "Hello\n\nH\nA: 1"},
      {" \n", "A: 1\n", "H\nA: 1"},
      {"Hello", "[Section]\n", "Hello"},  // no field line, nothing added
      {std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    Item it = item("t");
    // Unset notes stay unset here, so the last row can tell that no empty notes are created.
    if (c.notes) it.notes = nb_base::SecretString(*c.notes);
    nb_base::SecretString text(c.lines);
    append_to_notes(text, it, "H");
    // The text is emptied in every row, also where nothing goes into the notes, so a caller that
    // reuses it carries no lines over to the next item.
    EXPECT_TRUE(text.empty());
    const auto got =
        it.notes ? std::optional<std::string>(std::string(it.notes->view())) : std::nullopt;
    EXPECT_EQ(got, c.result) << c.lines;
  }
}

}  // namespace
}  // namespace nb_import
