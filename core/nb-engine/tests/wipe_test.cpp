// Plaintexts that pass through the engine leave no copy in freed memory: every block is searched
// for a marker just before it goes back to malloc.
#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"
#include "nb_engine/replay.hpp"
#include "nb_test/freed_blocks.hpp"

namespace nb_engine {
namespace {

constexpr std::string_view kMarker = "Zq7-correct-horse-battery-staple-Zq7";

// Several copies, so that buffers grow past their first size while holding the marker.
std::string secret_text() {
  std::string s;
  for (int i = 0; i < 8; ++i)
    s += kMarker;
  return s;
}

std::string plaintext_with_secret() {
  return R"({"password":")" + secret_text() + R"(","seq":3,"notes":[")" + secret_text() + R"("]})";
}

TEST(Wiping, DetectorSeesAPlainCopy) {
  const std::string s = secret_text();
  nb_test::FreedWithMarker blocks(kMarker);
  { std::string copy = s; }
  EXPECT_EQ(blocks.count(), 1);
}

TEST(Wiping, SealingAndOpeningPlaintextsLeaveNoCopy) {
  test::Vault v;
  const Uuid item = Uuid::v4();
  std::string text = plaintext_with_secret();
  const ItemRecord sealed = v.sealed_bytes(item, text, 1);
  std::fill(text.begin(), text.end(), '\0');

  nb_test::FreedWithMarker blocks(kMarker);
  {
    auto opened = open_sealed(v.account_id, v.vault_id, v.key, sealed);
    ASSERT_TRUE(opened.has_value() && opened->has_value());
    JsonValue copy = **opened;
    stamp(copy, 9);
    EXPECT_TRUE(same_content(copy, **opened));
    auto resealed =
        seal_record(v.account_id, v.vault_id, v.key, item, copy, v.device_id, nb_sync::unix_now());
    ASSERT_TRUE(resealed.has_value());
    auto again = open_sealed(v.account_id, v.vault_id, v.key, *resealed);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, copy);
  }
  EXPECT_EQ(blocks.count(), 0);
}

// A merge opens three plaintexts, merges them, re-seals the result and keeps a history entry.
TEST(Wiping, ApplyingAndMergingLeaveNoCopy) {
  test::Vault v;
  const Uuid item = Uuid::v4();
  const std::string secret = secret_text();
  const ItemRecord base = v.sealed(item, R"({"seq":1,"a":")" + secret + R"("})", 4);
  ASSERT_TRUE(v.store->put(
      v.vault_id, nb_store::LocalItem{v.sealed(item, R"({"seq":2,"a":"x)" + secret + R"("})", 4),
                                      base, nb_store::ItemState::Pending}));
  const ItemRecord pulled =
      v.sealed(item, R"({"seq":2,"a":"y)" + secret + R"(","b":")" + secret + R"("})", 5);
  const ItemRecord tomb = v.tomb(item, 9, 6);

  nb_test::FreedWithMarker blocks(kMarker);
  {
    SyncRunReport report;
    ASSERT_TRUE(v.context.apply_remote(v.vault_id, v.key, pulled, report));
    ASSERT_EQ(report.merged, 1u);
    ASSERT_EQ(v.store->history(v.vault_id, item)->size(), 1u);
    ASSERT_TRUE(v.context.apply_remote(v.vault_id, v.key, tomb, report));
    ASSERT_EQ(report.restored_items.size(), 1u);
  }
  EXPECT_EQ(blocks.count(), 0);
}

}  // namespace
}  // namespace nb_engine
