/*
 * Tests the Future and Promise pair and the Runtime that runs coroutines on its own thread. spawn
 * takes a coroutine and a fallback error; the future receives the coroutine's result, or the
 * fallback if it is cancelled or the runtime stops first. Most tests use one timer coroutine, with
 * short delays for work that should finish and an hour for work that must be interrupted.
 */
#include "nb_sync/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "nb_sync/sync_error.hpp"

namespace nb_sync {
namespace {

using namespace std::chrono_literals;
using IntFuture = Future<int, SyncError>;

const SyncError kLost = SyncError::Network{"lost"};

// Waits on the executor of whichever runtime spawned it. A cancelled wait throws through
// use_awaitable, so the value is not returned and the future gets its fallback.
asio::awaitable<std::expected<int, SyncError>> after(std::chrono::milliseconds delay, int value) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  co_return value;
}

TEST(Future, GetBlocksUntilTheResult) {
  Runtime runtime;
  IntFuture f = runtime.spawn(after(20ms, 7), kLost);
  EXPECT_TRUE(f.valid());
  EXPECT_EQ(f.get(), 7);
  // get hands the result over once and leaves the future empty.
  EXPECT_FALSE(f.valid());
}

TEST(Future, ThenRunsOnceOnTheRuntimeThread) {
  Runtime runtime;
  std::atomic<int> calls = 0;
  std::atomic<bool> on_runtime = false;
  std::promise<void> done;
  runtime.spawn(after(10ms, 1), kLost).then([&](std::expected<int, SyncError> r) {
    on_runtime = runtime.on_runtime_thread();
    calls += r.value();
    // Set last, so both atomics are written before the test thread wakes. The wait also keeps the
    // captured locals alive until the callback has used them.
    done.set_value();
  });
  done.get_future().wait();
  EXPECT_TRUE(on_runtime);

  // Already complete: the callback runs at once, here.
  IntFuture ready = IntFuture::ready(std::unexpected(kLost));
  bool ran_here = false;
  ready.then([&](std::expected<int, SyncError> r) { ran_here = !r && r.error() == kLost; });
  EXPECT_TRUE(ran_here);
  EXPECT_EQ(calls, 1);
}

TEST(Future, UnfulfilledPromiseDeliversItsFallback) {
  // Declared outside the block so that it outlives the promise, whose destruction without a result
  // is what delivers the fallback.
  IntFuture f;
  {
    Promise<int, SyncError> p(kLost);
    f = p.future();
  }
  auto r = f.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kLost);

  Promise<int, SyncError> p(kLost);
  IntFuture g = p.future();
  p.set(1);
  p.set(2);  // only the first result counts
  EXPECT_EQ(g.get(), 1);
}

TEST(Future, CancelStopsTheOperation) {
  Runtime runtime;
  // With an hour to run, the operation can become ready within the test only through cancel; the
  // 10-second wait merely bounds a failure.
  IntFuture f = runtime.spawn(after(1h, 1), kLost);
  EXPECT_FALSE(f.wait_for(20ms));
  f.cancel();
  ASSERT_TRUE(f.wait_for(10s));
  auto r = f.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kLost);
}

TEST(Future, CancelAfterCompletionChangesNothing) {
  Runtime runtime;
  IntFuture f = runtime.spawn(after(0ms, 5), kLost);
  ASSERT_TRUE(f.wait_for(10s));
  f.cancel();
  EXPECT_EQ(f.get(), 5);
}

TEST(Future, AwaitInsideACoroutine) {
  Runtime runtime;
  Promise<int, SyncError> p(kLost);
  std::promise<void> awaiting;
  // The awaited future is a by-value parameter, so it lives in the coroutine frame. The captured
  // reference lives in the closure instead, which therefore has to outlast the coroutine; get
  // below ensures that.
  auto outer = [&awaiting](IntFuture inner) -> asio::awaitable<std::expected<int, SyncError>> {
    awaiting.set_value();
    // Suspends instead of blocking. A get here would hold the runtime's thread, and the posted
    // handler that sets 21 could not run.
    auto r = co_await await(std::move(inner));
    co_return r.value() * 2;
  };
  IntFuture f = runtime.spawn(outer(p.future()), kLost);
  // Posted once the coroutine is on its way to the await, so it runs after the coroutine has
  // suspended there: the result comes to a waiting coroutine.
  std::thread producer([&] {
    awaiting.get_future().wait();
    asio::post(runtime.executor(), [&] { p.set(21); });
  });
  EXPECT_EQ(f.get(), 42);
  producer.join();
}

TEST(Runtime, ManyOperationsAtOnceOnOneThread) {
  Runtime runtime;
  std::vector<IntFuture> futures;
  // Delays repeat from 0 to 19 ms, so operations finish out of spawn order: number 20 waits 0 ms
  // and number 19 waits 19. Each future must still hold its own index.
  for (int i = 0; i < 500; ++i)
    futures.push_back(runtime.spawn(after(std::chrono::milliseconds(i % 20), i), kLost));
  for (int i = 0; i < 500; ++i)
    EXPECT_EQ(futures[i].get(), i);
}

TEST(Runtime, StoppingCompletesEveryOperation) {
  std::vector<IntFuture> futures;
  {
    Runtime runtime;
    for (int i = 0; i < 50; ++i)
      futures.push_back(runtime.spawn(after(1h, i), kLost));
    futures.push_back(runtime.spawn(after(0ms, 99), kLost));
    // Makes sure this operation has finished before the runtime is destroyed, so its result must
    // survive the stop.
    ASSERT_TRUE(futures.back().wait_for(10s));
  }
  for (std::size_t i = 0; i + 1 < futures.size(); ++i) {
    // Readiness is checked without waiting: the runtime's destructor must have completed the
    // futures before it returned.
    ASSERT_TRUE(futures[i].is_ready());
    auto r = futures[i].get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kLost);
  }
  EXPECT_EQ(futures.back().get(), 99);
}

TEST(Runtime, SharedIsStartedOnce) {
  EXPECT_EQ(&Runtime::shared(), &Runtime::shared());
  EXPECT_EQ(Runtime::shared().spawn(after(0ms, 3), kLost).get(), 3);
  EXPECT_FALSE(Runtime::shared().on_runtime_thread());
}

}  // namespace
}  // namespace nb_sync
