// The replay rules, one row per rule.
#include "nb_engine/replay.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace nb_engine {
namespace {

using test::parsed;

// The same id is spelled out in kTomb and in several literals below, in lower case. Change them
// together, or the tombstone rows fail as foreign instead of testing their own rule.
const nb_base::Uuid kItem = nb_base::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d").value();
// Serves as input to check_pulled and as the exact text tombstone(kItem, 6) must produce, so key
// order and the absence of spaces matter. Its seq of 6 is also what the last table row sets
// against a stored 7.
constexpr std::string_view kTomb =
    R"({"deleted":true,"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","seq":6})";

// The record's deleted flag must agree with the plaintext, where only a boolean true counts as
// deleted: 1, a missing member or a non-object all read as live. A deletion must also name this
// item, compared as exact text, so upper case is refused. Passing those checks does not exempt a
// tombstone from the seq rule: 6 after 7 is still a replay. An equal seq passes only with equal
// content, whatever the key order, and two missing seqs compare as 0 and 0.
TEST(Replay, CheckPulledTable) {
  using Kind = Rejected::Kind;
  struct Row {
    const char* rule;
    // Plaintext held from before; nullopt reaches check_pulled as a null pointer, meaning the item
    // is new.
    std::optional<std::string_view> last;
    bool deleted;
    // Nullopt stands for a record that arrived without envelopes, so there is no plaintext to
    // compare.
    std::optional<std::string_view> pulled;
    // Nullopt means the record is accepted.
    std::optional<Rejected> outcome;
  } rows[] = {
      {"live record without payload", std::nullopt, false, std::nullopt,
       Rejected{Kind::MissingCiphertext}},
      {"deletion without envelopes, new item", std::nullopt, true, std::nullopt,
       Rejected{Kind::UnauthenticatedDelete}},
      {"deletion without envelopes, known item", R"({"seq":1})", true, std::nullopt,
       Rejected{Kind::UnauthenticatedDelete}},
      {"live record whose plaintext says deleted", std::nullopt, false,
       R"({"deleted":true,"seq":1})", Rejected{Kind::DeletedFlagMismatch}},
      {"live record with deleted false", std::nullopt, false, R"({"deleted":false,"seq":1})",
       std::nullopt},
      {"deleted that is no boolean reads as not deleted", std::nullopt, true,
       R"({"deleted":1,"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"})",
       Rejected{Kind::DeletedFlagMismatch}},
      {"deletion whose plaintext is live", std::nullopt, true, R"({"title":"x"})",
       Rejected{Kind::DeletedFlagMismatch}},
      {"deletion whose plaintext is no object", std::nullopt, true, "[]",
       Rejected{Kind::DeletedFlagMismatch}},
      {"live record whose plaintext is no object", std::nullopt, false, "\"text\"", std::nullopt},
      {"tombstone of another item", std::nullopt, true,
       R"({"deleted":true,"id":"ffffffff-4e5f-4a6b-8c7d-9e0f1a2b3c4d","seq":6})",
       Rejected{Kind::ForeignTombstone}},
      {"tombstone naming the item in upper case", std::nullopt, true,
       R"({"deleted":true,"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","seq":6})",
       Rejected{Kind::ForeignTombstone}},
      {"tombstone without id", std::nullopt, true, R"({"deleted":true,"seq":6})",
       Rejected{Kind::ForeignTombstone}},
      {"tombstone of this item", std::nullopt, true, kTomb, std::nullopt},
      {"newer seq", R"({"seq":5,"t":"a"})", false, R"({"seq":6,"t":"b"})", std::nullopt},
      {"same version served again", R"({"seq":5,"t":"a"})", false, R"({"t":"a","seq":5})",
       std::nullopt},
      {"same seq, other content", R"({"seq":5,"t":"a"})", false, R"({"seq":5,"t":"b"})",
       Rejected::replayed(5, 5)},
      {"older seq", R"({"seq":5,"t":"a"})", false, R"({"seq":4,"t":"a"})",
       Rejected::replayed(4, 5)},
      {"neither has seq and they differ", R"({"t":"a"})", false, R"({"t":"b"})",
       Rejected::replayed(0, 0)},
      {"a tombstone replayed over a newer edit", R"({"seq":7})", true, kTomb,
       Rejected::replayed(6, 7)},
  };
  for (const auto& row : rows) {
    // Declared inside the loop so that no row sees the values of the one before; check_pulled gets
    // pointers to them.
    std::optional<JsonValue> last, pulled;
    if (row.last) last = parsed(*row.last);
    if (row.pulled) pulled = parsed(*row.pulled);
    const auto result =
        check_pulled(last ? &*last : nullptr, kItem, row.deleted, pulled ? &*pulled : nullptr);
    if (row.outcome) {
      // Must be an ASSERT: reading error() from a result that holds a value is undefined. A
      // failure here ends the test, so later rows do not run.
      ASSERT_FALSE(result.has_value()) << row.rule;
      EXPECT_EQ(result.error(), *row.outcome) << row.rule;
    } else {
      EXPECT_TRUE(result.has_value()) << row.rule << ": " << result.error().to_string();
    }
  }
}

TEST(Replay, RejectionTexts) {
  using Kind = Rejected::Kind;
  EXPECT_EQ(Rejected{Kind::UnauthenticatedDelete}.to_string(),
            "tombstone without ciphertext (unauthenticated delete)");
  EXPECT_EQ(Rejected{Kind::MissingCiphertext}.to_string(), "live record without ciphertext");
  EXPECT_EQ(Rejected{Kind::DeletedFlagMismatch}.to_string(),
            "deleted flag does not match the sealed plaintext");
  EXPECT_EQ(Rejected{Kind::ForeignTombstone}.to_string(), "tombstone names another item");
  // The served seq comes first, the one already held second.
  EXPECT_EQ(Rejected::replayed(4, 5).to_string(),
            "server re-served an older version of the item (seq 4 after seq 5)");
}

// Only a top-level unsigned integer counts; everything else reads as 0. The largest 64-bit value
// is kept, while one more gives 0 rather than wrapping or clamping.
TEST(Replay, SeqOf) {
  struct Row {
    std::string_view plaintext;
    std::uint64_t seq;
  } rows[] = {
      {R"({"seq":3})", 3},
      {R"({"seq":3.0})", 0},
      {R"({"seq":-1})", 0},
      {R"({"seq":"3"})", 0},
      {R"({"seq":18446744073709551615})", UINT64_MAX},
      {R"({"seq":18446744073709551616})", 0},
      {R"({"other":{"seq":4}})", 0},
      {R"([{"seq":4}])", 0},
      {"null", 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(seq_of(parsed(row.plaintext)), row.seq) << row.plaintext;
  }
}

// An existing seq is replaced whatever its type, here 2.5 by 9, and is written after "a" although
// it was read first.
TEST(Replay, StampSetsSeqOfObjectsOnly) {
  JsonValue obj = parsed(R"({"seq":2.5,"a":1})");
  stamp(obj, 9);
  EXPECT_EQ(obj.to_json().view(), R"({"a":1,"seq":9})");
  JsonValue fresh = parsed("{}");
  stamp(fresh, 1);
  EXPECT_EQ(fresh.to_json().view(), R"({"seq":1})");
  for (std::string_view text : {"[1]", "null"}) {
    JsonValue v = parsed(text);
    stamp(v, 9);
    // Parsed afresh, because v itself has been through stamp.
    EXPECT_EQ(v, parsed(text));
  }
}

// A missing seq equals any seq, but a nested one is content, and 1 differs from 1.0.
TEST(Replay, SameContentIgnoresTopLevelSeqOnly) {
  struct Row {
    std::string_view a, b;
    bool same;
  } rows[] = {
      {R"({"seq":1,"t":"x"})", R"({"seq":2,"t":"x"})", true},
      {R"({"t":"x"})", R"({"seq":2,"t":"x"})", true},
      {R"({"seq":1})", "{}", true},
      {R"({"n":{"seq":1}})", R"({"n":{"seq":2}})", false},
      {R"({"seq":1,"t":"x"})", R"({"seq":1,"t":"y"})", false},
      {R"({"seq":1,"t":1})", R"({"seq":1,"t":1.0})", false},
      {"[1]", "[1]", true},
      {"{}", "[]", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(same_content(parsed(row.a), parsed(row.b)), row.same) << row.a << " vs " << row.b;
    // Swapped arguments check that the comparison is symmetric.
    EXPECT_EQ(same_content(parsed(row.b), parsed(row.a)), row.same) << row.b << " vs " << row.a;
  }
}

TEST(Replay, TombstoneIsWrittenInItsFixedForm) {
  EXPECT_EQ(tombstone(kItem, 6).to_json().view(), kTomb);
  // The largest seq must keep every digit; passing through a double would round it up to
  // 18446744073709551616, which seq_of reads as 0.
  EXPECT_EQ(
      tombstone(kItem, UINT64_MAX).to_json().view(),
      R"({"deleted":true,"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","seq":18446744073709551615})");
}

}  // namespace
}  // namespace nb_engine
