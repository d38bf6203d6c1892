// The sync permit: one holder at a time, waiters served in arrival order, and the permit comes
// back on every way out of its holder, cancellation included.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nb_sync/runtime.hpp"
#include "sync_permit.hpp"

namespace nb_ffi {
namespace {

using Result = std::expected<int, std::string>;
using Gate = nb_sync::Promise<int, std::string>;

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

// Takes the permit and logs; with a gate, holds the permit until the gate opens; then returns
// or fails with an exception.
asio::awaitable<Result> worker(SyncPermit& permit, Log& log, std::string name, bool throws,
                               std::optional<nb_sync::Future<int, std::string>> gate) {
  auto held = co_await permit.acquire();
  log.add(name);
  if (gate) {
    [[maybe_unused]] auto opened = co_await nb_sync::await(std::move(*gate));
  }
  if (throws) throw std::runtime_error("sync failed");
  co_return 0;
}

class SyncPermitTest : public testing::Test {
 protected:
  nb_sync::Runtime runtime;
  SyncPermit permit;
  Log log;
  Gate gate{std::string("lost")};

  // The runtime starts what is spawned in order, on its one thread, each up to its first wait:
  // workers queue for the permit in the order they are started.
  nb_sync::Future<int, std::string> start(std::string name, bool throws = false) {
    return runtime.spawn(worker(permit, log, std::move(name), throws, std::nullopt),
                         std::string("lost"));
  }
  // A worker that holds the permit until the gate opens.
  nb_sync::Future<int, std::string> start_holding(std::string name, bool throws = false) {
    return runtime.spawn(worker(permit, log, std::move(name), throws, gate.future()),
                         std::string("lost"));
  }

  // Returns once everything started before has reached its first wait.
  void settle() {
    auto done =
        runtime.spawn([]() -> asio::awaitable<Result> { co_return 0; }(), std::string("lost"));
    ASSERT_EQ(done.get(), Result(0));
  }
};

TEST_F(SyncPermitTest, WaitersAreServedInArrivalOrder) {
  auto holder = start_holding("holder");
  std::vector<nb_sync::Future<int, std::string>> futures;
  for (const char* name : {"a", "b", "c", "d"})
    futures.push_back(start(name));
  settle();  // all four wait behind the holder
  EXPECT_EQ(log.get(), std::vector<std::string>{"holder"});
  gate.set(1);
  EXPECT_EQ(holder.get(), Result(0));
  for (auto& f : futures)
    EXPECT_EQ(f.get(), Result(0));
  EXPECT_EQ(log.get(), (std::vector<std::string>{"holder", "a", "b", "c", "d"}));
  EXPECT_FALSE(permit.held());
}

TEST_F(SyncPermitTest, TheHolderReturnsThePermitWhenItFails) {
  auto failing = start_holding("a", true);
  auto next = start("b");
  settle();  // b waits behind the holder
  EXPECT_EQ(log.get(), std::vector<std::string>{"a"});
  gate.set(1);
  EXPECT_EQ(failing.get(), Result(std::unexpected("lost")));
  EXPECT_EQ(next.get(), Result(0));
  EXPECT_EQ(log.get(), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(permit.held());
}

TEST_F(SyncPermitTest, ACancelledWaiterLeavesTheQueue) {
  // The holder keeps the permit until the gate opens, after the cancelled waiter is gone.
  auto holder = start_holding("holder");
  auto cancelled = start("cancelled");
  auto after = start("after");
  settle();  // both wait behind the holder
  EXPECT_TRUE(permit.held());
  cancelled.cancel();
  EXPECT_EQ(cancelled.get(), Result(std::unexpected("lost")));
  gate.set(1);
  EXPECT_EQ(holder.get(), Result(0));
  EXPECT_EQ(after.get(), Result(0));
  EXPECT_EQ(log.get(), (std::vector<std::string>{"holder", "after"}));
  EXPECT_FALSE(permit.held());
}

}  // namespace
}  // namespace nb_ffi
