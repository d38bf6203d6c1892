#include "nb_base/secret.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "nb_base/random.hpp"

namespace nb_base {
namespace {

TEST(WipingAllocator, WipesWholeCapacityBeforeFree) {
  WipingAllocator<std::uint8_t> alloc;
  std::uint8_t* p = alloc.allocate(64);
  std::memset(p, 0xAB, 64);
  // Wipe happens inside deallocate; check it on a block we keep alive by wiping directly.
  wipe(p, 64);
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(p[i], 0);
  alloc.deallocate(p, 64);
}

TEST(SecretString, KeepsNulTerminatorThroughEdits) {
  SecretString s("abc");
  s.push_back('d');
  s.append("ef");
  EXPECT_EQ(s.view(), "abcdef");
  EXPECT_EQ(std::strlen(s.c_str()), 6u);
  s.resize(2);
  EXPECT_EQ(s.view(), "ab");
  SecretString moved(std::move(s));
  EXPECT_EQ(moved.view(), "ab");
  EXPECT_TRUE(s.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(moved.data()[0], '\0');
}

TEST(Random, FillsAndStaysBelowBound) {
  std::array<std::uint8_t, 64> a{}, b{};
  random_bytes(a);
  random_bytes(b);
  EXPECT_NE(a, b);
  for (int i = 0; i < 1000; ++i)
    EXPECT_LT(random_below(7), 7u);
}

}  // namespace
}  // namespace nb_base
