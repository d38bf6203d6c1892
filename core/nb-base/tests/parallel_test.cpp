#include "nb_base/parallel.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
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

namespace nb_base {
namespace {

// The kernel's ids (never the same for two threads alive at once, and not soon reused) of the
// threads that ran a call's ranges other than the caller's.
std::set<pid_t> helpers_of(Executor& executor, std::size_t count) {
  std::mutex mutex;
  std::set<pid_t> ids;
  const pid_t caller = ::gettid();
  executor.parallel_for(count, 1, [&](std::size_t, std::size_t) {
    std::lock_guard lock(mutex);
    if (::gettid() != caller) ids.insert(::gettid());
  });
  return ids;
}

// Calls start no thread: every helper that ever runs a range is one of the pool's.
TEST(WorkerPool, RunsEveryCallOnTheSameThreads) {
  WorkerPool workers(3);
  ASSERT_EQ(workers.threads(), 3u);
  std::set<pid_t> seen;
  for (int call = 0; call < 50; ++call) {
    for (const auto& id : helpers_of(workers, 4000))
      seen.insert(id);
  }
  EXPECT_LE(seen.size(), 3u);
}

// A range that a helper runs and that starts another call runs that call itself: waiting for the
// pool's threads there could wait for ever, with every one of them inside such a range.
TEST(WorkerPool, ACallFromInsideAHelpersRangeRunsOnThatHelper) {
  WorkerPool workers(2);
  const pid_t caller = ::gettid();
  std::atomic<int> inner_calls{0}, elsewhere{0};
  workers.parallel_for(64, 1, [&](std::size_t, std::size_t) {
    const pid_t outer = ::gettid();
    workers.parallel_for(100, 1, [&](std::size_t begin, std::size_t end) {
      ++inner_calls;
      if (outer == caller) return;
      if (begin != 0 || end != 100 || ::gettid() != outer) ++elsewhere;
    });
  });
  EXPECT_GE(inner_calls.load(), 64);
  EXPECT_EQ(elsewhere.load(), 0);
}

// Callers on several threads at once each get their whole range covered, and none hangs.
TEST(WorkerPool, ServesSeveralCallersAtOnce) {
  WorkerPool workers(3);
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int c = 0; c < 6; ++c) {
    callers.emplace_back([&] {
      for (int round = 0; round < 40; ++round) {
        std::vector<std::atomic<int>> seen(3000);
        workers.parallel_for(seen.size(), 7, [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i)
            seen[i].fetch_add(1);
        });
        for (const auto& s : seen)
          wrong += s.load() != 1;
      }
    });
  }
  for (auto& t : callers)
    t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// What a range throws reaches the caller, after the other ranges have ended.
TEST(WorkerPool, HandsWhatARangeThrowsToTheCaller) {
  WorkerPool workers(3);
  std::atomic<int> running{0}, after{0};
  EXPECT_THROW(workers.parallel_for(10000, 1,
                                    [&](std::size_t begin, std::size_t) {
                                      ++running;
                                      if (begin == 5000) throw std::runtime_error("range 5000");
                                      --running;
                                    }),
               std::runtime_error);
  after = running.load();
  EXPECT_EQ(after.load(), 1);  // only the range that threw never finished
}

// A pool without threads runs everything on the caller's.
TEST(WorkerPool, WithoutThreadsRunsOnTheCaller) {
  WorkerPool workers(0);
  EXPECT_TRUE(helpers_of(workers, 1000).empty());
}

// Held, the calls of its thread run there as one range until it is asked to stop; then, and
// once it goes, they split again. Other threads are never held back.
TEST(KeepToThisThread, HoldsThisThreadsCallsUntilAskedToStop) {
  const auto splits = [] {
    std::atomic<int> calls{0};
    parallel_for(10000, 1, [&](std::size_t, std::size_t) { ++calls; });
    return calls.load() > 1;
  };
  if (!splits()) GTEST_SKIP() << "a single core: every call runs as one range";
  std::stop_source keys_derived;
  {
    const KeepToThisThread alone(keys_derived.get_token());
    EXPECT_FALSE(splits());
    {
      const KeepToThisThread inner(std::stop_source().get_token());
      EXPECT_FALSE(splits());
    }
    EXPECT_FALSE(splits());
    bool elsewhere = false;
    std::thread([&] { elsewhere = splits(); }).join();
    EXPECT_TRUE(elsewhere);
    keys_derived.request_stop();
    EXPECT_TRUE(splits());
  }
  EXPECT_TRUE(splits());
}

// The scratch bytes of a thread keep their memory between uses and come back empty.
TEST(ScratchBytes, KeepTheirCapacityAndComeBackEmpty) {
  auto& bytes = scratch_bytes();
  bytes.assign(4096, 7);
  const auto* data = bytes.data();
  auto& again = scratch_bytes();
  EXPECT_TRUE(again.empty());
  again.resize(4096);
  EXPECT_EQ(again.data(), data);
}

}  // namespace
}  // namespace nb_base
