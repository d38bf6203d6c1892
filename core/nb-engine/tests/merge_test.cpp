// The three-way merge, one row per rule.
#include "nb_engine/merge.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace nb_engine {
namespace {

using test::parsed;

// A plaintext with member "t" (absent when none) written at `modified`.
std::string side(std::optional<std::string_view> t, int modified) {
  // The member is inserted as raw JSON text, so a row can hold an object or tell 1 from 1.0.
  // side("2", 5) gives {"modified_at":5,"t":2}.
  std::string s = R"({"modified_at":)" + std::to_string(modified);
  if (t) s += R"(,"t":)" + std::string(*t);
  return s + "}";
}

TEST(Merge3, MemberRuleTable) {
  constexpr auto absent = std::nullopt;
  // b, l and r are the values of "t" in the base, local and remote copy; tl and tr are the two
  // modification times. A conflict needs both sides to differ from the base and from each other.
  // The later time then decides, and a tie goes to remote. With b = 1, l = 2, r = 3 and equal
  // times the result is 3; with local at 6 against 5 it is 2.
  struct Row {
    const char* rule;
    std::optional<std::string_view> b, l, r;
    int tl, tr;
    std::optional<std::string_view> result;  // "t" in the merge, none when absent
    bool conflict;
  } rows[] = {
      {"both removed", "1", absent, absent, 5, 5, absent, false},
      {"only remote added", absent, absent, "2", 5, 5, "2", false},
      {"local removed, remote kept", "2", absent, "2", 5, 5, absent, false},
      {"local removed, remote changed: remote newer", "1", absent, "2", 5, 6, "2", true},
      {"local removed, remote changed: local newer", "1", absent, "2", 6, 5, absent, true},
      {"only local added", absent, "2", absent, 5, 5, "2", false},
      {"remote removed, local kept", "2", "2", absent, 5, 5, absent, false},
      {"remote removed, local changed: tie goes remote", "1", "2", absent, 5, 5, absent, true},
      {"remote removed, local changed: local newer", "1", "2", absent, 6, 5, "2", true},
      {"same on both sides", "1", "2", "2", 5, 5, "2", false},
      {"same on both sides, no base", absent, "2", "2", 5, 5, "2", false},
      {"only remote changed", "1", "1", "3", 5, 5, "3", false},
      {"only local changed", "1", "3", "1", 5, 5, "3", false},
      {"both changed: tie goes remote", "1", "2", "3", 5, 5, "3", true},
      {"both changed: local newer", "1", "2", "3", 6, 5, "2", true},
      {"both added differently", absent, "2", "3", 5, 6, "3", true},
      {"1 and 1.0 differ", absent, "1", "1.0", 6, 5, "1", true},
      {"nested objects compare whole, in any order", R"({"a":1,"b":2})", R"({"b":2,"a":1})",
       R"({"a":1,"b":3})", 5, 5, R"({"a":1,"b":3})", false},
  };
  for (const auto& row : rows) {
    const JsonValue base = parsed(side(row.b, 1));
    const auto out = merge3(&base, parsed(side(row.l, row.tl)), parsed(side(row.r, row.tr)));
    // The merge carries the later of the two times, whichever side "t" was taken from.
    const JsonValue expected = parsed(side(row.result, std::max(row.tl, row.tr)));
    JsonValue merged = out.merged;
    // The inputs have no seq, so one that the merge adds is taken out before the comparison.
    merged.erase("seq");
    EXPECT_EQ(merged, expected) << row.rule << ": " << out.merged.to_json().view();
    EXPECT_EQ(out.conflicts,
              row.conflict ? std::vector<std::string>{"t"} : std::vector<std::string>{})
        << row.rule;
    // The lost flags follow conflicts alone: a change taken over without one sets neither. The <=
    // puts a tie on the local side's account, matching the rule that remote wins it.
    EXPECT_EQ(out.local_lost, row.conflict && row.tl <= row.tr) << row.rule;
    EXPECT_EQ(out.remote_lost, row.conflict && row.tl > row.tr) << row.rule;
  }
}

TEST(Merge3, FixedMembersAndSortedConflicts) {
  // The id and created_at differ between the copies on purpose: the base's values must win without
  // being reported as conflicts. Its seq of 50 is a decoy, as the result takes 9, the higher of 4
  // and 9.
  const JsonValue base = parsed(R"({"id":"base-id","created_at":10,"b":1,"a":1,"seq":50})");
  const JsonValue local =
      parsed(R"({"id":"local-id","created_at":11,"modified_at":20,"seq":4,"a":2,"b":2})");
  const JsonValue remote =
      parsed(R"({"id":"remote-id","modified_at":"later","seq":9,"a":3,"b":3,"x":true})");
  const auto out = merge3(&base, local, remote);
  // An ill-typed modified_at counts as 0, so local (20) is newer; seq of the base is not used.
  EXPECT_EQ(out.merged.to_json().view(),
            R"({"a":2,"b":2,"created_at":10,"id":"base-id","modified_at":20,"seq":9,"x":true})");
  // The base lists "b" before "a", yet the names come out sorted. The id, created_at and
  // modified_at also differ but are not listed.
  EXPECT_EQ(out.conflicts, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(out.local_lost);
  EXPECT_TRUE(out.remote_lost);

  // Without a base the fixed members come from local, then remote.
  const auto no_base = merge3(nullptr, parsed(R"({"seq":2})"),
                              parsed(R"({"id":"r","created_at":-3,"modified_at":-1})"));
  EXPECT_EQ(no_base.merged.to_json().view(),
            R"({"created_at":-3,"id":"r","modified_at":0,"seq":2})");

  // A base that is no object counts as none: both additions conflict.
  const JsonValue list = parsed("[1]");
  const auto odd = merge3(&list, parsed(R"({"t":1})"), parsed(R"({"t":2})"));
  EXPECT_EQ(odd.conflicts, std::vector<std::string>{"t"});
}

TEST(Merge3, SideThatIsNoObjectWinsOrLosesWhole) {
  // There are no members to merge when a side is no object, so one side is taken whole: the later
  // modified_at wins, with 0 for a side that has none and a tie going to remote. Thus 3 beats
  // null, while -3 loses to it. Equal sides lose nothing.
  struct Row {
    std::string_view l, r, merged;
    bool local_lost, remote_lost;
  } rows[] = {
      {"[1]", R"({"t":1})", R"({"t":1})", true, false},  // both modified_at 0: remote
      {"[1]", "[1]", "[1]", false, false},
      {R"({"modified_at":3})", "null", R"({"modified_at":3})", false, true},
      {R"({"modified_at":-3})", "null", "null", true, false},
  };
  for (const auto& row : rows) {
    const auto out = merge3(nullptr, parsed(row.l), parsed(row.r));
    EXPECT_EQ(out.merged, parsed(row.merged)) << row.l << " / " << row.r;
    // A lost side is reported through the flags alone, since no member was compared.
    EXPECT_TRUE(out.conflicts.empty());
    EXPECT_EQ(out.local_lost, row.local_lost) << row.l << " / " << row.r;
    EXPECT_EQ(out.remote_lost, row.remote_lost) << row.l << " / " << row.r;
  }
}

}  // namespace
}  // namespace nb_engine
