#include "nb_proto/limits.hpp"

#include <gtest/gtest.h>

namespace nb_proto {
namespace {

// The check before an item is saved: the limit itself passes, one byte more fails with a text
// that names both sizes. (That a page of such items fits an answer is tested against the
// loopback server, with items sealed for real.)
TEST(Limits, ItemSizeCheck) {
  EXPECT_TRUE(check_item_size(0));
  EXPECT_TRUE(check_item_size(kMaxItemPlaintext));
  auto refused = check_item_size(kMaxItemPlaintext + 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ItemTooLarge{kMaxItemPlaintext + 1});
  EXPECT_EQ(refused.error().to_string(),
            "item is too large to save: 65537 bytes, the limit is 65536 bytes (64 KiB)");
}

}  // namespace
}  // namespace nb_proto
