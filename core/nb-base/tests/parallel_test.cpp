#include "nb_base/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace nb_base {
namespace {

// Every index is handed out once whatever the sizes; work too small for two threads is one call,
// and split work comes in ranges no longer than the grain, so that busy threads share it out.
TEST(ParallelFor, CoversEachIndexOnceInRangesOfAtMostTheGrain) {
  struct Case {
    std::size_t count, grain;
  };
  for (const auto& [count, grain] : std::vector<Case>{{0, 1},
                                                      {1, 1},
                                                      {7, 0},
                                                      {100, 512},
                                                      {700, 512},
                                                      {1537, 512},
                                                      {10000, 128},
                                                      {10007, 1},
                                                      {64, 8}}) {
    std::vector<std::atomic<int>> seen(count);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::size_t calls = 0;
    bool too_long = false;
    parallel_for(count, grain, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i)
        seen[i].fetch_add(1);
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
      ++calls;
      too_long = too_long || end - begin > std::max<std::size_t>(grain, 1);
    });
    for (std::size_t i = 0; i < count; ++i)
      ASSERT_EQ(seen[i].load(), 1) << count << "/" << grain << " at " << i;
    if (count < 2 * std::max<std::size_t>(grain, 1)) {
      EXPECT_LE(threads.size(), 1u) << count << "/" << grain;
      EXPECT_LE(calls, 1u) << count << "/" << grain;
    } else {
      EXPECT_FALSE(too_long) << count << "/" << grain;
    }
  }
}

}  // namespace
}  // namespace nb_base
