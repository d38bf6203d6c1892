// The heavy steps of a run (applying a page, the pass over a vault's records) leave the network
// runtime's thread free: held at a seam in the store, they let another request finish, and the
// run's results are those of a run that was never held.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "synced_device.hpp"

namespace nb_engine::test {
namespace {

using namespace std::chrono_literals;

// Only a guard against a hang when the held step blocks the runtime: nothing is timed.
constexpr auto kPatience = 60s;

// A memory store whose next list() or batch() waits, on whichever thread calls it, until the
// test lets it go.
class HeldStore : public nb_store::MemoryStore {
 public:
  enum class At { List, Batch };

  void hold_next(At at) {
    std::lock_guard lock(mutex_);
    at_ = at;
  }
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  nb_store::StoreResult<std::vector<nb_store::LocalItem>> list(const Uuid& vault_id) override {
    wait_if(At::List);
    return MemoryStore::list(vault_id);
  }

 protected:
  nb_store::StoreResult<void> run_batch(const std::function<bool()>& body) override {
    wait_if(At::Batch);
    return MemoryStore::run_batch(body);
  }

 private:
  void wait_if(At at) {
    std::unique_lock lock(mutex_);
    if (at_ != at || held_) return;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<At> at_;
  bool held_ = false;
  bool released_ = false;
};

struct HeldRun : ServerTest, ::testing::WithParamInterface<HeldStore::At> {};

TEST_P(HeldRun, AnotherRequestFinishesMeanwhile) {
  const Uuid vault = a.create_vault();
  for (int i = 0; i < 3; ++i)
    a.save(vault, Uuid::v4(), R"({"title":"item )" + std::to_string(i) + "\"}");
  ASSERT_TRUE(a.sync());

  auto store = std::make_shared<HeldStore>();
  SyncedDevice b(account, store);
  store->hold_next(GetParam());
  auto run = nb_sync::Runtime::shared().spawn(sync_vaults(b.context()),
                                              SyncError(SyncError::Network{"operation lost"}));
  ASSERT_TRUE(store->wait_until_held());

  auto other = nb_sync::Runtime::shared().spawn(a.client().vaults(),
                                                SyncError(SyncError::Network{"operation lost"}));
  const bool finished = other.wait_for(kPatience);
  store->release();
  ASSERT_TRUE(finished) << "the runtime waited for the held step";
  auto listed = other.get();
  ASSERT_TRUE(listed) << text_of(listed);
  EXPECT_EQ(listed->size(), 1u);

  auto report = run.get();
  ASSERT_TRUE(report) << text_of(report);
  EXPECT_EQ(*report, (SyncRunReport{{}, {}, 3, 0, 0, 1}));
  EXPECT_EQ(b.items(vault), a.items(vault));
  EXPECT_EQ(b.store().vault(vault).value()->manifest_version, 1u);
}

INSTANTIATE_TEST_SUITE_P(Steps, HeldRun,
                         ::testing::Values(HeldStore::At::Batch, HeldStore::At::List),
                         [](const auto& p) {
                           return p.param == HeldStore::At::Batch ? "ApplyingAPage"
                                                                  : "PassOverTheRecords";
                         });

}  // namespace
}  // namespace nb_engine::test
