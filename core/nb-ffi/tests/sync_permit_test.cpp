// The sync permit: one holder at a time, waiters served in arrival order, and the permit comes
// back on every way out of its holder, cancellation included.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "nb_sync/runtime.hpp"
#include "sync_permit.hpp"

namespace nb_ffi {
namespace {

using namespace std::chrono_literals;
using Result = std::expected<int, std::string>;

struct Log {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string s) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Takes the permit, logs, holds it a moment, optionally fails with an exception.
asio::awaitable<Result> worker(SyncPermit& permit, Log& log, std::string name, bool throws) {
  auto held = co_await permit.acquire();
  log.add(name);
  co_await sleep_for(5ms);
  if (throws) throw std::runtime_error("sync failed");
  co_return 0;
}

class SyncPermitTest : public testing::Test {
 protected:
  nb_sync::Runtime runtime;
  SyncPermit permit;
  Log log;

  // The runtime starts what is spawned in order, on its one thread, each up to its first wait:
  // workers queue for the permit in the order they are started.
  nb_sync::Future<int, std::string> start(std::string name, bool throws = false) {
    return runtime.spawn(worker(permit, log, std::move(name), throws), std::string("lost"));
  }

  // Returns once everything started before has reached its first wait.
  void settle() {
    auto done =
        runtime.spawn([]() -> asio::awaitable<Result> { co_return 0; }(), std::string("lost"));
    ASSERT_EQ(done.get(), Result(0));
  }
};

TEST_F(SyncPermitTest, WaitersAreServedInArrivalOrder) {
  std::vector<nb_sync::Future<int, std::string>> futures;
  for (const char* name : {"a", "b", "c", "d"})
    futures.push_back(start(name));
  for (auto& f : futures)
    EXPECT_EQ(f.get(), Result(0));
  EXPECT_EQ(log.get(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_FALSE(permit.held());
}

TEST_F(SyncPermitTest, TheHolderReturnsThePermitWhenItFails) {
  auto failing = start("a", true);
  auto next = start("b");
  EXPECT_EQ(failing.get(), Result(std::unexpected("lost")));
  EXPECT_EQ(next.get(), Result(0));
  EXPECT_FALSE(permit.held());
}

TEST_F(SyncPermitTest, ACancelledWaiterLeavesTheQueue) {
  // The holder keeps the permit until the gate opens, after the cancelled waiter is gone.
  nb_sync::Promise<int, std::string> gate(std::string("lost"));
  auto holder = runtime.spawn(
      [](SyncPermit& p, nb_sync::Future<int, std::string> opened) -> asio::awaitable<Result> {
        auto held = co_await p.acquire();
        co_return co_await nb_sync::await(std::move(opened));
      }(permit, gate.future()),
      std::string("lost"));
  auto cancelled = start("cancelled");
  auto after = start("after");
  settle();  // both wait behind the holder
  EXPECT_TRUE(permit.held());
  cancelled.cancel();
  EXPECT_EQ(cancelled.get(), Result(std::unexpected("lost")));
  gate.set(1);
  EXPECT_EQ(holder.get(), Result(1));
  EXPECT_EQ(after.get(), Result(0));
  EXPECT_EQ(log.get(), std::vector<std::string>{"after"});
  EXPECT_FALSE(permit.held());
}

}  // namespace
}  // namespace nb_ffi
