#include "nb_base/environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace nb_base {
namespace {

TEST(EnvironmentTest, TellsTheTimeOfItsClockOrTheSystems) {
  EXPECT_EQ(ThreadEnvironment(1, [] { return std::int64_t{1'600'000'000}; }).now(), 1'600'000'000);
  const std::int64_t before = system_unix_now();
  const std::int64_t now = ThreadEnvironment(1).now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, system_unix_now());
}

TEST(EnvironmentTest, RunsWorkOnItsOwnThreadsInTheOrderScheduled) {
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> ran_on;
  {
    ThreadEnvironment environment(1);
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(environment.schedule([&, i] {
        std::lock_guard lock(mutex);
        order.push_back(i);
        ran_on.push_back(std::this_thread::get_id());
      }));
    }
  }  // waits for all fifty
  ASSERT_EQ(order.size(), 50u);
  EXPECT_TRUE(std::ranges::is_sorted(order));
  EXPECT_EQ(std::ranges::count(ran_on, std::this_thread::get_id()), 0);
}

// Two pieces of work meet only when they run at once; never more run at once than allowed.
TEST(EnvironmentTest, RunsUpToItsThreadsAtOnce) {
  std::barrier meet(2);
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  std::atomic<int> done = 0;
  {
    ThreadEnvironment environment(2);
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(environment.schedule([&] {
        const int now = ++running;
        int seen = most.load();
        while (seen < now && !most.compare_exchange_weak(seen, now)) {
        }
        meet.arrive_and_wait();
        --running;
        ++done;
      }));
    }
  }
  EXPECT_EQ(done.load(), 8);
  EXPECT_EQ(most.load(), 2);
}

// Work still queued when the environment goes runs, and what work holds is released before the
// environment's destruction returns.
TEST(EnvironmentTest, GoingWaitsForTheWorkScheduledAndWhatItHolds) {
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  std::atomic<bool> queued_ran = false;
  {
    ThreadEnvironment environment(1);
    std::latch release(1);
    ASSERT_TRUE(environment.schedule([&release, held = std::move(held)] { release.wait(); }));
    ASSERT_TRUE(environment.schedule([&] { queued_ran = true; }));
    release.count_down();
  }
  EXPECT_TRUE(queued_ran.load());
  EXPECT_TRUE(watch.expired());
}

// Work that lets go of the environment's last owner does not wait for its own thread.
TEST(EnvironmentTest, WorkMayReleaseTheLastOwner) {
  struct Signal {
    std::promise<void>* gone;
    ~Signal() { gone->set_value(); }
  };
  std::promise<void> gone;
  auto environment = std::make_shared<ThreadEnvironment>(1);
  std::latch scheduled(1);
  ASSERT_TRUE(environment->schedule(
      [&scheduled, owner = environment, signal = std::make_unique<Signal>(&gone)]() mutable {
        scheduled.wait();
        owner.reset();  // the last one: the environment goes on its own thread
      }));
  environment.reset();
  scheduled.count_down();
  gone.get_future().wait();
}

// Going asks the work to stop and waits for it: the work sees the stop, and its effects are
// there once the wait returns.
TEST(BackgroundWorkTest, GoingAsksToStopAndWaits) {
  ThreadEnvironment environment(1);
  std::latch started(1);
  bool stopped = false;  // written by the work, read after the wait: no lock needed
  {
    BackgroundWork work(environment, [&](std::stop_token stop) {
      started.count_down();
      while (!stop.stop_requested()) {
        std::this_thread::yield();
      }
      stopped = true;
    });
    started.wait();
  }
  EXPECT_TRUE(stopped);
}

// Work no thread has taken runs on the thread that waits for it, already asked to stop: a busy
// or stopping environment does not hold the wait up.
TEST(BackgroundWorkTest, WorkNoThreadTookRunsOnTheWaitingThread) {
  ThreadEnvironment environment(1);
  std::latch release(1);
  ASSERT_TRUE(environment.schedule([&] { release.wait(); }));  // the one thread is busy
  std::thread::id ran_on;
  bool saw_stop = false;
  BackgroundWork work(environment, [&](std::stop_token stop) {
    ran_on = std::this_thread::get_id();
    saw_stop = stop.stop_requested();
  });
  work.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(saw_stop);
  release.count_down();
}

}  // namespace
}  // namespace nb_base
