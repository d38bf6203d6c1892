// The model types' helpers: tags, sign-in providers, derived fields, text forms, and equality
// under canonical equivalence.
#include <gtest/gtest.h>

#include <unordered_set>

#include "nb_kit/model.hpp"

namespace nb_kit {
namespace {

using Strings = std::vector<std::string>;

// Covers splitting, marks, white space and repeats in one table.
TEST(Tags, Parse) {
  // In the first row "work" is dropped as a repeat of "Work", the double space in "home  office"
  // shrinks to one, and the empty pieces and the lone mark leave nothing. In the accented row the
  // first spelling is the one kept.
  const struct {
    std::string_view text;
    Strings tags;
  } rows[] = {
      {"#Work, work ,  ##home  office,, ,#", {"Work", "home office"}},
      {"", {}},
      {", ,#, ## ,,", {}},
      {"a  \t b", {"a b"}},
      {"one", {"one"}},
      {"\u00c9t\u00e9, \u00e9T\u00c9", {"\u00c9t\u00e9"}},  // case folding beyond ASCII
      {"x\u3000y,\u2028z\n", {"x y", "z"}},                 // Unicode white space and line breaks
      {"# #work", {"#work"}},  // marks after white space stay: only leading ones go
  };
  for (const auto& row : rows)
    EXPECT_EQ(Tags::parse(row.text), row.tags) << row.text;
}

// After one parse the marks and spare spaces are gone, so formatting and parsing again changes
// nothing.
TEST(Tags, FormatRoundTrips) {
  EXPECT_EQ(Tags::format({}), "");
  EXPECT_EQ(Tags::format({"one"}), "one");
  const Strings tags = Tags::parse("#Work, home office, x");
  EXPECT_EQ(Tags::format(tags), "Work, home office, x");
  EXPECT_EQ(Tags::parse(Tags::format(tags)), tags);
}

// Builds a summary in which only the tags are set, as the tag functions read nothing else.
ItemSummary tagged(Strings tags) {
  ItemSummary s;
  s.tags = std::move(tags);
  return s;
}

TEST(Tags, AllAndHas) {
  // "beta" repeats "Beta" from another item, and the first spelling stays. Sorting by code point
  // would put "Beta" before "alpha".
  EXPECT_EQ(Tags::all({tagged({"Beta"}), tagged({"alpha"}), tagged({"beta"})}),
            (Strings{"alpha", "Beta"}));
  // Digits compare as numbers; as plain text "tag10" would come before "tag2".
  EXPECT_EQ(Tags::all({tagged({"tag10", "tag2", "Tag1"})}), (Strings{"Tag1", "tag2", "tag10"}));
  EXPECT_EQ(Tags::all({}), Strings{});
  EXPECT_TRUE(Tags::has(tagged({"work"}), "WORK"));
  EXPECT_FALSE(Tags::has(tagged({}), "work"));
  EXPECT_FALSE(Tags::has(tagged({"work"}), "wor"));
}

// Ids are matched exactly, so "GITHUB" is shown as typed, and so is "gitea", which is not in the
// table. An empty account still brings the separator.
TEST(SignInWith, Display) {
  const struct {
    SignInWith value;
    std::string display;
  } rows[] = {
      {{"github", "dev"}, "GitHub \u00b7 dev"},
      {{"gitea", std::nullopt}, "gitea"},
      {{"GITHUB", std::nullopt}, "GITHUB"},
      {{"google", ""}, "Google \u00b7 "},
      {{"x", std::nullopt}, "X"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(row.value.display(), row.display) << row.value.provider;
  // Ties the test to the core's list: adding a provider there, or changing its ends, has to be
  // followed here.
  ASSERT_EQ(SignInWith::providers().size(), 11u);
  EXPECT_EQ(SignInWith::providers().front().id, "google");
  EXPECT_EQ(SignInWith::providers().back().name, "Discord");
}

TEST(Model, DerivedFields) {
  ItemDetail item;
  item.id = "i";
  item.title = "T";
  item.totp = SecretString("");
  item.password = SecretString("p");
  item.tags = {"a"};
  const ItemSummary s = item.summary();
  EXPECT_TRUE(s.hasTotp);  // present but empty still counts
  EXPECT_EQ(s.id, "i");
  EXPECT_EQ(s.tags, Strings{"a"});
  // Only removing the value, not emptying it, clears the flag.
  item.totp.reset();
  EXPECT_FALSE(item.summary().hasTotp);

  DeviceInfo d;
  // A default DeviceInfo is neither approved nor revoked, which is what pending means here.
  EXPECT_TRUE(d.isPending());
  d.revoked = true;
  EXPECT_FALSE(d.isPending());  // revoked, never approved
}

TEST(Model, TextForms) {
  EXPECT_EQ(itemKind("secureNote"), ItemKind::secureNote);
  EXPECT_EQ(itemKind("Login"), std::nullopt);
  // Every raw value must lead back to its own enumerator, so two sharing one spelling would fail.
  for (const ItemKind k : kAllItemKinds)
    EXPECT_EQ(itemKind(rawValue(k)), k);
  for (const DevicePlatform p : kAllDevicePlatforms)
    EXPECT_EQ(devicePlatform(rawValue(p)), p);
  EXPECT_EQ(label(DevicePlatform::macos), "macOS");
  EXPECT_EQ(label(DevicePlatform::ios), "iOS");
  // Holds for a Linux build only.
  EXPECT_EQ(currentDevicePlatform(), DevicePlatform::linux);
}

TEST(Model, EqualityIsCanonicalEquivalence) {
  // The same word in two spellings: five bytes with the single letter U+00E9, six with a plain "e"
  // followed by a combining accent.
  const std::string composed = "Caf\u00e9";
  const std::string decomposed = "Cafe\u0301";
  EXPECT_TRUE(canonicallyEqual(composed, decomposed));
  EXPECT_FALSE(canonicallyEqual(composed, "Cafe"));
  EXPECT_FALSE(canonicallyEqual("caf\u00e9", composed));  // case counts
  EXPECT_FALSE(canonicallyEqual("\xff", "\xfe"));         // not UTF-8: bytes

  // The two records hold the spellings crosswise, so title and tags both differ in bytes and must
  // still compare equal.
  ItemSummary a;
  a.title = composed;
  a.tags = {decomposed};
  ItemSummary b = a;
  b.title = decomposed;
  b.tags = {composed};
  EXPECT_EQ(a, b);
  // Equal records must hash alike, or an unordered container could miss one.
  EXPECT_EQ(std::hash<ItemSummary>{}(a), std::hash<ItemSummary>{}(b));
  b.favorite = true;
  EXPECT_NE(a, b);

  ItemDetail x;
  // Secrets follow the same rule as plain strings.
  x.password = SecretString(composed);
  ItemDetail y;
  y.password = SecretString(decomposed);
  EXPECT_EQ(x, y);
  // A missing password is not equal to a present one.
  y.password.reset();
  EXPECT_NE(x, y);

  std::unordered_set<SignInWith> set{{"github", composed}};
  // The lookup succeeds only if hash and equality both ignore the difference in spelling.
  EXPECT_TRUE(set.contains({"github", decomposed}));
  EXPECT_FALSE(set.contains({"github", std::nullopt}));
}

}  // namespace
}  // namespace nb_kit
