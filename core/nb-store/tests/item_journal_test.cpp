// The journal of item writes forgets its oldest entries once it holds many: a cache that read
// the items before them then reads everything again instead of missing a write.
#include "item_journal.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace nb_store {
namespace {

using test::id;

TEST(ItemJournal, AskedAboutWritesItNoLongerHoldsItKnowsNothing) {
  detail::ItemJournal journal;
  const Uuid vault = id(1), item = id(2);
  std::uint64_t count = 0;
  for (; count < 70000; ++count)
    journal.wrote(count + 1, vault, id(3, static_cast<std::uint8_t>(count)));
  journal.wrote(++count, vault, item);
  EXPECT_EQ(journal.since(0, vault), std::nullopt);
  EXPECT_EQ(journal.since(count - 1, vault), std::vector<Uuid>{item});
  EXPECT_EQ(journal.since(count, vault), std::vector<Uuid>{});
  EXPECT_EQ(journal.since(count - 1, id(9)), std::vector<Uuid>{});
  const auto recent = journal.since(count - 300, vault);
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->size(), 257u);  // 256 distinct ids cycle, and the last item
}

}  // namespace
}  // namespace nb_store
